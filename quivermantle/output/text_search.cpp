#include "quivermantle/output/text_search.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace qm::output {

namespace {

constexpr std::size_t kSnippetContext = 80;

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Byte offset of character `index` (the text's size when beyond its end).
std::size_t byte_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

// True when an ASCII search can stand in for the lower-cased one on this text: no character whose lower
// case is (or holds) ASCII besides ASCII itself, U+0130 (C4 B0) and U+212A (E2 84 AA).
bool lowers_as_ascii(std::string_view text) {
  auto holds = [&](char lead, std::string_view rest) {
    for (std::size_t at = 0;;) {
      const void* hit = at < text.size() ? std::memchr(text.data() + at, lead, text.size() - at) : nullptr;
      if (!hit) return false;
      const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (text.substr(p + 1, rest.size()) == rest) return true;
      at = p + 1;
    }
  };
  return !holds('\xC4', "\xB0") && !holds('\xE2', "\x84\xAA");
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string snippet_of(std::string_view text, std::size_t at, std::size_t length) {
  const std::size_t n = count_characters(text);
  const std::size_t start = std::min(at > kSnippetContext ? at - kSnippetContext : 0, n);
  const std::size_t stop = std::min(at + length + kSnippetContext, n);
  std::string window;
  if (start < stop) {
    const std::size_t from = byte_offset(text, start);
    window = std::string(text.substr(from, byte_offset(text, stop) - from));
  }
  std::replace(window.begin(), window.end(), '\n', ' ');
  std::string snippet = trim_unicode_white_space(window);
  if (at > kSnippetContext) snippet = "..." + snippet;
  if (at + length + kSnippetContext < n) snippet += "...";
  return snippet;
}

std::string trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0;
  int32_t end = static_cast<int32_t>(text.size());
  while (begin < end) {
    UChar32 c;
    int32_t next = begin;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    UChar32 c;
    int32_t prev = end;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // ICU's U8_PREV casts its argument C-style
    U8_PREV(bytes, begin, prev, c);
#pragma GCC diagnostic pop
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string to_lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

TextQuery::TextQuery(std::string_view query)
    : lower(to_lower_text(query)), characters(count_characters(lower)), ascii(is_ascii(lower)) {
  escapable = std::any_of(lower.begin(), lower.end(), [](char c) {
    return c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20;
  });
}

std::optional<std::size_t> match_in(std::string_view text, const TextQuery& q) {
  if (q.ascii && lowers_as_ascii(text)) {
    const std::size_t at = find_ascii_nocase(text, q.lower);
    if (at == std::string_view::npos) return std::nullopt;
    return count_characters(text.substr(0, at));
  }
  const std::string lower = to_lower_text(text);
  const std::size_t at = lower.find(q.lower);
  if (at == std::string::npos) return std::nullopt;
  return count_characters(std::string_view(lower).substr(0, at));
}

std::optional<std::size_t> match_in(const json::RawText& raw, const TextQuery& q, std::string& text) {
  const bool raw_is_enough = q.ascii &&
                             !(raw.escaped && (q.escapable || raw.raw.find("\\u") != std::string_view::npos)) &&
                             lowers_as_ascii(raw.raw);
  if (raw_is_enough) {
    // Escapes stand only for characters the query lacks, so every place of it is also one in the raw text.
    const std::size_t at = find_ascii_nocase(raw.raw, q.lower);
    if (at == std::string_view::npos) return std::nullopt;
    if (!raw.escaped) {
      text = std::string(raw.raw);
      return count_characters(raw.raw.substr(0, at));
    }
  }
  text = raw.text();
  return match_in(text, q);
}

std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle) {
  const std::size_t k = needle.size();
  if (k == 0) return 0;
  if (haystack.size() < k) return std::string_view::npos;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
  auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  auto matches_at = [&](std::size_t at) {
    for (std::size_t j = 0; j < k; ++j) {
      if (lower(haystack[at + j]) != needle[j]) return false;
    }
    return true;
  };
  const std::size_t last_start = haystack.size() - k;
  std::size_t at = 0;
#if defined(__SSE2__)
  // Candidates where the first and the last byte of the needle both match, 16 places at a time.
  const char first = needle.front();
  const char last = needle.back();
  const __m128i first_fold = _mm_set1_epi8(letter(first) ? 0x20 : 0);
  const __m128i last_fold = _mm_set1_epi8(letter(last) ? 0x20 : 0);
  const __m128i first_byte = _mm_set1_epi8(first);
  const __m128i last_byte = _mm_set1_epi8(last);
  for (; at + 16 <= last_start + 1; at += 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack.data() + at));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(haystack.data() + at + k - 1));
    const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(head, first_fold), first_byte),
                                       _mm_cmpeq_epi8(_mm_or_si128(tail, last_fold), last_byte));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(both));
    while (mask != 0) {
      const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
      if (matches_at(at + bit)) return at + bit;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last_start; ++at) {
    if (matches_at(at)) return at;
  }
  return std::string_view::npos;
}

}  // namespace qm::output
