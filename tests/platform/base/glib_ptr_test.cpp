// The counted GObject reference: every copy holds a reference of its own and every owner gives its one back,
// whichever way it is copied, moved, assigned or reset.

#include "platform/base/glib_ptr.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace {

using qm::glib::ObjectRef;

guint count(const GObject* object) { return object->ref_count; }

TEST(GlibRef, CopiesHoldAReferenceEachAndGiveItBack) {
  GObject* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  bool finalized = false;
  g_object_weak_ref(
      object, [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  {
    auto first = ObjectRef<GObject>::adopt(object);
    EXPECT_EQ(count(object), 1u);
    {
      ObjectRef<GObject> copy = first;
      EXPECT_EQ(count(object), 2u);
      ObjectRef<GObject> moved = std::move(copy);
      EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): a moved-from Ref is empty
      EXPECT_EQ(moved.get(), object);
      EXPECT_EQ(count(object), 2u);
      ObjectRef<GObject> assigned;
      assigned = moved;
      EXPECT_EQ(count(object), 3u);
      const ObjectRef<GObject>& same = assigned;
      assigned = same;  // self-assignment keeps the count
      EXPECT_EQ(count(object), 3u);
      assigned.reset();
      EXPECT_FALSE(assigned);
      EXPECT_EQ(count(object), 2u);
      auto retained = ObjectRef<GObject>::retain(object);
      EXPECT_EQ(count(object), 3u);
    }
    EXPECT_EQ(count(object), 1u);
    EXPECT_FALSE(finalized);
  }
  EXPECT_TRUE(finalized);
  EXPECT_FALSE(ObjectRef<GObject>::retain(nullptr));
}

}  // namespace
