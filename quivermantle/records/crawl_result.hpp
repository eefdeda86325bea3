#pragma once

// A crawl job's result as the service reports it, its pages, and the crawl status sets. Both records
// keep every key they do not name and write it after their own keys.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"

namespace qm::records {

struct CrawlRecord {
  std::string url;  // "" when not given
  std::optional<std::string> status;
  std::optional<std::string> html;
  std::optional<std::string> markdown;
  std::optional<json::Value> json;
  json::FurtherKeys further;
};

struct CrawlResult {
  std::string status;  // "" when not given
  std::vector<CrawlRecord> records;
  std::optional<std::uint64_t> total;
  std::optional<std::string> cursor;  // any JSON value given is held as text
  std::optional<double> browser_seconds_used;
  json::FurtherKeys further;
};

const json::Record<CrawlRecord>& describe(json::Tag<CrawlRecord>);
const json::Record<CrawlResult>& describe(json::Tag<CrawlResult>);

Expected<CrawlResult, std::string> parse_crawl_result(std::string_view text);
// The text of "raw.json": pretty, two-space indentation, keys in the records' own order.
std::string serialize_crawl_result_pretty(const CrawlResult& result);
// The answer of the status command: keys in the records' own order.
json::OrderedValue crawl_result_to_value(const CrawlResult& result);

// A fixed set of crawl statuses; membership compares the bytes exactly.
class StatusSet {
 public:
  template <std::size_t N>
  constexpr explicit StatusSet(const std::array<std::string_view, N>& members)
      : begin_(members.data()), end_(members.data() + N) {}
  constexpr bool contains(std::string_view status) const {
    for (const auto* it = begin_; it != end_; ++it) {
      if (*it == status) return true;
    }
    return false;
  }
  constexpr const std::string_view* begin() const { return begin_; }
  constexpr const std::string_view* end() const { return end_; }

 private:
  const std::string_view* begin_;
  const std::string_view* end_;
};

inline constexpr auto kSuccessStatuses = std::to_array<std::string_view>({"completed"});
// "cancelled" is what the service reports for a cancelled job.
inline constexpr auto kFailureStatuses =
    std::to_array<std::string_view>({"cancelled_due_to_timeout", "cancelled_due_to_limits", "cancelled_by_user",
                                     "cancelled", "errored", "error", "failed"});
// A success or a failure, in that order.
inline constexpr auto kTerminalStatuses = [] {
  std::array<std::string_view, kSuccessStatuses.size() + kFailureStatuses.size()> all{};
  std::ranges::copy(kFailureStatuses, std::ranges::copy(kSuccessStatuses, all.begin()).out);
  return all;
}();

inline constexpr StatusSet TERMINAL_STATUSES{kTerminalStatuses};
inline constexpr StatusSet SUCCESS_STATUSES{kSuccessStatuses};
inline constexpr StatusSet FAILURE_STATUSES{kFailureStatuses};

}  // namespace qm::records
