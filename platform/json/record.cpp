/*
 * Builds the short texts that record read errors use: what a tree was found to hold, and a key
 * written as a JSON string through dump.
 */
#include "platform/json/record.hpp"

namespace qm::json {

std::string describe_found(const Tree& value) {
  switch (value.kind) {
    case Tree::Kind::Null:
      return "null";
    case Tree::Kind::Boolean:
      return value.boolean ? "true" : "false";
    case Tree::Kind::Integer:
    case Tree::Kind::Unsigned:
    case Tree::Kind::Float:
      return dump(value);
    case Tree::Kind::String:
      return "a string";
    case Tree::Kind::Array:
      return "an array";
    case Tree::Kind::Object:
      return "an object";
  }
  // Reached only when the kind matches none of the cases above.
  return "a value";
}

std::string quote(std::string_view text) { return dump(Value(std::string(text))); }

}  // namespace qm::json
