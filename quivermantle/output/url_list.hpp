#pragma once

// URL list files, the input of a batch crawl: a JSON array of URLs or one URL per line.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivermantle/api/error.hpp"

namespace qm::output {

// The entries of a list file's text: a JSON array's string items, else one per line ("#" lines and blank
// lines skipped); everything trimmed of white space, a leading byte-order mark dropped.
std::vector<std::string> url_list_from_text(std::string_view whole);

// An entry as it is sent: with "https://" in front unless it begins with "http://" or "https://" (in any
// letter case), as the single URL field does; none when it is then no http(s) URL. Such a URL has a host of
// letters (any script), digits, "-", "_" and "." (one "." at least when the rule gave the scheme) or an IPv6
// literal in brackets, an optional port, no user part, and no white space or control character anywhere.
std::optional<std::string> sendable_url(std::string_view entry);

// Of the entries that are no URLs, a list names the first few, each cut short: they are told to the page,
// and a file that was never a list (a key file, say) must not come back whole.
inline constexpr std::size_t kSkippedShown = 10;
inline constexpr std::size_t kSkippedCharacters = 100;

struct UrlList {
  std::vector<std::string> urls;  // as they are sent, in order
  std::size_t skipped_count = 0;  // the entries that are no URLs
  // The first kSkippedShown of them, in order, each its first kSkippedCharacters characters.
  std::vector<std::string> skipped;
};

// The URLs of a list file: a regular file of at most kMaxUrlListBytes, of UTF-8 text without a NUL byte,
// and none under /proc, /sys or /dev (those hold the process's own secrets and devices, never a list). A file
// that cannot be read, or is refused, is an Io error naming it.
inline constexpr std::size_t kMaxUrlListBytes = std::size_t{16} * 1024 * 1024;
api::ApiResult<UrlList> load_url_list(const std::string& path);

}  // namespace qm::output
