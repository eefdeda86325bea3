/*
 * Reads JSON text with one recursive-descent Parser template that fills either a Tree or an
 * nlohmann Value, and converts between the two. The parser walks the text once with a single
 * cursor and dispatches on the first byte of each value. Arrays and objects recurse through
 * value() with a depth count, and every failure stops the parse at once with a message giving the
 * line and column. Setters chosen at compile time decide how each parsed value is stored, so both
 * result types share all the grammar checks. Integers beyond 64 bits travel as their digit text: a
 * Float with text in a Tree, and a binary value of kBigIntegerSubtype in a Value.
 */
#include "platform/json/tree.hpp"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <type_traits>

#include "platform/json/escape.hpp"
#include "platform/json/utf8.hpp"

namespace qm::json {

Tree::Tree() = default;
Tree::~Tree() = default;
Tree::Tree(const Tree&) = default;
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(const Tree&) = default;
Tree& Tree::operator=(Tree&&) noexcept = default;

// Linear scan in text order, so when a key is repeated the first member with it is returned.
const Tree* Tree::find(std::string_view key) const {
  for (const auto& member : members)
    if (member.first == key) return &member.second;
  return nullptr;
}

namespace {

// Containers nested deeper than this fail with "recursion limit exceeded". The outermost array or
// object is depth 1, so 512 nested levels are accepted and the 513th is refused. This bounds the
// recursion through value(), array() and object().
constexpr int kMaxDepth = 512;

// Reads a decimal number text as a double, correctly rounded; false when it overflows.
bool text_to_double(std::string_view text, double& out) {
  // from_chars ignores the process locale and rounds correctly. On text already checked by
  // number(), the failure left is a value outside the double range.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec == std::errc() && ptr == text.data() + text.size()) return true;
  // Out of range: overflow is an error, underflow gives zero or a subnormal value.
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a NUL-terminated string, and a string_view slice of the document is not one.
  std::string copy(text);
  out = strtod_l(copy.c_str(), nullptr, c_locale);
  return std::isfinite(out);
}

// Out is Tree or Value, and document() is the only public entry point; error holds the message
// after it returns false. i_ is the cursor into s_, advanced by every helper. Each helper returns
// false right after filling error, so callers only pass false upward.
template <class Out>
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  bool document(Out& out) {
    if (!value(out, 0)) return false;
    skip_ws();
    if (i_ < s_.size()) return fail_at(i_, "trailing characters");
    return true;
  }

  std::string error;

 private:
  // Compile-time switch: true selects the Tree branches in array(), object() and the set_ helpers,
  // false selects the nlohmann ones.
  static constexpr bool kTree = std::is_same_v<Out, Tree>;

  std::string_view s_;
  std::size_t i_ = 0;

  // Skips only the four JSON white-space bytes; any other byte, including a byte-order mark, is
  // left for the caller to refuse.
  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Position of the byte at idx (1-based column), or of the end of the text after its last byte.
  bool report(std::size_t idx, bool at_end, const char* message) {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < idx && k < s_.size(); ++k)
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    std::size_t column = at_end ? idx - line_start : idx - line_start + 1;
    error = std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    return false;
  }
  bool fail_at(std::size_t idx, const char* message) { return report(idx, false, message); }
  bool fail_eof(const char* message) { return report(s_.size(), true, message); }

  // A container raises depth by one before array() or object() checks it, so scalars never count
  // toward the limit.
  bool value(Out& out, int depth) {
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    switch (s_[i_]) {
      case 'n':
        // ident() checks the word byte by byte, so "nul" at the end of the text fails as EOF and
        // "nulx" fails as "expected ident".
        if (!ident("null")) return false;
        set_null(out);
        return true;
      case 't':
        if (!ident("true")) return false;
        set_bool(out, true);
        return true;
      case 'f':
        if (!ident("false")) return false;
        set_bool(out, false);
        return true;
      case '"': {
        std::string text;
        if (!string(text)) return false;
        set_string(out, std::move(text));
        return true;
      }
      case '[':
        return array(out, depth + 1);
      case '{':
        return object(out, depth + 1);
      default:
        // Only '-' or a digit can start a number; '+', '.' and words such as NaN fall through to
        // "expected value".
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) return number(out);
        return fail_at(i_, "expected value");
    }
  }

  bool ident(std::string_view word) {
    for (char expected : word) {
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
      if (s_[i_] != expected) return fail_at(i_, "expected ident");
      ++i_;
    }
    return true;
  }

  static bool is_digit(char c) { return c >= '0' && c <= '9'; }

  bool digits_required() {
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    if (!is_digit(s_[i_])) return fail_at(i_, "invalid number");
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    return true;
  }

  // Scans -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)? while building the integer part in
  // significand. A plain integer that fits uint64 (non-negative) or int64 (negative) stays exact.
  // A plain integer past those ranges keeps its digits as a big integer. Anything with a fraction
  // or exponent, and "-0", becomes a double.
  bool number(Out& out) {
    std::size_t start = i_;
    bool negative = s_[i_] == '-';
    if (negative) ++i_;
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a value");
    // Matters only for a plain integer. Once the digits pass 2^64 − 1, overflow stays set and the
    // remaining digits are still consumed.
    std::uint64_t significand = 0;
    bool overflow = false;
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero may not be followed by a digit: "01" fails at the '1'.
      if (i_ < s_.size() && is_digit(s_[i_])) return fail_at(i_, "invalid number");
    } else if (is_digit(s_[i_])) {
      while (i_ < s_.size() && is_digit(s_[i_])) {
        unsigned d = static_cast<unsigned>(s_[i_] - '0');
        // Tests significand*10+d ≤ 2^64−1 without overflowing: "18446744073709551615" fits, while
        // "18446744073709551616" sets overflow.
        if (significand > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
          overflow = true;
        else
          significand = significand * 10 + d;
        ++i_;
      }
    } else {
      return fail_at(i_, "invalid number");
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!digits_required()) return false;
      is_float = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!digits_required()) return false;
      is_float = true;
    }
    // This is 2^63, the magnitude of INT64_MIN. Example: "-9223372036854775808" becomes INT64_MIN
    // exactly, "-9223372036854775809" becomes a big integer, and "9223372036854775808" becomes a
    // uint64.
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    // A number that overflows but has a fraction or exponent skips this branch and is read as a
    // double, e.g. "100000000000000000000.5".
    if (!is_float && (overflow || (negative && significand > kMinMagnitude))) {
      set_big_integer(out, s_.substr(start, i_ - start));
      return true;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        set_uint(out, significand);
        return true;
      }
      // significand 0 here means "-0". It falls through to be read as the double -0.0, so its sign
      // is kept.
      if (significand != 0 && significand <= kMinMagnitude) {
        set_int(out, significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(significand));
        return true;
      }
    }
    double d = 0;
    // The error points at the number's last byte; "1e400" fails as "number out of range" at its
    // final '0'.
    if (!text_to_double(s_.substr(start, i_ - start), d)) return fail_at(i_ - 1, "number out of range");
    set_float(out, d);
    return true;
  }

  // decode_escape reports either a code point with the escape's length, or a fault kind with its
  // position. Each fault maps to its own message. Only a decoded escape appends UTF-8 and advances
  // the cursor.
  bool escape(std::string& text) {
    // s_[i_] is the backslash.
    const Escape e = decode_escape(s_, i_);
    switch (e.fault) {
      case Escape::Fault::None:
        append_utf8(text, e.code_point);
        i_ += e.length;
        return true;
      case Escape::Fault::EndOfText:
        return fail_eof("EOF while parsing a string");
      case Escape::Fault::Invalid:
        return fail_at(e.fault_at, "invalid escape");
      case Escape::Fault::LoneSurrogate:
        return fail_at(e.fault_at, "lone leading surrogate in hex escape");
      case Escape::Fault::UnpairedSurrogate:
        return fail_at(e.fault_at, "unexpected end of hex escape");
    }
    return false;
  }

  // s_[i_] is the opening quote. Ill-formed UTF-8 inside the string becomes U+FFFD.
  bool string(std::string& text) {
    ++i_;
    while (true) {
      // Copies runs of printable ASCII in one append. A run stops at the quote, a backslash, a
      // control byte or any byte of 0x80 and up; each of these is handled below.
      std::size_t run = i_;
      while (i_ < s_.size()) {
        unsigned char b = static_cast<unsigned char>(s_[i_]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
        ++i_;
      }
      text.append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a string");
      unsigned char b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        return true;
      }
      if (b == '\\') {
        if (!escape(text)) return false;
      } else if (b < 0x20) {
        return fail_at(i_, "control character (\\u0000-\\u001F) found while parsing a string");
      } else {
        // A well-formed multi-byte sequence is copied as is. Otherwise its maximal ill-formed
        // subpart is skipped with one replacement, so a truncated three-byte sequence costs one
        // U+FFFD, not two.
        std::size_t n = utf8_sequence_length(s_, i_);
        if (n != 0) {
          text.append(s_.substr(i_, n));
          i_ += n;
        } else {
          text.append("\xEF\xBF\xBD");
          i_ += utf8_invalid_length(s_, i_);
        }
      }
    }
  }

  bool array(Out& out, int depth) {
    // Checked before the bracket is consumed, so the error points at the '[' that goes too deep.
    if (depth > kMaxDepth) return fail_at(i_, "recursion limit exceeded");
    ++i_;
    set_array(out);
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      if constexpr (kTree) {
        // The Tree element is built in place in items, so no whole subtree is copied; a nlohmann
        // element is built separately and moved in.
        out.items.emplace_back();
        if (!value(out.items.back(), depth)) return false;
      } else {
        Out item;
        if (!value(item, depth)) return false;
        out.push_back(std::move(item));
      }
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail_at(i_, "expected `,` or `]`");
      ++i_;
      skip_ws();
      // Rejects "[1,]" at the ']'. Any other bad input after the comma, the end of the text
      // included, is left to value().
      if (i_ < s_.size() && s_[i_] == ']') return fail_at(i_, "trailing comma");
    }
  }

  bool object(Out& out, int depth) {
    if (depth > kMaxDepth) return fail_at(i_, "recursion limit exceeded");
    ++i_;
    set_object(out);
    skip_ws();
    if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      // Needed after a comma, where skip_ws may have reached the end of the text.
      if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[i_] != '"') return fail_at(i_, "key must be a string");
      std::string key;
      if (!string(key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[i_] != ':') return fail_at(i_, "expected `:`");
      ++i_;
      if constexpr (kTree) {
        // The member is appended before its value is parsed so that value() fills it in place; a
        // repeated key adds a second member.
        out.members.emplace_back(std::move(key), Tree{});
        if (!value(out.members.back().second, depth)) return false;
      } else {
        Out item;
        if (!value(item, depth)) return false;
        // Assignment by key replaces an earlier repeat, so {"a":1,"a":2} yields a = 2.
        out[key] = std::move(item);
      }
      skip_ws();
      if (i_ >= s_.size()) return fail_eof("EOF while parsing an object");
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return fail_at(i_, "expected `,` or `}`");
      ++i_;
      skip_ws();
      if (i_ < s_.size() && s_[i_] == '}') return fail_at(i_, "trailing comma");
    }
  }

  static void set_null(Out& out) {
    if constexpr (kTree)
      out.kind = Tree::Kind::Null;
    else
      out = nullptr;
  }
  static void set_bool(Out& out, bool b) {
    if constexpr (kTree) {
      out.kind = Tree::Kind::Boolean;
      out.boolean = b;
    } else
      out = b;
  }
  static void set_int(Out& out, std::int64_t v) {
    if constexpr (kTree) {
      out.kind = Tree::Kind::Integer;
      out.integer = v;
    } else
      out = static_cast<typename Out::number_integer_t>(v);
  }
  static void set_uint(Out& out, std::uint64_t v) {
    if constexpr (kTree) {
      out.kind = Tree::Kind::Unsigned;
      out.uinteger = v;
    } else
      out = static_cast<typename Out::number_unsigned_t>(v);
  }
  static void set_float(Out& out, double v) {
    if constexpr (kTree) {
      out.kind = Tree::Kind::Float;
      out.number = v;
    } else
      out = static_cast<typename Out::number_float_t>(v);
  }
  // An integer beyond 64 bits: its digits kept, and (in the tree) its nearest double beside them.
  static void set_big_integer(Out& out, std::string_view digits) {
    // A non-empty text with kind Float is what is_big_integer() tests. Past the double range, e.g.
    // a 400-digit integer, number becomes ±DBL_MAX with the sign of the digits.
    if constexpr (kTree) {
      out.kind = Tree::Kind::Float;
      if (!text_to_double(digits, out.number)) {
        out.number = digits.front() == '-' ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
      }
      out.text = std::string(digits);
    } else
      out = big_integer(digits);
  }
  static void set_string(Out& out, std::string&& text) {
    if constexpr (kTree) {
      out.kind = Tree::Kind::String;
      out.text = std::move(text);
    } else
      out = std::move(text);
  }
  static void set_array(Out& out) {
    if constexpr (kTree)
      out.kind = Tree::Kind::Array;
    else
      out = Out::array();
  }
  static void set_object(Out& out) {
    if constexpr (kTree)
      out.kind = Tree::Kind::Object;
    else
      out = Out::object();
  }
};

// Converts an nlohmann value of either key order into a Tree, recursing over arrays and objects.
// Non-negative signed integers become Unsigned, matching what the parser makes from the same text.
// Strings and keys are passed through to_valid_utf8, because a Value may hold any bytes.
template <class J>
Tree tree_from(const J& value) {
  Tree t;
  switch (value.type()) {
    case J::value_t::null:
    // discarded has no JSON form and is left as null, the kind of a default Tree.
    case J::value_t::discarded:
      break;
    case J::value_t::boolean:
      t.kind = Tree::Kind::Boolean;
      t.boolean = value.template get<bool>();
      break;
    case J::value_t::number_integer: {
      auto v = value.template get<std::int64_t>();
      if (v < 0) {
        t.kind = Tree::Kind::Integer;
        t.integer = v;
      } else {
        t.kind = Tree::Kind::Unsigned;
        t.uinteger = static_cast<std::uint64_t>(v);
      }
      break;
    }
    case J::value_t::number_unsigned:
      t.kind = Tree::Kind::Unsigned;
      t.uinteger = value.template get<std::uint64_t>();
      break;
    case J::value_t::number_float:
      t.kind = Tree::Kind::Float;
      t.number = value.template get<double>();
      break;
    case J::value_t::string:
      t.kind = Tree::Kind::String;
      t.text = to_valid_utf8(value.template get_ref<const std::string&>());
      break;
    case J::value_t::binary: {
      // A big integer becomes a Float carrying its digits, as the parser makes it. When the digits
      // overflow a double, number is set to DBL_MAX, and the next line gives it the sign of the
      // digits.
      if (const std::string_view digits = big_integer_digits(value); !digits.empty()) {
        t.kind = Tree::Kind::Float;
        t.text = std::string(digits);
        if (!text_to_double(digits, t.number)) t.number = std::numeric_limits<double>::max();
        if (digits.front() == '-') t.number = -std::abs(t.number);
        break;
      }
      // Not produced by our reader; shown as its byte values, as nlohmann does.
      t.kind = Tree::Kind::Array;
      for (auto b : value.get_binary()) {
        Tree item;
        item.kind = Tree::Kind::Unsigned;
        item.uinteger = b;
        t.items.push_back(std::move(item));
      }
      break;
    }
    case J::value_t::array:
      t.kind = Tree::Kind::Array;
      t.items.reserve(value.size());
      for (const auto& item : value) t.items.push_back(tree_from(item));
      break;
    case J::value_t::object:
      t.kind = Tree::Kind::Object;
      t.members.reserve(value.size());
      for (auto it = value.begin(); it != value.end(); ++it)
        t.members.emplace_back(to_valid_utf8(it.key()), tree_from(it.value()));
      break;
  }
  return t;
}

}  // namespace

// On failure only the parser's message is returned, and the partly built tree is dropped.
Expected<Tree, std::string> parse_tree(std::string_view text) {
  Parser<Tree> parser(text);
  Tree tree;
  if (!parser.document(tree)) return unexpected(std::move(parser.error));
  return tree;
}

Expected<Value, std::string> parse(std::string_view text) {
  Parser<Value> parser(text);
  Value value;
  if (!parser.document(value)) return unexpected(std::move(parser.error));
  return value;
}

// A Float with digits goes back to the binary big-integer form, so it is written back unrounded.
// Object members are assigned in text order, so when a key is repeated the last one wins.
Value to_value(const Tree& tree) {
  switch (tree.kind) {
    case Tree::Kind::Null:
      return nullptr;
    case Tree::Kind::Boolean:
      return tree.boolean;
    case Tree::Kind::Integer:
      return static_cast<Value::number_integer_t>(tree.integer);
    case Tree::Kind::Unsigned:
      return static_cast<Value::number_unsigned_t>(tree.uinteger);
    case Tree::Kind::Float:
      if (tree.is_big_integer()) return big_integer(tree.text);
      return static_cast<Value::number_float_t>(tree.number);
    case Tree::Kind::String:
      return tree.text;
    case Tree::Kind::Array: {
      Value out = Value::array();
      for (const auto& item : tree.items) out.push_back(to_value(item));
      return out;
    }
    case Tree::Kind::Object: {
      Value out = Value::object();
      for (const auto& [key, item] : tree.members) out[key] = to_value(item);
      return out;
    }
  }
  return nullptr;
}

// Each character of digits becomes one byte, e.g. "-12" gives three bytes holding '-', '1' and
// '2'.
Value big_integer(std::string_view digits) {
  return Value::binary(std::vector<std::uint8_t>(digits.begin(), digits.end()), kBigIntegerSubtype);
}

namespace {
// Empty unless the value is binary with the big-integer subtype and at least one byte. The view
// points into the value's own bytes, so it is valid only while that value lives unchanged.
template <class J>
std::string_view digits_of(const J& value) {
  if (!value.is_binary()) return {};
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kBigIntegerSubtype || bytes.empty()) return {};
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
}  // namespace

std::string_view big_integer_digits(const Value& value) { return digits_of(value); }
std::string_view big_integer_digits(const OrderedValue& value) { return digits_of(value); }

Tree from_value(const Value& value) { return tree_from(value); }
Tree from_value(const OrderedValue& value) { return tree_from(value); }

}  // namespace qm::json
