#pragma once

// How many members an aggregate has: the longest brace list it can be made from.

#include <cstddef>

namespace qm::test {

namespace detail {
// Stands in for a value of any member's type.
struct AnyMember {
  template <class T>
  operator T() const;  // NOLINT(google-explicit-constructor): made to convert to every member's type
};
}  // namespace detail

template <class T, class... Members>
constexpr std::size_t member_count() {
  if constexpr (requires { T{Members{}..., detail::AnyMember{}}; }) {
    return member_count<T, Members..., detail::AnyMember>();
  } else {
    return sizeof...(Members);
  }
}

}  // namespace qm::test
