#pragma once

// Reading text that is already in the writer's pretty form without building a tree: a check that a text is
// exactly what dump(value, Style::Pretty) gives for an array, walking the array's elements on the way. Text
// in any other form (another layout, keys out of order or repeated, other escapes or number spellings,
// nesting deeper than kMaxPrettyDepth) is refused; the caller then reads it the exact way, which decides.
// The files the program writes itself are in this form, so the exact way is the rare one.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/tree.hpp"

namespace qm::json {

inline constexpr std::size_t kMaxPrettyDepth = 500;  // below the parser's own nesting limit

// One value as it stands in the text: a string's bytes between its quotes (escaped as the writer escapes),
// any other value's whole text.
struct PrettyValue {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  std::string_view text;
};

struct PrettyMember {
  std::string_view key;  // between its quotes, escaped as the writer escapes
  PrettyValue value;
};

// One element of the array; `members` holds an object's members in text order (empty for other values).
struct PrettyElement {
  PrettyValue value;
  std::span<const PrettyMember> members;
};

struct PrettyScan {
  // The keys every object element starts with, in this order (a record written in its own key order), its
  // other keys following in byte order. Empty: every object's keys are in byte order, as in a free value.
  std::span<const std::string_view> leading_keys;
  // Called for each element in turn; false refuses the text.
  std::function<bool(const PrettyElement&)> on_element;
  // When set, the compact text of the array is appended to it.
  std::string* compact = nullptr;
};

// True when `text` is exactly the writer's pretty text of a JSON array (with the leading keys' order for its
// object elements): it then reads as that array and dump() gives the same text back.
bool scan_pretty_array(std::string_view text, const PrettyScan& scan);

// Where an element goes at the end of an array that a text holds in the writer's pretty form, as rewriting
// the whole array would write it: the text's first `keep` bytes stay and `tail` follows them.
struct PrettyAppend {
  std::size_t keep = 0;
  std::string tail;
};
// None when `text` is not the writer's pretty text of an array.
std::optional<PrettyAppend> pretty_append(std::string_view text, const Value& element);
// The bytes that take the place of a pretty array's closing bracket (an empty array's "]", else its last
// line "\n]") to append `elements` and close it again.
std::string pretty_append_tail(bool empty_array, std::span<const Value> elements);

// A pretty array whose append was cut short (a kill, a crash): the length of its whole part, ending just
// after "[" or after its last whole element; the mended array is that part closed again ("]" after "[",
// else "\n]"). None for a text that is whole, or damaged in any other way (which is left as it is).
std::optional<std::size_t> torn_pretty_array(std::string_view text);
// The mended text of a torn array: its whole part, closed again.
inline std::string mended_pretty_array(std::string_view text, std::size_t whole) {
  std::string mended(text.substr(0, whole));
  mended += whole == 1 ? "]" : "\n]";
  return mended;
}

}  // namespace qm::json
