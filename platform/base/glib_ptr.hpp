#pragma once

// Owners of GLib and GObject handles for the layers that use GLib: each frees its handle with the call
// that belongs to it, on every path out.
//
//   glib::ErrorPtr error;
//   glib::StrPtr uri(g_filename_to_uri(path, nullptr, glib::out(error)));
//   if (!uri) return error->message;

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace qm::glib {

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using StrPtr = std::unique_ptr<char, Free>;

struct BytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

// A GError** out-argument whose error, if any, `owner` holds once the call's full expression ends.
class ErrorOut {
 public:
  explicit ErrorOut(ErrorPtr& owner) : owner_(owner) {}
  ~ErrorOut() {
    if (raw_) owner_.reset(raw_);
  }
  ErrorOut(const ErrorOut&) = delete;
  ErrorOut& operator=(const ErrorOut&) = delete;
  operator GError**() { return &raw_; }

 private:
  ErrorPtr& owner_;
  GError* raw_ = nullptr;
};
inline ErrorOut out(ErrorPtr& owner) { return ErrorOut(owner); }

}  // namespace qm::glib
