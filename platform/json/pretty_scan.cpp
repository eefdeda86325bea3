#include "platform/json/pretty_scan.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/text.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/tree.hpp"
#include "platform/json/utf8.hpp"

namespace qm::json {
namespace {

using Kind = PrettyValue::Kind;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first place at or after `at` holding a byte that a string does not simply carry: a quote, a
// backslash, a control character or a byte of a multi-byte sequence; the text's size when there is none.
std::size_t find_special(std::string_view s, std::size_t at) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(' ');
  for (; at + 16 <= s.size(); at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + at));
    // Compared as signed bytes, those of 0x80 and above fall below the space with the control characters.
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                                     _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; at < s.size(); ++at) {
    const auto b = static_cast<unsigned char>(s[at]);
    if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) return at;
  }
  return at;
}

// A hex digit as the writer writes one (lower case); -1 for anything else.
int writer_hex_digit(char c) { return c >= 'A' && c <= 'F' ? -1 : text::hex_digit(c); }

// Byte order of two keys as read (their escapes undone).
bool key_less(std::string_view a, bool a_escaped, std::string_view b, bool b_escaped) {
  if (!a_escaped && !b_escaped) return a < b;
  return unescape(a) < unescape(b);
}

class Scanner {
 public:
  Scanner(std::string_view text, const PrettyScan& scan) : s_(text), scan_(scan), out_(scan.compact) {}

  bool document() {
    if (s_.empty() || s_[0] != '[') return false;
    if (!top_array() || i_ != s_.size()) return false;
    flush();
    return true;
  }

  // After document() failed: whether the text ran out while it still read as the writer's form.
  bool ran_out() const { return ran_out_ || i_ >= s_.size(); }
  // Where the last whole element of the top array ends (just after "[" when there is none); 0 before "[".
  std::size_t whole_end() const { return whole_end_; }

 private:
  std::string_view s_;
  const PrettyScan& scan_;
  std::string* out_;
  std::size_t i_ = 0;
  std::size_t copied_ = 0;  // the compact text holds the bytes before this place, less the layout
  std::vector<PrettyMember> members_;
  bool ran_out_ = false;  // a check met the text's end part way through what it expects
  std::size_t whole_end_ = 0;

  // Whether the rest of the text is a proper beginning of `expected` (and so ran out); false else.
  bool short_of(std::string_view expected) {
    const std::string_view rest = s_.substr(i_);
    if (rest.size() < expected.size() && expected.substr(0, rest.size()) == rest) ran_out_ = true;
    return false;
  }

  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }

  // Passes over `n` bytes of layout, which the compact text leaves out.
  void skip(std::size_t n) {
    if (out_) {
      out_->append(s_.data() + copied_, i_ - copied_);
      copied_ = i_ + n;
    }
    i_ += n;
  }
  void flush() {
    if (out_) out_->append(s_.data() + copied_, s_.size() - copied_);
  }

  // A line break and the indentation of `level`.
  bool line(std::size_t level) {
    const std::size_t indent = 2 * level;
    if (s_.size() - i_ < indent + 1) return short_of("\n" + std::string(indent, ' '));
    if (s_[i_] != '\n') return false;
    for (std::size_t k = 1; k <= indent; ++k) {
      if (s_[i_ + k] != ' ') return false;
    }
    skip(indent + 1);
    return true;
  }

  // After a container's element: the comma that a next element follows, or the container's end.
  bool next_or_end(std::size_t level, char close, bool& more) {
    if (at(',')) {
      ++i_;
      more = true;
      return true;
    }
    if (!line(level) || !at(close)) return false;
    ++i_;
    more = false;
    return true;
  }

  bool value(std::size_t level, PrettyValue& out) {
    if (i_ >= s_.size()) return false;
    const std::size_t start = i_;
    switch (s_[i_]) {
      case '"': {
        out.kind = Kind::String;
        bool escaped = false;
        return string(out.text, escaped);
      }
      case '[':
        out.kind = Kind::Array;
        if (!array(level)) return false;
        break;
      case '{':
        out.kind = Kind::Object;
        if (!object(level, nullptr, {})) return false;
        break;
      case 'n':
        out.kind = Kind::Null;
        if (!word("null")) return false;
        break;
      case 't':
        out.kind = Kind::Boolean;
        if (!word("true")) return false;
        break;
      case 'f':
        out.kind = Kind::Boolean;
        if (!word("false")) return false;
        break;
      default:
        out.kind = Kind::Number;
        if (!number()) return false;
    }
    out.text = s_.substr(start, i_ - start);
    return true;
  }

  bool word(std::string_view w) {
    if (s_.substr(i_, w.size()) != w) return short_of(w);
    i_ += w.size();
    return true;
  }

  // At the opening quote: the bytes between the quotes, and whether they hold an escape.
  bool string(std::string_view& raw, bool& escaped) {
    const std::size_t start = ++i_;
    escaped = false;
    for (;;) {
      i_ = find_special(s_, i_);
      if (i_ >= s_.size()) return false;
      const auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') break;
      if (b == '\\') {
        if (!escape()) return false;
        escaped = true;
      } else if (b < 0x20) {
        return false;
      } else {
        const std::size_t n = utf8_sequence_length(s_, i_);
        if (n == 0) {
          if (s_.size() - i_ < 4) ran_out_ = true;  // a sequence cut short by the text's end
          return false;
        }
        i_ += n;
      }
    }
    raw = s_.substr(start, i_ - start);
    ++i_;
    return true;
  }

  // An escape as the writer writes it: the short forms, and \u00xx in lower case for the other control
  // characters.
  bool escape() {
    if (s_.size() - i_ < 2) {
      ran_out_ = true;
      return false;
    }
    if (writer_short_escape(s_[i_ + 1])) {
      i_ += 2;
      return true;
    }
    if (s_[i_ + 1] != 'u') return false;
    if (s_.size() - i_ < 6) {
      ran_out_ = true;
      return false;
    }
    if (s_[i_ + 2] != '0' || s_[i_ + 3] != '0') return false;
    const int high = writer_hex_digit(s_[i_ + 4]);
    const int low = writer_hex_digit(s_[i_ + 5]);
    if (high < 0 || high > 1 || low < 0) return false;
    const int code = high * 16 + low;
    if (code == '\b' || code == '\t' || code == '\n' || code == '\f' || code == '\r') return false;
    i_ += 6;
    return true;
  }

  bool number() {
    const std::size_t start = i_;
    const bool negative = at('-');
    if (negative) ++i_;
    const std::size_t digits = i_;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    if (i_ == digits || (i_ - digits > 1 && s_[digits] == '0')) return false;
    if (!at('.') && !at('e') && !at('E')) {
      // An integer: the writer keeps one beyond 64 bits as its digits stand. "-0" reads as a floating-point
      // zero and is written so.
      std::uint64_t magnitude = 0;
      const auto [end, ec] = std::from_chars(s_.data() + digits, s_.data() + i_, magnitude);
      if (ec == std::errc::result_out_of_range) return true;
      if (ec != std::errc()) return false;
      return !negative || magnitude != 0;
    }
    if (at('.')) {
      const std::size_t fraction = ++i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      if (i_ == fraction) return false;
    }
    if (at('e') || at('E')) {
      ++i_;
      if (at('+') || at('-')) ++i_;
      const std::size_t exponent = i_;
      while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
      if (i_ == exponent) return false;
    }
    // A floating-point number stands in the writer's form when writing it again gives the same text.
    const std::string_view text = s_.substr(start, i_ - start);
    double number = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    return dump(Value(number)) == text;
  }

  bool array(std::size_t level) {
    if (level >= kMaxPrettyDepth) return false;
    ++i_;
    if (at(']')) {
      ++i_;
      return true;
    }
    for (bool more = true; more;) {
      PrettyValue item;
      if (!line(level + 1) || !value(level + 1, item) || !next_or_end(level, ']', more)) return false;
    }
    return true;
  }

  // At the opening brace. The object's keys: `leading` first, then the others in byte order, each once.
  // Its members go to `capture` when one is given.
  bool object(std::size_t level, std::vector<PrettyMember>* capture, std::span<const std::string_view> leading) {
    if (level >= kMaxPrettyDepth) return false;
    ++i_;
    if (at('}')) {
      ++i_;
      return leading.empty();
    }
    std::string_view previous;
    bool previous_escaped = false;
    std::size_t count = 0;
    for (bool more = true; more; ++count) {
      std::string_view key;
      bool escaped = false;
      if (!line(level + 1) || !at('"') || !string(key, escaped)) return false;
      if (count < leading.size()) {
        if (key != leading[count]) return false;
      } else {
        for (std::string_view named : leading) {
          if (key == named) return false;
        }
        if (count > leading.size() && !key_less(previous, previous_escaped, key, escaped)) return false;
      }
      if (s_.size() - i_ < 2) return short_of(": ");
      if (s_[i_] != ':' || s_[i_ + 1] != ' ') return false;
      ++i_;
      skip(1);
      PrettyValue member;
      if (!value(level + 1, member)) return false;
      if (capture) capture->push_back({key, member});
      previous = key;
      previous_escaped = escaped;
      if (!next_or_end(level, '}', more)) return false;
    }
    return count >= leading.size();
  }

  bool top_array() {
    ++i_;
    whole_end_ = i_;
    if (at(']')) {
      ++i_;
      return true;
    }
    for (bool more = true; more;) {
      if (!line(1)) return false;
      PrettyElement element;
      members_.clear();
      if (at('{')) {
        const std::size_t start = i_;
        if (!object(1, &members_, scan_.leading_keys)) return false;
        element.value = {Kind::Object, s_.substr(start, i_ - start)};
        element.members = members_;
      } else if (!value(1, element.value)) {
        return false;
      }
      if (scan_.on_element && !scan_.on_element(element)) return false;
      whole_end_ = i_;
      if (!next_or_end(0, ']', more)) return false;
    }
    return true;
  }
};

}  // namespace

bool scan_pretty_array(std::string_view text, const PrettyScan& scan) {
  const std::size_t compact_size = scan.compact ? scan.compact->size() : 0;
  Scanner scanner(text, scan);
  if (scanner.document()) return true;
  if (scan.compact) scan.compact->resize(compact_size);
  return false;
}

std::string pretty_append_tail(bool empty_array, std::span<const Value> elements) {
  std::string tail;
  for (const Value& element : elements) {
    tail += empty_array && tail.empty() ? "\n  " : ",\n  ";
    tail += dump_nested(element, 1);
  }
  tail += empty_array && elements.empty() ? "]" : "\n]";
  return tail;
}

std::optional<PrettyAppend> pretty_append(std::string_view text, const Value& element) {
  if (!scan_pretty_array(text, {})) return std::nullopt;
  PrettyAppend append;
  const bool empty = text == "[]";
  append.keep = empty ? 1 : text.size() - 2;  // all but the closing "]" or the last line's "\n]"
  append.tail = pretty_append_tail(empty, std::span<const Value>(&element, 1));
  return append;
}

std::optional<std::size_t> torn_pretty_array(std::string_view text) {
  // A write that reached the disk only in part may leave zero bytes behind what it wrote.
  std::string_view written = text;
  while (!written.empty() && written.back() == '\0') written.remove_suffix(1);
  PrettyScan scan;
  Scanner scanner(written, scan);
  if (scanner.document()) {
    if (written.size() == text.size()) return std::nullopt;
    return written == "[]" ? 1 : written.size() - 2;
  }
  const std::size_t end = scanner.whole_end();
  if (end == 0) return std::nullopt;
  // Cut short anywhere in what an append writes; or its first byte written over the old closing line,
  // whose "]" still follows.
  if (scanner.ran_out() || written.substr(end) == ",]") return end;
  return std::nullopt;
}

}  // namespace qm::json
