/*
 * Decodes JSON string escapes into code points, and measures a quoted string's bytes as they
 * stand. RawText::read passes each backslash to decode_escape, or reads a short form itself,
 * counting the bytes that unescaping removes and whether the text already matches the writer's
 * form. unescape rebuilds the decoded text. append_string uses the flags read() set to choose
 * between copying the raw bytes, handing plain text on, or unescaping first.
 */
#include "platform/json/escape.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/text.hpp"
#include "platform/json/tree.hpp"
#include "platform/json/utf8.hpp"

namespace qm::json {

namespace {

using Fault = Escape::Fault;

// Four hex digits at text[at]; a fault for a missing or wrong one.
Fault hex4(std::string_view text, std::size_t at, char32_t& out, std::size_t& fault_at) {
  out = 0;
  // The loop stops at the first bad digit, so fault_at names that byte; a text cut short reports
  // EndOfText and leaves fault_at as it was.
  for (std::size_t k = at; k < at + 4; ++k) {
    if (k >= text.size()) return Fault::EndOfText;
    const int digit = text::hex_digit(text[k]);
    if (digit < 0) {
      fault_at = k;
      return Fault::Invalid;
    }
    out = out * 16 + static_cast<char32_t>(digit);
  }
  return Fault::None;
}

std::size_t utf8_length(char32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// True for an escape the program's writer writes the same way: the short forms, and \u00xx in lower case
// for the other control characters.
bool writer_form(std::string_view escape, char32_t cp) {
  if (escape[1] != 'u') return escape[1] != '/';
  if (cp >= 0x20 || cp == '\b' || cp == '\t' || cp == '\n' || cp == '\f' || cp == '\r') return false;
  return std::none_of(escape.begin() + 2, escape.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

}  // namespace

Escape decode_escape(std::string_view text, std::size_t at) {
  Escape e;
  auto fail = [&](Fault fault, std::size_t where = 0) {
    e.fault = fault;
    e.fault_at = where;
    return e;
  };
  if (at + 1 >= text.size()) return fail(Fault::EndOfText);
  // The two strings pair by index: 'n' at index 5 maps to the newline at index 5.
  static constexpr std::string_view kLetters = "\"\\/bfnrt";
  static constexpr std::string_view kCharacters = "\"\\/\b\f\n\r\t";
  const char c = text[at + 1];
  if (c != 'u') {
    const std::size_t k = kLetters.find(c);
    if (k == std::string_view::npos) return fail(Fault::Invalid, at + 1);
    e.code_point = static_cast<unsigned char>(kCharacters[k]);
    e.length = 2;
    return e;
  }
  char32_t cp = 0;
  std::size_t where = 0;
  if (const Fault f = hex4(text, at + 2, cp, where); f != Fault::None) return fail(f, where);
  // A low surrogate with no high one before it is refused at its last hex digit.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(Fault::LoneSurrogate, at + 5);
  e.length = 6;
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    const std::size_t next = at + 6;
    // When the high surrogate ends the text, or only a backslash follows it, a pair could still
    // follow, so this reports EndOfText rather than a refusal.
    if (next >= text.size() || (next + 1 >= text.size() && text[next] == '\\')) return fail(Fault::EndOfText);
    if (text[next] != '\\' || text[next + 1] != 'u') return fail(Fault::UnpairedSurrogate, next);
    char32_t low = 0;
    if (const Fault f = hex4(text, next + 2, low, where); f != Fault::None) return fail(f, where);
    if (low < 0xDC00 || low > 0xDFFF) return fail(Fault::LoneSurrogate, next + 5);
    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    e.length = 12;
  }
  e.code_point = cp;
  return e;
}

std::string unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t at = 0;
  for (std::size_t p = raw.find('\\'); p != std::string_view::npos; p = raw.find('\\', at)) {
    out.append(raw.substr(at, p - at));
    const Escape e = decode_escape(raw, p);
    // After the break, the step below copies everything from this backslash on as it stands.
    if (e.fault != Fault::None) break;  // not a checked text: it ends here
    append_utf8(out, e.code_point);
    at = p + e.length;
  }
  if (at <= raw.size()) out.append(raw.substr(at));
  return out;
}

std::optional<RawText> RawText::read(std::string_view raw) {
  RawText out{raw, false, true, 0};
  std::size_t removed = 0;
  std::size_t at = 0;  // where the text not yet read begins
  // The escape at `p`, read; false when the reader would refuse it.
  auto escape_at = [&](std::size_t p) __attribute__((always_inline)) {
    // A backslash as the last byte falls through to decode_escape, which reports EndOfText.
    if (p + 1 < raw.size() && raw[p + 1] != 'u') {
      // The short forms, the most common by far, read here.
      const char letter = raw[p + 1];
      if (letter == '/') {
        out.canonical = false;
      } else if (!writer_short_escape(letter)) {
        return false;
      }
      // Two bytes become one.
      ++removed;
      at = p + 2;
      return true;
    }
    const Escape e = decode_escape(raw, p);
    if (e.fault != Fault::None) return false;
    if (out.canonical && !writer_form(raw.substr(p, e.length), e.code_point)) out.canonical = false;
    removed += e.length - utf8_length(e.code_point);
    at = p + e.length;
    return true;
  };
#if defined(__SSE2__)
  // The backslashes 16 bytes at a time; one that an escape before it holds is no escape of its own.
  std::size_t block = 0;
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; block + 16 <= raw.size(); block += 16) {
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(raw.data() + block)), backslash)));
    for (; mask != 0; mask &= mask - 1) {
      const std::size_t p = block + static_cast<std::size_t>(__builtin_ctz(mask));
      // Skipping p < at drops backslashes that an earlier escape already took, such as the second
      // of an escaped backslash or the one opening a surrogate pair's second half.
      if (p >= at && !escape_at(p)) return std::nullopt;
    }
  }
  // An escape may run past the last whole block, so the scalar loop resumes from whichever place
  // is later.
  at = std::max(at, block);
#endif
  for (;;) {
    const void* hit = at < raw.size() ? std::memchr(raw.data() + at, '\\', raw.size() - at) : nullptr;
    if (!hit) break;
    if (!escape_at(static_cast<std::size_t>(static_cast<const char*>(hit) - raw.data()))) return std::nullopt;
  }
  out.escaped = removed > 0;
  // For a"b written as a\"b, raw has 4 bytes and one is removed, giving size 3.
  out.size = raw.size() - removed;
  return out;
}

std::string RawText::text() const { return escaped ? unescape(raw) : std::string(raw); }

void append_string(std::string& out, const RawText& text) {
  // Canonical bytes are already the writer's text and are copied between quotes. Text without
  // escapes goes to the string overload as it stands, and only escaped text that is not canonical
  // is unescaped first.
  if (text.canonical) {
    out.push_back('"');
    out.append(text.raw);
    out.push_back('"');
  } else if (!text.escaped) {
    append_string(out, text.raw);
  } else {
    append_string(out, text.text());
  }
}

}  // namespace qm::json
