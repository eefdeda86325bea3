/*
 * Trims and splits UTF-8 text by the Unicode white-space set, decoding one character at a time,
 * and reads the first selector match inside an element as trimmed text or as an attribute. The
 * overloads that take a string_view parse the selector on every call and give nothing when it does
 * not parse. The overloads that take a Selector skip that step.
 */
#include "src/commands/crawlers/html_select.hpp"

namespace qm::app::crawlers {

namespace {

// Decodes one UTF-8 character at `i`; a byte that starts no valid character counts as itself.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // Continuation bytes and 0xF8 and above count as one byte.
  std::size_t n = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 1;
  // A sequence cut off by the end of the text also counts as its lead byte alone, so the loops in
  // the callers always advance.
  if (n == 1 || i + n > text.size()) {
    length = 1;
    return byte;
  }
  // 0x7F >> n keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07. For "é" (C3 A9), (0xC3 &
  // 0x1F) << 6 | (0xA9 & 0x3F) gives 0x03 << 6 | 0x29 = 0xE9.
  char32_t c = byte & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  length = n;
  return c;
}

bool is_white_space(char32_t c) {
  // Because a lone byte counts as itself, a stray 0x85 or 0xA0 byte in the text also reads as
  // white space here.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, start, length))) break;
    start += length;
  }
  // end moves past each character that is not white space, so trailing blanks fall off. An
  // all-blank text leaves start at size and gives an empty view.
  std::size_t end = start;  // end of the last character that is not white space
  for (std::size_t i = start; i < text.size();) {
    std::size_t length = 0;
    bool blank = is_white_space(decode_at(text, i, length));
    i += length;
    if (!blank) end = i;
  }
  return text.substr(start, end - start);
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    bool blank = is_white_space(decode_at(text, i, length));
    // A word is pushed only when a blank ends a non-empty run, so a run of several blanks yields
    // no empty words.
    if (blank && i > start) found.push_back(text.substr(start, i - start));
    i += length;
    if (blank) start = i;
  }
  // This keeps the last word when the text does not end in white space.
  if (start < text.size()) found.push_back(text.substr(start));
  return found;
}

std::optional<std::string> trimmed_text(const html::Element& element) {
  std::string text = element.text();
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the local text, so it is copied into a new string before the
  // local goes out of scope.
  return std::string(trimmed);
}

std::optional<std::string> select_text(const html::Element& element, const html::Selector& selector) {
  auto match = element.select_first(selector);
  if (!match) return std::nullopt;
  return trimmed_text(*match);
}

std::optional<std::string> select_text(const html::Element& element, std::string_view selector) {
  auto parsed = html::Selector::parse(selector);
  if (!parsed) return std::nullopt;
  return select_text(element, *parsed);
}

std::optional<std::string> select_attr(const html::Element& element, const html::Selector& selector,
                                       std::string_view attribute) {
  // An empty attribute name gives trimmed text, where an empty result is nothing. A named
  // attribute is returned as written, and "" is kept.
  if (attribute.empty()) return select_text(element, selector);
  auto match = element.select_first(selector);
  if (!match) return std::nullopt;
  return match->attribute(attribute);
}

std::optional<std::string> select_attr(const html::Element& element, std::string_view selector,
                                       std::string_view attribute) {
  auto parsed = html::Selector::parse(selector);
  if (!parsed) return std::nullopt;
  return select_attr(element, *parsed, attribute);
}

}  // namespace qm::app::crawlers
