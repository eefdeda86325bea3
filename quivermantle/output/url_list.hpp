#pragma once

// URL list files, the input of a batch crawl: a JSON array of URLs or one URL per line.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "quivermantle/api/error.hpp"

namespace qm::output {

// URLs of a list file (a regular file of at most kMaxUrlListBytes, in UTF-8): a JSON array's string items,
// else one per line ("#" lines and blank lines skipped); everything trimmed of white space, a leading
// byte-order mark dropped. A file that cannot be read is an Io error naming it.
inline constexpr std::size_t kMaxUrlListBytes = std::size_t{16} * 1024 * 1024;
api::ApiResult<std::vector<std::string>> load_url_list(const std::string& path);
std::vector<std::string> url_list_from_text(std::string_view whole);

}  // namespace qm::output
