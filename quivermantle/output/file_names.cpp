/*
 * Builds file and folder names from URLs and labels, and recognizes image formats. Unicode-aware
 * steps go character by character through ICU's UTF-8 macros, which report a byte that is not
 * UTF-8 as a negative code point: the slug replaces such a byte, and the control filter keeps it.
 * Lengths are cut only at character boundaries.
 */
#include "quivermantle/output/file_names.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace qm::output {

namespace {

// Every non-overlapping occurrence of `needle`, left to right, removed in one pass.
std::string remove_all(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t hit = text.find(needle, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    pos = hit + needle.size();
  }
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

bool windows_forbidden(unsigned char c) {
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      // Control bytes below 0x20 are forbidden as well; bytes from 0x80 up pass, so multi-byte
      // UTF-8 characters stay whole.
      return c < 0x20;
  }
}

bool is_word_character(UChar32 c) {
  // Zero-width non-joiner and joiner count as word characters, as do alphabetic characters, marks,
  // decimal digits and connector punctuation such as "_".
  if (c == 0x200C || c == 0x200D) return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(c) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// The text without the characters that change how a name is shown and not what it reads as: the other
// control characters (U+007F to U+009F) and the bidirectional controls, which can make "exe.txt" look like
// "txt.exe". Bytes that are no UTF-8 stay.
std::string without_hidden_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // A negative c is a byte that is no UTF-8; it fails the test and is appended as it stands.
    if (c >= 0 && ((c >= 0x7F && c <= 0x9F) || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL))) continue;
    out.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

}  // namespace

std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string fit_file_name(std::string_view prefix, std::string_view suffix) {
  // A suffix of 255 bytes or more leaves no room, so the name is the suffix alone.
  std::size_t room = suffix.size() >= kMaxNameBytes ? 0 : kMaxNameBytes - suffix.size();
  std::string name(cut_at_char_boundary(prefix, room));
  name.append(suffix);
  return name;
}

std::string file_stem_from_url(std::string_view url, const std::optional<std::string>& label) {
  std::string stem;
  if (label) {
    stem = *label;
  } else {
    stem = remove_all(remove_all(url, "https://"), "http://");
    for (char& c : stem) {
      if (c == '/' || c == ':' || c == '?' || c == '&') c = '_';
    }
    // Cut to 60 bytes before the forbidden-character pass, which swaps bytes one for one and so
    // keeps the length.
    stem = std::string(cut_at_char_boundary(stem, 60));
  }
  for (char& c : stem) {
    if (windows_forbidden(static_cast<unsigned char>(c))) c = '_';
  }
  return without_hidden_controls(stem);
}

std::string slugify(std::string_view text) {
  // Schemes removed in one pass; what a removal brings together stays.
  std::string plain;
  plain.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 7, "http://") == 0) {
      i += 7;
    } else if (text.compare(i, 8, "https://") == 0) {
      i += 8;
    } else {
      plain.push_back(text[i++]);
    }
  }

  // Non-word characters as "_", runs collapsed as they are made.
  std::string slug;
  slug.reserve(plain.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(plain.data());
  const auto length = static_cast<int32_t>(plain.size());
  int32_t i = 0;
  while (i < length) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    bool keep = c >= 0 && (c == '-' || c == '.' || is_word_character(c));
    // "_" is a word character but takes the collapsing branch, so "a__b" and "a/_b" both become
    // "a_b".
    if (keep && c != '_') {
      slug.append(plain, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else if (slug.empty() || slug.back() != '_') {
      slug.push_back('_');
    }
  }

  std::size_t first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "page";
  std::size_t last = slug.find_last_not_of('_');
  slug = slug.substr(first, last - first + 1);

  // First 200 characters.
  const auto* out = reinterpret_cast<const uint8_t*>(slug.data());
  const auto out_length = static_cast<int32_t>(slug.size());
  int32_t pos = 0;
  // Counts 200 characters, not bytes; U8_FWD_1 steps over one whole character per turn.
  for (int count = 0; count < 200 && pos < out_length; ++count) U8_FWD_1(out, pos, out_length);
  slug.resize(static_cast<std::size_t>(pos));
  return slug;
}

namespace {

constexpr std::string_view kImageFormats[] = {"png", "jpeg", "webp"};

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::string_view> image_format_named(std::string_view name) {
  for (std::string_view format : kImageFormats) {
    if (equal_ignoring_ascii_case(name, format)) return format;
  }
  return std::nullopt;
}

std::optional<std::string_view> image_format_of_media_type(std::string_view content_type) {
  // The media type is what precedes any ";", trimmed of spaces and tabs; e.g. " Image/PNG; q=1"
  // gives "Image/PNG", and then "PNG" matches "png".
  const std::string_view media_type = trimmed(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view kImage = "image/";
  if (media_type.size() <= kImage.size() || !equal_ignoring_ascii_case(media_type.substr(0, kImage.size()), kImage)) {
    return std::nullopt;
  }
  return image_format_named(media_type.substr(kImage.size()));
}

std::optional<std::string_view> image_format_of_bytes(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return kImageFormats[0];
  if (bytes.starts_with("\xff\xd8\xff")) return kImageFormats[1];
  // A WebP file starts with "RIFF", four size bytes, then "WEBP".
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return kImageFormats[2];
  return std::nullopt;
}

}  // namespace qm::output
