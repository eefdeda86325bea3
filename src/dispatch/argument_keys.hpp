#pragma once

// The JSON keys that commands read from their calls: a command's row in the command table names its keys
// from here, and its body reads them by the same names.

#include <string_view>

namespace qm::app::keys {

inline constexpr std::string_view kAccountId = "accountId";
inline constexpr std::string_view kApiToken = "apiToken";
inline constexpr std::string_view kDeleteFiles = "deleteFiles";
inline constexpr std::string_view kFile = "file";
inline constexpr std::string_view kFormats = "formats";
inline constexpr std::string_view kIds = "ids";
inline constexpr std::string_view kInput = "input";
inline constexpr std::string_view kJobA = "jobA";
inline constexpr std::string_view kJobB = "jobB";
inline constexpr std::string_view kJobId = "jobId";
inline constexpr std::string_view kLabel = "label";
inline constexpr std::string_view kPayload = "payload";
inline constexpr std::string_view kQuery = "query";
inline constexpr std::string_view kSubdir = "subdir";
inline constexpr std::string_view kUrls = "urls";
inline constexpr std::string_view kWait = "wait";

}  // namespace qm::app::keys
