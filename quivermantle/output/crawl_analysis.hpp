#pragma once

// Questions about stored crawls: statistics of one crawl, a text search over its pages, and the
// comparison of two crawls' page URLs. Each analysis is one visitor of a result's records, fed by either
// reader: the fast walk of the job's raw result (the file mapped and walked once, crawl_folder_scan), or
// the record reader where that walk cannot vouch for the text. Both give the visitor the same records, so
// the answers are the same either way.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/output/crawl_folder_scan.hpp"
#include "quivermantle/output/text_search.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/crawl_view.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::output {

// The analyses: each is given every record in order, then answers from the result's own view.
class StatisticsVisitor {
 public:
  void record(const records::RecordView& record);
  records::CrawlStatistics answer(const records::ResultView& result);

 private:
  records::CrawlStatistics stats_;
};

class SearchVisitor {
 public:
  explicit SearchVisitor(std::string_view query) : query_(query) {}
  void record(const records::RecordView& record);
  std::vector<records::SearchHit> answer(const records::ResultView&) { return std::move(hits_); }

 private:
  TextQuery query_;
  std::string text_;  // the page text last matched
  std::vector<records::SearchHit> hits_;
};

// The distinct page URLs of a crawl.
class PageUrlsVisitor {
 public:
  void record(const records::RecordView& record) { urls_.insert(record.url.text()); }
  std::set<std::string> answer(const records::ResultView&) { return std::move(urls_); }

 private:
  std::set<std::string> urls_;
};

template <class Visitor>
using AnswerOf = decltype(std::declval<Visitor&>().answer(std::declval<const records::ResultView&>()));

// `visitor` fed by the fast walk of a raw result's text (`capacity` bytes readable from its start, room for
// the parser's padding); none when the walk cannot vouch for the text.
template <class Visitor>
std::optional<AnswerOf<Visitor>> visit_fast(std::string_view text, std::size_t capacity, Visitor visitor) {
  records::ResultView head;
  if (!scan::scan_crawl_result(
          text, capacity, [&](const records::RecordView& record) { visitor.record(record); }, head))
    return std::nullopt;
  return visitor.answer(head);
}

// `visitor` fed by the record reader's result.
template <class Visitor>
AnswerOf<Visitor> visit_result(const records::CrawlResult& result, Visitor visitor) {
  for (const auto& record : result.records) visitor.record(records::view_of(record));
  return visitor.answer(records::view_of(result));
}

// A job's raw result found and opened: the part of an analysis that sees the job store and the folders,
// done in the command's turn; the rest reads only the opened file (which a later deletion does not take
// away). None when the job has no raw result.
struct CrawlSource {
  std::filesystem::path path;
  fs::OpenFile file;
};
api::ApiResult<std::optional<CrawlSource>> open_crawl_result(const std::string& job_id);

// The source's file (mapped) given to `visitor`: the fast way, else through the record reader, whose errors
// are the analysis's.
template <class Visitor>
api::ApiResult<AnswerOf<Visitor>> visit_source(const CrawlSource& source, const Visitor& visitor) {
  auto file = fs::LoadedFile::map(source.file);
  if (!file) return unexpected(api::ApiError::io(std::move(file).error()));
  if (auto answer = visit_fast(file->text(), file->capacity(), visitor)) return std::move(*answer);
  auto result = parse_crawl_result_text(file->text());
  if (!result) return unexpected(std::move(result).error());
  return visit_result(*result, visitor);
}

api::ApiResult<records::CrawlStatistics> statistics_of(const CrawlSource& source);
api::ApiResult<std::vector<records::SearchHit>> search_in(const CrawlSource& source, std::string_view query);
// The distinct page URLs of a crawl.
api::ApiResult<std::set<std::string>> page_urls_of(const CrawlSource& source);
// The first job's errors are reported before the second's; none when either has no raw result.
api::ApiResult<std::optional<records::CrawlDiff>> compare_sources(const api::ApiResult<std::optional<CrawlSource>>& a,
                                                                  const api::ApiResult<std::optional<CrawlSource>>& b);
records::CrawlDiff compare_url_sets(const std::set<std::string>& a, const std::set<std::string>& b);

}  // namespace qm::output
