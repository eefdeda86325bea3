/*
 * Answers questions about a stored crawl by feeding its records to one visitor per analysis:
 * statistics, text search or the set of page URLs. Every analysis goes through visit_source, which
 * tries the fast walk of the mapped raw result first and falls back to the record reader.
 * open_crawl_result finds and opens the job's raw result once, so the analyses that follow read
 * only that opened file. compare_sources reads two such sources and turns their URL sets into a
 * diff.
 */
#include "quivermantle/output/crawl_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace qm::output {

namespace {

// Megabytes to two decimals, halves away from zero.
double megabytes(std::uint64_t bytes) { return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0; }

}  // namespace

void StatisticsVisitor::record(const records::RecordView& record) {
  ++stats_.total_records;
  // A record without a status is counted under "unknown".
  ++stats_.status_breakdown[record.status ? record.status->text() : std::string("unknown")];
  // The content size adds the html and markdown sizes of each record, so a record holding both
  // counts both.
  if (record.html) stats_.total_content_size_bytes += record.html->size;
  if (record.markdown) stats_.total_content_size_bytes += record.markdown->size;
}

records::CrawlStatistics StatisticsVisitor::answer(const records::ResultView& result) {
  stats_.job_status = result.status.text();
  // For example, 1,500,000 bytes are 1.43051 MB, times 100 is 143.05, rounded to 143, which gives
  // 1.43.
  stats_.total_content_size_mb = megabytes(stats_.total_content_size_bytes);
  stats_.browser_seconds = result.browser_seconds_used.value_or(0.0);
  // stats_ is moved out, so each visitor is asked for its answer once.
  return std::move(stats_);
}

void SearchVisitor::record(const records::RecordView& record) {
  static const json::RawText kNoText;
  // Markdown is searched before HTML; a record with neither is searched as empty text, so only its
  // URL can match.
  const json::RawText& page = record.markdown ? *record.markdown : record.html ? *record.html : kNoText;
  if (const std::optional<std::size_t> at = match_in(page, query_, text_)) {
    // The snippet is cut from text_, the page text that match_in left there, around the match
    // offset.
    hits_.push_back({record.url.text(), snippet_of(text_, *at, query_.characters)});
    return;
  }
  std::string url = record.url.text();
  // The URL is tried only when the page text did not match, so each record gives at most one hit;
  // a URL hit has an empty snippet.
  if (match_in(url, query_)) hits_.push_back({std::move(url), std::string()});
}

api::ApiResult<std::optional<CrawlSource>> open_crawl_result(const std::string& job_id) {
  auto path = find_raw_json(job_id);
  // A job without a raw result is a success holding none, not an error.
  if (!path) return std::optional<CrawlSource>();
  auto file = fs::OpenFile::open(*path);
  if (!file) return unexpected(api::ApiError::io(std::move(file).error()));
  return std::optional<CrawlSource>(CrawlSource{std::move(*path), std::move(*file)});
}

api::ApiResult<records::CrawlStatistics> statistics_of(const CrawlSource& source) {
  return visit_source(source, StatisticsVisitor());
}

api::ApiResult<std::vector<records::SearchHit>> search_in(const CrawlSource& source, std::string_view query) {
  return visit_source(source, SearchVisitor(query));
}

api::ApiResult<std::set<std::string>> page_urls_of(const CrawlSource& source) {
  return visit_source(source, PageUrlsVisitor());
}

records::CrawlDiff compare_url_sets(const std::set<std::string>& urls_a, const std::set<std::string>& urls_b) {
  records::CrawlDiff diff;
  // For a = {x, y} and b = {y, z}: added is {z} (only in b), removed is {x} (only in a), common is
  // {y}; std::set keeps both inputs sorted, as these algorithms need.
  std::set_difference(urls_b.begin(), urls_b.end(), urls_a.begin(), urls_a.end(), std::back_inserter(diff.added));
  std::set_difference(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.removed));
  std::set_intersection(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.common));
  diff.count_a = urls_a.size();
  diff.count_b = urls_b.size();
  return diff;
}

api::ApiResult<std::optional<records::CrawlDiff>> compare_sources(const api::ApiResult<std::optional<CrawlSource>>& a,
                                                                  const api::ApiResult<std::optional<CrawlSource>>& b) {
  // The first job's error is checked and its URLs are read before the second job's error is looked
  // at, so the first job's error is the one reported.
  if (!a) return unexpected(a.error());
  std::set<std::string> urls_a;
  std::set<std::string> urls_b;
  if (*a) {
    auto urls = page_urls_of(**a);
    if (!urls) return unexpected(std::move(urls).error());
    urls_a = std::move(*urls);
  }
  if (!b) return unexpected(b.error());
  if (*b) {
    auto urls = page_urls_of(**b);
    if (!urls) return unexpected(std::move(urls).error());
    urls_b = std::move(*urls);
  }
  // Either side without a raw result gives none, but only after both sides were read, so a read
  // error on either side still comes through.
  if (!*a || !*b) return std::optional<records::CrawlDiff>();
  return std::optional<records::CrawlDiff>(compare_url_sets(urls_a, urls_b));
}

}  // namespace qm::output
