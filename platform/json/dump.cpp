/*
 * Turns JSON values into text, either compact or pretty. Writer walks a templated JSON value
 * (Value, OrderedValue) or a Tree recursively and appends everything to its one `out` string.
 * Numbers go through write_integer and write_double, strings through write_string, and arrays and
 * objects through sequence, which places the commas and newlines and holds the indent depth that
 * all nesting levels share. Each public dump function builds a fresh Writer and returns its
 * buffer.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "platform/base/text.hpp"
#include "platform/json/tree.hpp"
#include "platform/json/utf8.hpp"

namespace qm::json {
namespace {

// Takes the shortest round-trip digits from to_chars. It writes them as plain decimal when the
// decimal exponent is in -5..15, and otherwise as d[.ddd]e±X. For example, 1234.5 gives
// "1.2345e+03", so digits is 12345 and the exponent is 3, and the result is "1234.5". 100.0 gives
// "1e+02", which is padded to "100.0". 0.00123 gives "0.00123", and 1e16 gives "1e+16".
void write_double(std::string& out, double d) {
  // JSON has no NaN or infinity, so these are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // [-]D[.DDD]e(+|-)XX
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  std::string digits(sci.substr(0, e));
  if (digits.size() > 1) digits.erase(1, 1);  // drop the decimal point
  // atoi accepts the explicit sign and leading zero, so "+03" becomes 3 and "-03" becomes -3.
  int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exponent < -5 || exponent > 15) {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    out += std::to_string(std::abs(exponent));
  } else if (exponent >= 0) {
    std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
      // The ".0" is kept so that a whole-valued double still reads back as a float rather than an
      // integer.
      out += ".0";
    } else {
      out.append(digits, 0, whole);
      out.push_back('.');
      out.append(digits, whole);
    }
  } else {
    out += "0.";
    // Places -exponent - 1 zeros between the point and the first digit, so an exponent of -3 gives
    // two.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
}

template <class Int>
void write_integer(std::string& out, Int v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void write_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Each pass copies the longest stretch that needs no escaping, then handles the single byte that
  // stopped it.
  for (std::size_t i = 0; i < text.size();) {
    // A run of bytes written as they are, appended at once.
    std::size_t run = i;
    while (run < text.size()) {
      const auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b == '"' || b == '\\') break;
      if (b >= 0x80) {
        const std::size_t n = utf8_sequence_length(text, run);
        // A length of zero marks an ill-formed sequence, so the run stops here and that byte is
        // handled below.
        if (n == 0) break;
        run += n;
      } else {
        ++run;
      }
    }
    out.append(text.substr(i, run - i));
    i = run;
    if (i >= text.size()) break;
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {  // ill-formed UTF-8
      // Writes a fixed three-byte replacement, then skips as many input bytes as
      // utf8_invalid_length reports.
      out += "\xEF\xBF\xBD";
      i += utf8_invalid_length(text, i);
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        text::append_hex(out, b);
    }
    ++i;
  }
  out.push_back('"');
}

class Writer {
 public:
  explicit Writer(Style style, std::size_t level = 0) : pretty_(style == Style::Pretty), indent_(level) {}
  std::string out;

  template <class J>
  void value(const J& v) {
    switch (v.type()) {
      case J::value_t::null:
      case J::value_t::discarded:
        out += "null";
        break;
      case J::value_t::boolean:
        out += v.template get<bool>() ? "true" : "false";
        break;
      case J::value_t::number_integer:
        write_integer(out, v.template get<std::int64_t>());
        break;
      case J::value_t::number_unsigned:
        write_integer(out, v.template get<std::uint64_t>());
        break;
      case J::value_t::number_float:
        write_double(out, v.template get<double>());
        break;
      case J::value_t::string:
        write_string(out, v.template get_ref<const std::string&>());
        break;
      case J::value_t::binary: {
        // A binary value that has big-integer digits is written as a bare number; otherwise its
        // bytes become an array of small integers.
        if (const std::string_view digits = big_integer_digits(v); !digits.empty()) {
          out += digits;
          break;
        }
        const auto& bytes = v.get_binary();
        sequence('[', ']', bytes.size(), [&](std::size_t k) { write_integer(out, unsigned{bytes[k]}); });
        break;
      }
      case J::value_t::array: {
        auto it = v.begin();
        // sequence passes only an index, so the iterator advances beside it. This relies on
        // sequence calling the callback once per element, in order.
        sequence('[', ']', v.size(), [&](std::size_t) {
          value(*it);
          ++it;
        });
        break;
      }
      case J::value_t::object: {
        auto it = v.begin();
        sequence('{', '}', v.size(), [&](std::size_t) {
          member(it.key());
          value(it.value());
          ++it;
        });
        break;
      }
    }
  }

  void value(const Tree& t) {
    switch (t.kind) {
      case Tree::Kind::Null:
        out += "null";
        break;
      case Tree::Kind::Boolean:
        out += t.boolean ? "true" : "false";
        break;
      case Tree::Kind::Integer:
        write_integer(out, t.integer);
        break;
      case Tree::Kind::Unsigned:
        write_integer(out, t.uinteger);
        break;
      case Tree::Kind::Float:
        // A big integer is written from its stored text as it stands, so no precision is lost
        // through double.
        if (t.is_big_integer()) {
          out += t.text;
        } else {
          write_double(out, t.number);
        }
        break;
      case Tree::Kind::String:
        write_string(out, t.text);
        break;
      case Tree::Kind::Array:
        sequence('[', ']', t.items.size(), [&](std::size_t k) { value(t.items[k]); });
        break;
      case Tree::Kind::Object:
        sequence('{', '}', t.members.size(), [&](std::size_t k) {
          member(t.members[k].first);
          value(t.members[k].second);
        });
        break;
    }
  }

 private:
  bool pretty_;
  std::size_t indent_;

  void member(std::string_view key) {
    write_string(out, key);
    // Pretty mode adds a space after the colon, which gives "key": value.
    out += pretty_ ? ": " : ":";
  }

  void newline() {
    out.push_back('\n');
    out.append(indent_ * 2, ' ');
  }

  template <class Each>
  void sequence(char open, char close, std::size_t count, Each each) {
    out.push_back(open);
    if (count == 0) {
      out.push_back(close);
      return;
    }
    ++indent_;
    for (std::size_t k = 0; k < count; ++k) {
      if (k != 0) out.push_back(',');
      if (pretty_) newline();
      each(k);
    }
    --indent_;
    if (pretty_) newline();
    out.push_back(close);
  }
};

template <class V>
std::string dump_any(const V& value, Style style, std::size_t level = 0) {
  Writer writer(style, level);
  writer.value(value);
  return std::move(writer.out);
}

}  // namespace

// Writes the text as a quoted, escaped JSON string, following the same rules as string values
// inside dump.
void append_string(std::string& out, std::string_view text) { write_string(out, text); }

std::string dump(const Value& value, Style style) { return dump_any(value, style); }
std::string dump(const OrderedValue& value, Style style) { return dump_any(value, style); }
std::string dump(const Tree& value, Style style) { return dump_any(value, style); }
std::string dump_nested(const Value& value, std::size_t level) { return dump_any(value, Style::Pretty, level); }
std::string dump_nested(const OrderedValue& value, std::size_t level) { return dump_any(value, Style::Pretty, level); }

}  // namespace qm::json
