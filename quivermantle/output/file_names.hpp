#pragma once

// Naming rules of result files and folders: the stem of page results, the slug of PDF, screenshot and crawl
// names (the time stamp inside names is platform/base/time_text.hpp's).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::output {

// Page-result stem: the label when given (even empty), else the address without its schemes, with "/", ":",
// "?" and "&" as "_", cut to 60 bytes at a character boundary; either way made safe as one file name
// (characters Windows forbids in names become "_"; the other control characters and the bidirectional
// controls are dropped).
std::string file_stem_from_url(std::string_view url, const std::optional<std::string>& label);

// Slug: schemes removed, every character but word characters, "-" and "." as "_", runs of "_" as one, "_"
// trimmed at both ends; "page" when empty, else at most 200 characters.
std::string slugify(std::string_view text);

// Longest prefix of `text` of at most `max_bytes` bytes that ends at a character boundary.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// Longest name component on Linux.
inline constexpr std::size_t kMaxNameBytes = 255;
// `prefix` + `suffix`, the prefix cut at a character boundary so the whole fits in one name component.
std::string fit_file_name(std::string_view prefix, std::string_view suffix);

// Image formats of result files, each its own extension: "png", "jpeg", "webp".
// The format a Content-Type value names by its media type alone (parameters and letter case ignored).
std::optional<std::string_view> image_format_of_media_type(std::string_view content_type);
// The format a type name of the request options names ("png", "jpeg", "webp", in any letter case).
std::optional<std::string_view> image_format_named(std::string_view name);
// The format an image's leading bytes show.
std::optional<std::string_view> image_format_of_bytes(std::string_view bytes);

}  // namespace qm::output
