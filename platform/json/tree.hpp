#pragma once

// JSON text to values and back. `Tree` is the parse tree that keeps object members in text order with
// repeated keys, so record readers can refuse a repeated key; `Value` (sorted keys, last repeat wins) is
// the free JSON value of the program; `OrderedValue` keeps insertion order for records written in their
// own key order.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/expected.hpp"

namespace qm::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

struct Tree {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;    // Kind::Integer: a negative integer written without fraction or exponent
  std::uint64_t uinteger = 0;  // Kind::Unsigned: a non-negative integer written without fraction or exponent
  double number = 0;           // Kind::Float: written with a fraction or an exponent, or beyond 64 bits
  std::string text;            // Kind::String, valid UTF-8; Kind::Float: an integer's digits beyond 64 bits
  std::vector<Tree> items;     // Kind::Array
  std::vector<std::pair<std::string, Tree>> members;  // Kind::Object, in text order, repeats kept

  // Defined where Tree is complete: inline, they would need std::pair<std::string, Tree> while Tree is
  // still incomplete, which clang's library checks refuse.
  Tree();
  ~Tree();
  Tree(const Tree&);
  Tree(Tree&&) noexcept;
  Tree& operator=(const Tree&);
  Tree& operator=(Tree&&) noexcept;

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_string() const { return kind == Kind::String; }
  // An integer beyond 64 bits, kept as its digits were written.
  bool is_big_integer() const { return kind == Kind::Float && !text.empty(); }
  // First member with that key, or nullptr.
  const Tree* find(std::string_view key) const;
};

// Parses one JSON value surrounded only by white space. A byte-order mark is refused; nesting is capped.
// The error text is the reader's own ("expected value at line 1 column 1" style).
Expected<Tree, std::string> parse_tree(std::string_view text);
// Parses straight to a free value (repeated keys keep the last value).
Expected<Value, std::string> parse(std::string_view text);

// An integer beyond 64 bits in a free value: nlohmann has no such number, so it is held as a binary value
// of this subtype whose bytes are the digits as written ("-" first when negative); dump() writes them as
// they stand. Any other number of that size would be read as a double and written back rounded.
inline constexpr std::uint64_t kBigIntegerSubtype = 0x4249;  // "BI"
Value big_integer(std::string_view digits);
// The digits of a big integer value; empty for any other value.
std::string_view big_integer_digits(const Value& value);
std::string_view big_integer_digits(const OrderedValue& value);

Value to_value(const Tree& tree);
Tree from_value(const Value& value);
Tree from_value(const OrderedValue& value);

enum class Style { Compact, Pretty };
// Compact, or pretty with two-space indentation and no final line feed. Numbers: integers plain; doubles
// in their shortest round-trip form with ".0" on whole values and exponent form outside 1e-5..1e16;
// non-finite as null. Invalid UTF-8 in strings becomes U+FFFD.
std::string dump(const Value& value, Style style = Style::Compact);
std::string dump(const OrderedValue& value, Style style = Style::Compact);
std::string dump(const Tree& value, Style style = Style::Compact);
// Pretty text of a value that stands `level` levels deep in a larger pretty document: the lines after its
// first are indented as they are there.
std::string dump_nested(const Value& value, std::size_t level);
// Appends the text as a JSON string, as dump() writes one.
void append_string(std::string& out, std::string_view text);
std::string dump_nested(const OrderedValue& value, std::size_t level);

}  // namespace qm::json
