/*
 * Pins the JSON writers for crawl statistics, crawl diffs, search hits and batch summaries to
 * exact text, which fixes both their key order and their null handling. It also checks that
 * read_job accepts a stored job, writes it back in a fixed order, and refuses bad input with exact
 * error texts. Every comparison goes through json::dump, so the expected strings are compact with
 * no spaces.
 */
#include "quivermantle/records/reports.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

using testing::tree;

TEST(Reports, WritersListEveryKeyInOrder) {
  CrawlStatistics stats;
  stats.job_status = "completed";
  stats.total_records = 2;
  stats.status_breakdown = {{"ok", 1}, {"unknown", 1}};
  // The byte count and the megabyte figure are set separately; the writer does not derive one from
  // the other, and it prints the integer-valued double 1 as 1.0.
  stats.total_content_size_bytes = 1048576;
  stats.total_content_size_mb = 1;
  stats.browser_seconds = 2.5;
  // The fields are set in the order the writer prints them: added, removed, common, count_a,
  // count_b.
  CrawlDiff diff{{"b"}, {}, {"a"}, 1, 2};
  struct Case {
    json::OrderedValue value;
    const char* text;
  };
  // A missing statistics or diff is written as null. In a batch result, filepath and error are
  // always written, as null when absent, while history_error appears only when the result has one.
  const Case cases[] = {
      {crawl_statistics_to_json(stats),
       R"({"job_status":"completed","total_records":2,"status_breakdown":{"ok":1,"unknown":1},)"
       R"("total_content_size_bytes":1048576,"total_content_size_mb":1.0,"browser_seconds":2.5})"},
      {crawl_statistics_to_json(CrawlStatistics{}),
       R"({"job_status":"","total_records":0,"status_breakdown":{},"total_content_size_bytes":0,)"
       R"("total_content_size_mb":0.0,"browser_seconds":0.0})"},
      {crawl_statistics_to_json(std::nullopt), "null"},
      {crawl_diff_to_json(diff), R"({"added":["b"],"removed":[],"common":["a"],"count_a":1,"count_b":2})"},
      {crawl_diff_to_json(std::nullopt), "null"},
      {search_hit_to_json(SearchHit{"u", "a \"quoted\"\\ line\nbreak"}),
       R"({"url":"u","snippet":"a \"quoted\"\\ line\nbreak"})"},
      {batch_summary_to_json(BatchSummary{}), R"({"results":[]})"},
      {batch_summary_to_json(
           BatchSummary{{{"a", "output/content/a.html", std::nullopt, std::nullopt},
                         {"b", std::nullopt, "HTTP 500: x", std::nullopt},
                         {"c", "output/content/c.html", std::nullopt, "The history entry could not be written: x"}}}),
       R"({"results":[{"url":"a","filepath":"output/content/a.html","error":null},)"
       R"({"url":"b","filepath":null,"error":"HTTP 500: x"},)"
       R"({"url":"c","filepath":"output/content/c.html","error":null,)"
       R"("history_error":"The history entry could not be written: x"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::dump(c.value), c.text);
  CrawlStatistics infinite;
  // JSON has no infinity, so an infinite browser_seconds must come out as null. Only that key is
  // searched for, since the full text is pinned above.
  infinite.browser_seconds = std::numeric_limits<double>::infinity();
  EXPECT_NE(json::dump(crawl_statistics_to_json(infinite)).find(R"("browser_seconds":null)"), std::string::npos);
}

TEST(Reports, JobsReadAndWriteInStoreOrder) {
  // The input keys are in a shuffled order. The output follows job_to_json's own order: label is
  // written as null when absent, and the payload's keys are sorted, with crawlPurposes before url.
  auto job =
      read_job(tree(R"({"status":"completed","page_count":3,"payload":{"url":"u","crawlPurposes":["search"]},)"
                    R"("output_dir":"d","error":"e","started_at":"2026-01-01 00:00:00","url":"u","job_id":"j"})"));
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(json::dump(job_to_json(*job)),
            R"({"job_id":"j","url":"u","label":null,"payload":{"crawlPurposes":["search"],"url":"u"},)"
            R"("started_at":"2026-01-01 00:00:00","status":"completed","error":"e","output_dir":"d","page_count":3})");
  struct Case {
    const char* input;
    const char* verdict;
  };
  // label may be absent but status and payload must be present, though payload may be null. Errors
  // name the type and then the key, and the array form of a job is refused.
  const Case cases[] = {
      {R"({"job_id":"j","url":"u","label":"L","payload":null,"started_at":"t","status":"pending"})", "ok"},
      {R"({"job_id":"j","url":"u","payload":null,"started_at":"t"})", R"(Job: missing key "status")"},
      {R"({"job_id":"j","url":"u","started_at":"t","status":"s"})", R"(Job: missing key "payload")"},
      {R"({"job_id":"j","job_id":"k","url":"u","payload":1,"started_at":"t","status":"s"})",
       R"(Job: repeated key "job_id")"},
      {R"({"job_id":"j","url":"u","label":3,"payload":1,"started_at":"t","status":"s"})",
       R"(Job: key "label": expected a string, found 3)"},
      {R"(["j","u",null,null,"t","s"])", "Job: expected an object, found an array"},
  };
  for (const auto& c : cases) {
    auto r = read_job(tree(c.input));
    // Folds success and failure into one string, so a single EXPECT_EQ covers both kinds of
    // verdict.
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.verdict) << c.input;
  }
}

}  // namespace
}  // namespace qm::records
