#pragma once

// Reading records from JSON text and writing them back, for the record tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/json/record.hpp"

namespace qm::records::testing {

inline json::Tree tree(std::string_view text) {
  auto t = json::parse_tree(text);
  EXPECT_TRUE(t) << "not JSON: " << text;
  return t ? *t : json::Tree{};
}

template <class T>
Expected<T, std::string> read(std::string_view text) {
  return json::read_record<T>(tree(text));
}

// Compact text in the record's own key order.
template <class T>
std::string text(const T& record) {
  return describe(json::Tag<T>{}).to_text(record);
}

// Compact text of the record as a free (sorted) value.
template <class T>
std::string sorted_text(const T& record) {
  return json::dump(describe(json::Tag<T>{}).to_value(record));
}

// Reads `input` and writes it back in the record's order; "error: ..." when the read fails.
template <class T>
std::string round_trip(std::string_view input) {
  auto r = read<T>(input);
  return r ? text(*r) : "error: " + r.error();
}

}  // namespace qm::records::testing
