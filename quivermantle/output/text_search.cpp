#include "quivermantle/output/text_search.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "platform/json/utf8.hpp"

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

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

constexpr char32_t kDottedCapitalI = 0x130;  // lower-cased as "i" followed by U+0307
constexpr char32_t kCombiningDotAbove = 0x307;
constexpr char32_t kCapitalSigma = 0x3A3;  // lower-cased as σ, or as ς at a word's end
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;
constexpr std::string_view kDottedCapitalIUtf8 = "\xC4\xB0";
constexpr std::string_view kKelvinSignUtf8 = "\xE2\x84\xAA";  // lower-cased as "k"

// The characters that lower-case to each character other than themselves. Lower-casing a text maps each
// character on its own this way (u_tolower), but for the dotted capital I and the capital sigma.
const std::unordered_map<char32_t, std::vector<char32_t>>& capitals() {
  static const auto table = [] {
    std::unordered_map<char32_t, std::vector<char32_t>> made;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      const UChar32 lower = u_tolower(c);
      if (lower != c) made[static_cast<char32_t>(lower)].push_back(static_cast<char32_t>(c));
    }
    return made;
  }();
  return table;
}

// The character at byte `at` and its length; length 0 where the bytes are no well-formed character.
std::pair<char32_t, std::size_t> character_at(std::string_view text, std::size_t at) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data() + at);
  const auto length = static_cast<int32_t>(std::min<std::size_t>(U8_MAX_LENGTH, text.size() - at));
  int32_t next = 0;
  UChar32 c = 0;
  U8_NEXT(bytes, next, length, c);
  if (c < 0) return {0, 0};
  return {static_cast<char32_t>(c), static_cast<std::size_t>(next)};
}

std::u32string code_points_of(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, length] = character_at(text, at);
    if (length == 0) return out;  // a lower-cased query is well formed
    out.push_back(c);
    at += length;
  }
  return out;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The characters of the lower-cased text before byte `at` of the text.
std::size_t lowered_before(std::string_view text, std::size_t at) {
  const std::string_view before = text.substr(0, at);
  return count_characters(before) + count_of(before, kDottedCapitalIUtf8);
}

enum class Verdict { No, Yes, Unsure };

// Whether the lower-cased text holds the query where the text's character at byte `at` begins, `into`
// characters into that character's lower case. Unsure where that turns on a capital sigma's neighbours
// or on bytes that are no character: the whole text decides then.
Verdict query_at(std::string_view text, std::size_t at, std::size_t into, const TextQuery& q) {
  const std::u32string& query = q.code_points;
  std::size_t k = 0;
  for (std::size_t i = at; k < query.size();) {
    if (i >= text.size()) return Verdict::No;
    const auto [c, length] = character_at(text, i);
    if (length == 0) return Verdict::Unsure;
    char32_t lowered[2] = {0, 0};
    std::size_t count = 1;
    if (c == kDottedCapitalI) {
      lowered[0] = U'i';
      lowered[1] = kCombiningDotAbove;
      count = 2;
    } else if (c == kCapitalSigma) {
      return query[k] == kSmallSigma || query[k] == kFinalSigma ? Verdict::Unsure : Verdict::No;
    } else {
      lowered[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    }
    for (std::size_t j = into; j < count && k < query.size(); ++j, ++k) {
      if (lowered[j] != query[k]) return Verdict::No;
    }
    into = 0;
    i += length;
  }
  return Verdict::Yes;
}

// Where the query first stands: `sure` false when only lower-casing the whole text can tell.
struct Found {
  bool sure = true;
  std::optional<std::size_t> at;
};

std::size_t previous_start(std::string_view text, std::size_t at) {
  do {
    --at;
  } while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

std::size_t next_start(std::string_view text, std::size_t at) {
  do {
    ++at;
  } while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80);
  return at;
}

// An ASCII query: its places among ASCII letters of either case, and those that hold one of the two other
// characters that lower-case into ASCII (a Kelvin sign for "k"; a dotted capital I, whose "i" can end a
// match).
Found find_ascii_query(std::string_view text, const TextQuery& q) {
  std::size_t best = find_ascii_nocase(text, q.lower);
  std::vector<std::size_t> others;
  auto each = [&](std::string_view form) {
    for (auto at = text.find(form); at != std::string_view::npos && at < best; at = text.find(form, at + 1))
      others.push_back(at);
  };
  if (q.lower.find('k') != std::string::npos) each(kKelvinSignUtf8);
  if (q.lower.back() == 'i') each(kDottedCapitalIUtf8);
  std::sort(others.begin(), others.end());
  for (const std::size_t other : others) {
    // A match that holds it begins at most as many characters before it as the query has after its first.
    std::size_t from = other;
    for (std::size_t back = 1; back < q.code_points.size() && from > 0; ++back) from = previous_start(text, from);
    if (from >= best) break;
    for (std::size_t start = from; start <= other && start < best; start = next_start(text, start)) {
      const Verdict verdict = query_at(text, start, 0, q);
      if (verdict == Verdict::Unsure) return {false, std::nullopt};
      if (verdict == Verdict::Yes) {
        best = start;
        break;
      }
    }
  }
  if (best == std::string_view::npos) return {};
  return {true, lowered_before(text, best)};
}

// The first place at or after `from` where one of `starts` stands, and which one; npos when none does.
std::pair<std::size_t, std::size_t> find_start(std::string_view text, const std::vector<TextQuery::Start>& starts,
                                               std::size_t from) {
  constexpr std::size_t npos = std::string_view::npos;
  auto which_at = [&](std::size_t at) {
    for (std::size_t i = 0; i < starts.size(); ++i) {
      if (text.substr(at).starts_with(starts[i].form)) return i;
    }
    return npos;
  };
  std::size_t at = from;
#if defined(__SSE2__)
  // Candidates where a form's first and last byte both stand, 16 places at a time.
  constexpr std::size_t kMostForms = 4;
  std::size_t longest = 0;
  for (const auto& start : starts) longest = std::max(longest, start.form.size());
  if (starts.size() <= kMostForms && text.size() >= longest + 16) {
    __m128i firsts[kMostForms];
    __m128i lasts[kMostForms];
    for (std::size_t i = 0; i < starts.size(); ++i) {
      firsts[i] = _mm_set1_epi8(starts[i].form.front());
      lasts[i] = _mm_set1_epi8(starts[i].form.back());
    }
    for (; at + 16 + longest <= text.size(); at += 16) {
      const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      unsigned mask = 0;
      for (std::size_t i = 0; i < starts.size(); ++i) {
        const __m128i tail =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at + starts[i].form.size() - 1));
        mask |= static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, firsts[i]), _mm_cmpeq_epi8(tail, lasts[i]))));
      }
      while (mask != 0) {
        const auto bit = static_cast<std::size_t>(__builtin_ctz(mask));
        if (const std::size_t which = which_at(at + bit); which != npos) return {at + bit, which};
        mask &= mask - 1;
      }
    }
  }
#endif
  for (; at < text.size(); ++at) {
    if (const std::size_t which = which_at(at); which != npos) return {at, which};
  }
  return {npos, npos};
}

// Any other query: the places where a character that lower-cases into its first one stands, compared in
// text order.
Found find_from_starts(std::string_view text, const TextQuery& q) {
  for (std::size_t from = 0;;) {
    const auto [at, which] = find_start(text, q.starts, from);
    if (at == std::string_view::npos) return {};
    const auto& start = q.starts[which];
    const Verdict verdict = query_at(text, at, start.into, q);
    if (verdict == Verdict::Unsure) return {false, std::nullopt};
    if (verdict == Verdict::Yes) return {true, lowered_before(text, at) + start.into};
    from = at + 1;
  }
}

Found find_lowered(std::string_view text, const TextQuery& q) {
  if (q.code_points.empty()) return {true, 0};
  return q.ascii ? find_ascii_query(text, q) : find_from_starts(text, q);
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
    : lower(to_lower_text(query)),
      code_points(code_points_of(lower)),
      characters(count_characters(lower)),
      ascii(is_ascii(lower)) {
  escapable = std::any_of(lower.begin(), lower.end(), [](char c) {
    return c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20;
  });
  if (code_points.empty()) return;
  const char32_t first = code_points.front();
  auto add = [&](char32_t c, std::size_t into) {
    Start start;
    json::append_utf8(start.form, c);
    start.into = into;
    starts.push_back(std::move(start));
  };
  if (static_cast<char32_t>(u_tolower(static_cast<UChar32>(first))) == first) add(first, 0);
  if (auto found = capitals().find(first); found != capitals().end()) {
    for (const char32_t capital : found->second) add(capital, 0);
  }
  if (first == kFinalSigma) add(kCapitalSigma, 0);
  if (first == kCombiningDotAbove) add(kDottedCapitalI, 1);
}

std::optional<std::size_t> match_in_lowered(std::string_view text, const TextQuery& q) {
  const std::string lower = to_lower_text(text);
  const std::size_t at = lower.find(q.lower);
  if (at == std::string::npos) return std::nullopt;
  return count_characters(std::string_view(lower).substr(0, at));
}

std::optional<std::size_t> match_in(std::string_view text, const TextQuery& q) {
  const Found found = find_lowered(text, q);
  if (found.sure) return found.at;
  return match_in_lowered(text, q);
}

std::optional<std::size_t> match_in(const json::RawText& raw, const TextQuery& q, std::string& text) {
  if (!raw.escaped) {
    const Found found = find_lowered(raw.raw, q);
    if (found.sure && !found.at) return std::nullopt;
    text = std::string(raw.raw);
    return found.sure ? found.at : match_in_lowered(text, q);
  }
  // Escapes stand only for characters such a query lacks, so each of its places in the text is one in the
  // raw text too: a raw text without one has none.
  if (!q.escapable && raw.raw.find("\\u") == std::string_view::npos) {
    const Found found = find_lowered(raw.raw, q);
    if (found.sure && !found.at) return std::nullopt;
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
