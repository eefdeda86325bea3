/*
 * Describes the program's answer records to the JSON layer and renders them as ordered JSON. Each
 * describe overload builds its json::Record once, as a function-local static, and chains the keys
 * in the order they are written out. The anonymous helpers look that description up by the
 * json::Tag of the record's type, and the *_to_json functions only choose between them. Statistics
 * and diffs come as optionals and render as JSON null when empty; the other records always render
 * as objects.
 */
#include "quivermantle/records/reports.hpp"

namespace qm::records {

namespace {

// The description is found by overload resolution on json::Tag<T>, so a record type with no
// matching describe overload fails to compile here rather than at run time.
template <class T>
json::OrderedValue ordered(const T& record) {
  return describe(json::Tag<T>{}).to_ordered(record);
}

// An empty optional gives OrderedValue(nullptr), so crawl_statistics_to_json(std::nullopt) yields
// null, not an object with zeroed counts.
template <class T>
json::OrderedValue ordered_or_null(const std::optional<T>& record) {
  return record ? ordered(*record) : json::OrderedValue(nullptr);
}

}  // namespace

const json::Record<CrawlStatistics>& describe(json::Tag<CrawlStatistics>) {
  // A function-local static is initialized once, on first call, and C++ makes that first
  // initialization thread-safe; later calls return the same Record.
  static const json::Record<CrawlStatistics> r =
      json::Record<CrawlStatistics>("CrawlStatistics")
          .required("job_status", &CrawlStatistics::job_status)
          .required("total_records", &CrawlStatistics::total_records)
          .required("status_breakdown", &CrawlStatistics::status_breakdown)
          .required("total_content_size_bytes", &CrawlStatistics::total_content_size_bytes)
          .required("total_content_size_mb", &CrawlStatistics::total_content_size_mb)
          .required("browser_seconds", &CrawlStatistics::browser_seconds);
  return r;
}

const json::Record<CrawlDiff>& describe(json::Tag<CrawlDiff>) {
  static const json::Record<CrawlDiff> r = json::Record<CrawlDiff>("CrawlDiff")
                                               .required("added", &CrawlDiff::added)
                                               .required("removed", &CrawlDiff::removed)
                                               .required("common", &CrawlDiff::common)
                                               .required("count_a", &CrawlDiff::count_a)
                                               .required("count_b", &CrawlDiff::count_b);
  return r;
}

const json::Record<SearchHit>& describe(json::Tag<SearchHit>) {
  static const json::Record<SearchHit> r =
      json::Record<SearchHit>("SearchHit").required("url", &SearchHit::url).required("snippet", &SearchHit::snippet);
  return r;
}

const json::Record<Job>& describe(json::Tag<Job>) {
  // "further" is chained after "status", so any further keys come after the six named ones when
  // written.
  static const json::Record<Job> r = json::Record<Job>("Job")
                                         .required("job_id", &Job::job_id)
                                         .required("url", &Job::url)
                                         .nullable("label", &Job::label)
                                         .required("payload", &Job::payload)
                                         .required("started_at", &Job::started_at)
                                         .required("status", &Job::status)
                                         .further(&Job::further);
  return r;
}

const json::Record<BatchItemResult>& describe(json::Tag<BatchItemResult>) {
  // Only "history_error" is chained with optional; "filepath" and "error" use nullable, like Job's
  // "label".
  static const json::Record<BatchItemResult> r = json::Record<BatchItemResult>("BatchItemResult")
                                                     .required("url", &BatchItemResult::url)
                                                     .nullable("filepath", &BatchItemResult::filepath)
                                                     .nullable("error", &BatchItemResult::error)
                                                     .optional("history_error", &BatchItemResult::history_error);
  return r;
}

const json::Record<BatchSummary>& describe(json::Tag<BatchSummary>) {
  static const json::Record<BatchSummary> r =
      json::Record<BatchSummary>("BatchSummary").required("results", &BatchSummary::results);
  return r;
}

// Only the statistics and diff writers take an optional; an empty one answers null.
json::OrderedValue crawl_statistics_to_json(const std::optional<CrawlStatistics>& statistics) {
  return ordered_or_null(statistics);
}
json::OrderedValue crawl_diff_to_json(const std::optional<CrawlDiff>& diff) { return ordered_or_null(diff); }
json::OrderedValue search_hit_to_json(const SearchHit& hit) { return ordered(hit); }
json::OrderedValue job_to_json(const Job& job) { return ordered(job); }
json::OrderedValue batch_summary_to_json(const BatchSummary& summary) { return ordered(summary); }

// Failure comes back as the error text of the Expected, not as an exception.
Expected<Job, std::string> read_job(const json::Tree& value) { return json::read_record<Job>(value); }

}  // namespace qm::records
