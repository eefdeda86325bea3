#pragma once

// Owners of GLib and GObject handles for the layers that use GLib: each frees its handle with the call
// that belongs to it, on every path out. The Ptr owners are sole owners; a Ref shares its handle's
// reference count, taking a reference for each copy.
//
//   glib::ErrorPtr error;
//   glib::StrPtr uri(g_filename_to_uri(path, nullptr, glib::out(error)));
//   if (!uri) return error->message;
//
//   auto context = glib::ObjectRef<JSCContext>::retain(jsc_value_get_context(value));

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <utility>

namespace qm::glib {

// A counted reference to a handle whose type counts its references with `Ref` and `Unref`: each copy holds
// a reference of its own, given back when it is destroyed or reset. An empty Ref holds nothing.
template <class T, auto Ref, auto Unref>
class Counted {
 public:
  Counted() = default;
  // Takes over a reference the caller owns (a handle a constructor or a "transfer full" call gave).
  static Counted adopt(T* handle) { return Counted(handle); }
  // Takes a reference of its own to a handle that another owner holds.
  static Counted retain(T* handle) { return Counted(handle ? static_cast<T*>(Ref(handle)) : nullptr); }

  Counted(const Counted& other) : handle_(other.handle_ ? static_cast<T*>(Ref(other.handle_)) : nullptr) {}
  Counted(Counted&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Counted& operator=(Counted other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~Counted() { reset(); }

  T* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset() {
    if (T* handle = std::exchange(handle_, nullptr)) Unref(handle);
  }

 private:
  explicit Counted(T* handle) : handle_(handle) {}
  T* handle_ = nullptr;
};

// A counted reference to a GObject.
template <class T>
using ObjectRef = Counted<T, g_object_ref, g_object_unref>;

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
