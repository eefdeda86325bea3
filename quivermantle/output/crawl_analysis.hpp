#pragma once

// Questions about stored crawls: statistics of one crawl, a text search over its pages, and the
// comparison of two crawls' page URLs. Each reads the job's raw result anew.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivermantle/api/error.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm {

// None when the job has no raw result.
api::ApiResult<std::optional<records::CrawlStatistics>> crawl_stats(const std::string& job_id);
// Empty when the job has no raw result.
api::ApiResult<std::vector<records::SearchHit>> search_crawl(const std::string& job_id, const std::string& query);
// None when either job has no raw result; the first job's error is reported first.
api::ApiResult<std::optional<records::CrawlDiff>> compare_crawls(const std::string& job_a, const std::string& job_b);

// The same on results already read.
records::CrawlStatistics statistics_of(const records::CrawlResult& result);
std::vector<records::SearchHit> search_in(const records::CrawlResult& result, std::string_view query);
records::CrawlDiff compare_results(const records::CrawlResult& a, const records::CrawlResult& b);

// The text without Unicode white space (White_Space) at either end.
std::string trim_unicode_white_space(std::string_view text);
// Unicode full lower-case mapping of UTF-8 text.
std::string to_lower_text(std::string_view text);

}  // namespace qm
