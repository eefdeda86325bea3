/*
 * Holds either a T or an error E in one variant, with index 0 for the value and index 1 for the
 * error. A plain T converts into a success, and an Unexpected built by unexpected() converts into
 * a failure. Every accessor asserts which side is held; with asserts compiled out, a wrong value()
 * or error() falls through to std::get, which throws std::bad_variant_access. The void case keeps
 * an E and a flag instead of a variant.
 */
#pragma once

// A small stand-in for C++23 std::expected: a value or an error, never both.

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace qm {

template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

// The type is decayed, so unexpected("no file") gives Unexpected<const char*>; an Expected<T,
// std::string> then builds its string from that pointer.
template <class E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <class T, class E>
class [[nodiscard]] Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Only present when T is default-constructible; the result is a success holding a
  // value-initialized T.
  Expected() requires std::is_default_constructible_v<T> : data_(std::in_place_index<0>) {}
  Expected(const T& value) : data_(std::in_place_index<0>, value) {}
  Expected(T&& value) : data_(std::in_place_index<0>, std::move(value)) {}
  // G need not be E; any error type E can be built from is accepted.
  template <class G>
  Expected(const Unexpected<G>& u) : data_(std::in_place_index<1>, u.error()) {}
  template <class G>
  Expected(Unexpected<G>&& u) : data_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const noexcept { return data_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(data_);
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(data_);
  }
  // Called on an rvalue, as in std::move(result).value(), the value is moved out rather than
  // copied.
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(data_));
  }
  E& error() & {
    assert(!has_value());
    return std::get<1>(data_);
  }
  const E& error() const& {
    assert(!has_value());
    return std::get<1>(data_);
  }
  E&& error() && {
    assert(!has_value());
    return std::get<1>(std::move(data_));
  }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // A success returns a copy of the held value; otherwise the fallback is converted to T.
  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  // Construction picks the alternative by index, so an Expected<int, int> still tells success from
  // failure.
  std::variant<T, E> data_;
};

// Expected<void, E>: success carries nothing.
template <class E>
class [[nodiscard]] Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Expected() = default;
  template <class G>
  Expected(const Unexpected<G>& u) : error_(u.error()), failed_(true) {}
  template <class G>
  Expected(Unexpected<G>&& u) : error_(std::move(u).error()), failed_(true) {}

  bool has_value() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return has_value(); }
  void value() const { assert(has_value()); }
  E& error() & {
    assert(failed_);
    return error_;
  }
  const E& error() const& {
    assert(failed_);
    return error_;
  }
  E&& error() && {
    assert(failed_);
    return std::move(error_);
  }

 private:
  // Built even on success, so E must be default-constructible.
  E error_{};
  bool failed_ = false;
};

}  // namespace qm
