#include "quivermantle/output/crawl_analysis.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/records/reports.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using qm::records::CrawlRecord;
using qm::records::CrawlResult;

CrawlRecord record(std::string url, std::optional<std::string> status = std::nullopt,
                   std::optional<std::string> html = std::nullopt, std::optional<std::string> markdown = std::nullopt) {
  CrawlRecord r;
  r.url = std::move(url);
  r.status = std::move(status);
  r.html = std::move(html);
  r.markdown = std::move(markdown);
  return r;
}

TEST(CrawlStatistics, CountsStatusesBytesAndRoundsMegabytes) {
  CrawlResult result;
  result.status = "completed";
  result.records = {record("a", "completed", std::string(1048576, 'h'), std::nullopt),
                    record("b", "completed", std::nullopt, std::string(524288, 'm')),
                    record("c", std::nullopt, "\xc3\xa9", std::nullopt)};
  auto stats = qm::statistics_of(result);
  EXPECT_EQ(stats.total_records, 3u);
  EXPECT_EQ(stats.status_breakdown, (std::map<std::string, std::uint64_t>{{"completed", 2}, {"unknown", 1}}));
  EXPECT_EQ(stats.total_content_size_bytes, 1572866u);
  EXPECT_EQ(stats.total_content_size_mb, 1.5);
  EXPECT_EQ(qm::json::dump(qm::records::crawl_statistics_to_json(stats)),
            R"({"job_status":"completed","total_records":3,"status_breakdown":{"completed":2,"unknown":1},)"
            R"("total_content_size_bytes":1572866,"total_content_size_mb":1.5,"browser_seconds":0.0})");

  const std::pair<std::size_t, double> sizes[] = {{5243, 0.01}, {5242, 0.0}, {0, 0.0}, {1048576 * 3 / 2, 1.5}};
  for (auto [bytes, mb] : sizes) {
    CrawlResult one;
    one.records = {record("x", std::nullopt, std::string(bytes, 'x'))};
    one.browser_seconds_used = 2.25;
    auto s = qm::statistics_of(one);
    EXPECT_EQ(s.total_content_size_mb, mb) << bytes;
    EXPECT_EQ(s.browser_seconds, 2.25);
  }
}

TEST(CrawlSearch, HitsAndSnippetWindows) {
  const std::string eighty(80, 'a');
  const std::string long_tail(100, 'z');
  std::string dotted_i;  // each İ lower-cases to two characters
  for (int i = 0; i < 200; ++i) dotted_i += "\xc4\xb0";
  struct Case {
    const char* name;
    CrawlRecord record;
    std::string query;
    std::optional<std::string> snippet;  // none: no hit
  };
  const Case cases[] = {
      {"case-insensitive text", record("u1", std::nullopt, std::nullopt, "The PRICE is right"), "Price",
       "The PRICE is right"},
      {"matched by URL only", record("https://shop/price", std::nullopt, std::nullopt, "nothing"), "Price", ""},
      {"no match", record("u", std::nullopt, "<b>x</b>"), "price", std::nullopt},
      {"markdown before html", record("u", std::nullopt, "price", "none"), "price", std::nullopt},
      {"html when no markdown", record("u", std::nullopt, "a price"), "price", "a price"},
      {"exactly 80 before", record("u", std::nullopt, std::nullopt, eighty + "Q" + long_tail), "q",
       eighty + "Q" + std::string(80, 'z') + "..."},
      {"81 before", record("u", std::nullopt, std::nullopt, "b" + eighty + "Q"), "q", "..." + eighty + "Q"},
      {"line feeds become blanks, ends trimmed", record("u", std::nullopt, std::nullopt, "\n first\nQ\nlast \n"), "q",
       "first Q last"},
      {"first occurrence", record("u", std::nullopt, std::nullopt, "Q one " + long_tail + " Q two"), "q",
       "Q one " + std::string(75, 'z') + "..."},
      {"empty query, empty text", record("u"), "", ""},
      {"empty query, long text", record("u", std::nullopt, std::nullopt, std::string(90, 'k')), "",
       std::string(80, 'k') + "..."},
      {"lower-casing lengthens the text", record("u", std::nullopt, std::nullopt, dotted_i + "Q"), "q", "..."},
  };
  for (const auto& c : cases) {
    CrawlResult result;
    result.records = {c.record};
    auto hits = qm::search_in(result, c.query);
    if (!c.snippet) {
      EXPECT_TRUE(hits.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(hits.size(), 1u) << c.name;
    EXPECT_EQ(hits[0].url, c.record.url) << c.name;
    EXPECT_EQ(hits[0].snippet, *c.snippet) << c.name;
  }
}

TEST(CrawlCompare, SortedSetsOfUrls) {
  CrawlResult a, b;
  a.records = {record("https://x/b"), record("https://x/a"), record("https://x/a"), record("https://x/c")};
  b.records = {record("https://x/d"), record("https://x/a"), record("https://x/B")};
  auto diff = qm::compare_results(a, b);
  EXPECT_EQ(diff.added, (std::vector<std::string>{"https://x/B", "https://x/d"}));
  EXPECT_EQ(diff.removed, (std::vector<std::string>{"https://x/b", "https://x/c"}));
  EXPECT_EQ(diff.common, (std::vector<std::string>{"https://x/a"}));
  EXPECT_EQ(diff.count_a, 3u);
  EXPECT_EQ(diff.count_b, 3u);

  auto same = qm::compare_results(a, a);
  EXPECT_TRUE(same.added.empty() && same.removed.empty());
  EXPECT_EQ(same.common.size(), 3u);
}

TEST(CrawlAnalysis, MissingAndUnreadableRawResults) {
  qm::test::TempWorkDir work;
  std::filesystem::create_directories("output");
  qm::fs::write_file_atomic("output/good.json", R"({"status":"completed","records":[{"url":"u"}]})").value();
  qm::fs::write_file_atomic("output/bad.json", "{").value();

  EXPECT_FALSE(qm::crawl_stats("none").value().has_value());
  EXPECT_TRUE(qm::search_crawl("none", "x").value().empty());
  EXPECT_FALSE(qm::compare_crawls("none", "good").value().has_value());
  EXPECT_EQ(qm::crawl_stats("good").value()->total_records, 1u);
  // The first crawl's error comes first; a missing first one still lets the second one's error through.
  EXPECT_FALSE(qm::compare_crawls("bad", "none"));
  EXPECT_FALSE(qm::compare_crawls("none", "bad"));
  EXPECT_FALSE(qm::crawl_stats("bad"));
  EXPECT_FALSE(qm::search_crawl("bad", ""));
}

}  // namespace
