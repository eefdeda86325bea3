#include "platform/base/task_id.hpp"

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qm {
namespace {

// Version 4 and the RFC 4122 variant in their places, lower-case hex between the hyphens, and no id twice.
TEST(TaskId, RandomVersionFourUuids) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = new_task_id();
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(std::regex_match(*id, form)) << *id;
    EXPECT_TRUE(seen.insert(*id).second) << *id;
  }
}

}  // namespace
}  // namespace qm
