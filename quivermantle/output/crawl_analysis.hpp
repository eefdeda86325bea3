#pragma once

// Questions about stored crawls: statistics of one crawl, a text search over its pages, and the
// comparison of two crawls' page URLs. Each reads the job's raw result anew: the file read whole and walked once
// (crawl_folder_scan), or read through the record reader where that walk cannot vouch for the text; the
// answers are the same either way.

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "quivermantle/api/error.hpp"
#include "quivermantle/output/crawl_folder_scan.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::output {

// None when the job has no raw result.
api::ApiResult<std::optional<records::CrawlStatistics>> crawl_stats(const std::string& job_id);
// Empty when the job has no raw result.
api::ApiResult<std::vector<records::SearchHit>> search_crawl(const std::string& job_id, const std::string& query);
// None when either job has no raw result; the first job's error is reported first.
api::ApiResult<std::optional<records::CrawlDiff>> compare_crawls(const std::string& job_a, const std::string& job_b);

// A job's raw result found and opened: the part of an analysis that sees the job store and the folders,
// done in the command's turn; the rest reads only the opened file (which a later deletion does not take
// away). None when the job has no raw result.
struct CrawlSource {
  std::filesystem::path path;
  fs::OpenFile file;
};
api::ApiResult<std::optional<CrawlSource>> open_crawl_result(const std::string& job_id);

api::ApiResult<records::CrawlStatistics> statistics_of(const CrawlSource& source);
api::ApiResult<std::vector<records::SearchHit>> search_in(const CrawlSource& source, std::string_view query);
// The distinct page URLs of a crawl.
api::ApiResult<std::set<std::string>> page_urls_of(const CrawlSource& source);
// The first job's errors are reported before the second's; none when either has no raw result.
api::ApiResult<std::optional<records::CrawlDiff>> compare_sources(const api::ApiResult<std::optional<CrawlSource>>& a,
                                                                  const api::ApiResult<std::optional<CrawlSource>>& b);
records::CrawlDiff compare_url_sets(const std::set<std::string>& a, const std::set<std::string>& b);

// The same on results already read.
records::CrawlStatistics statistics_of(const records::CrawlResult& result);
std::vector<records::SearchHit> search_in(const records::CrawlResult& result, std::string_view query);
records::CrawlDiff compare_results(const records::CrawlResult& a, const records::CrawlResult& b);

// The text without Unicode white space (White_Space) at either end.
std::string trim_unicode_white_space(std::string_view text);
// Unicode full lower-case mapping of UTF-8 text.
std::string to_lower_text(std::string_view text);

}  // namespace qm::output
