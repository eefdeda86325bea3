// Crawler result files (JSON and CSV) and the crawler log.

#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/output/history_log.hpp"
#include "src/commands/crawlers/result_files.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace qm::app::crawlers;
using qm::json::Value;
using qm::records::OutputFormat;

// Parses literal fixture JSON and unwraps the result, so every case below starts from a ready
// Value.
Value parse(const char* text) { return qm::json::parse(text).value(); }

TEST(CrawlerCsv, CellsAreQuotedOnlyWhereNeeded) {
  struct Case {
    const char* data;
    const char* csv;
  };
  // The header is the sorted union of keys across all objects, so b, a and c become "a,b,c". Null
  // and missing members both give empty cells. A cell is quoted when it holds a comma, LF, CR or
  // quote, and inner quotes are doubled; a leading space alone is not quoted. Nested arrays and
  // objects are written as compact JSON and then quoted. A non-object element such as 7 gives a
  // row of empty cells; [3] gives an empty header plus one empty row; [] gives no text at all.
  const Case cases[] = {
      {R"([{"b":1,"a":"x"},{"c":null,"a":"y"}])", "a,b,c\nx,1,\ny,,\n"},
      {R"([{"t":"a,b"},{"t":"line\nfeed"},{"t":"cr\r"},{"t":"say \"hi\""},{"t":" lead"}])",
       "t\n\"a,b\"\n\"line\nfeed\"\n\"cr\r\"\n\"say \"\"hi\"\"\"\n lead\n"},
      {R"([{"l":["p","q"],"o":{"k":true},"f":4.5,"b":false}])",
       "b,f,l,o\nfalse,4.5,\"[\"\"p\"\",\"\"q\"\"]\",\"{\"\"k\"\":true}\"\n"},
      {R"([{"a":1},7,{"b":2}])", "a,b\n1,\n,\n,2\n"},
      {R"([3])", "\n\n"},
      {R"([])", ""},
  };
  for (const auto& c : cases) {
    auto text = csv_text(parse(c.data));
    ASSERT_TRUE(text) << c.data;
    EXPECT_EQ(*text, c.csv) << c.data;
  }
  // Only a top-level array can be converted; an object is refused with this exact text.
  auto object = csv_text(parse(R"({"a":1})"));
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "Expected JSON array for CSV conversion");
}

TEST(CrawlerResultFiles, SavesJsonOrCsvUnderTheCrawlersFolder) {
  qm::test::TempWorkDir work;
  // The path is the crawler id folder under output/crawlers, and the file name is the id plus an
  // 8-digit date and 6-digit time. JSON is written with two-space indent and sorted keys, so "a"
  // comes before "b" even though the input lists "b" first.
  auto json_path = save_crawler_output("amazon_search", parse(R"([{"b":1,"a":"x"}])"), OutputFormat::Json);
  ASSERT_TRUE(json_path) << json_path.error();
  EXPECT_TRUE(
      std::regex_match(*json_path, std::regex(R"(output/crawlers/amazon_search/amazon_search_\d{8}_\d{6}\.json)")))
      << *json_path;
  EXPECT_EQ(qm::fs::read_file(*json_path).value(), "[\n  {\n    \"a\": \"x\",\n    \"b\": 1\n  }\n]");

  // An empty array is written as the compact "[]", not as a pretty block.
  auto empty_json = save_crawler_output("walmart_search", Value::array(), OutputFormat::Json);
  ASSERT_TRUE(empty_json);
  EXPECT_EQ(qm::fs::read_file(*empty_json).value(), "[]");

  // An empty array saved as CSV makes a zero-byte file, because csv_text of [] is "".
  auto empty_csv = save_crawler_output("walmart_search", Value::array(), OutputFormat::Csv);
  ASSERT_TRUE(empty_csv);
  EXPECT_TRUE(
      std::regex_match(*empty_csv, std::regex(R"(output/crawlers/walmart_search/walmart_search_\d{8}_\d{6}\.csv)")));
  EXPECT_EQ(stdfs::file_size(*empty_csv), 0u);

  // A second save for the same crawler gets its own path, and the earlier file is kept.
  auto again = save_crawler_output("amazon_search", parse("[2]"), OutputFormat::Json);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *json_path);
  EXPECT_EQ(qm::fs::read_file(*again).value(), "[\n  2\n]");
  EXPECT_TRUE(stdfs::exists(*json_path));

  stdfs::remove_all("output");
  // The crawler folder exists but stays empty, so the folder is made before conversion and a
  // failed conversion writes no file.
  auto refused = save_crawler_output("amazon_search", parse(R"({"a":1})"), OutputFormat::Csv);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Expected JSON array for CSV conversion");
  EXPECT_TRUE(stdfs::is_directory("output/crawlers/amazon_search"));
  EXPECT_TRUE(stdfs::is_empty("output/crawlers/amazon_search"));

  // A file where the folder should be.
  stdfs::remove_all("output");
  stdfs::create_directories("output");
  // A plain file at output/crawlers makes directory creation fail, and the error carries this
  // prefix.
  qm::fs::write_file_atomic("output/crawlers", "x").value();
  auto blocked = save_crawler_output("amazon_search", Value::array(), OutputFormat::Json);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create output directory: ")) << blocked.error();
}

TEST(CrawlerLog, AppendsToWhatTheLogHolds) {
  qm::test::TempWorkDir work;
  const std::string log(qm::output::kCrawlerLog.path);
  // The query is stored under "url" exactly as given, with its surrounding spaces kept.
  ASSERT_TRUE(append_crawler_log("amazon_search", " usb hub ", "output/crawlers/amazon_search/a.json", 3));
  auto list = qm::json::parse(qm::fs::read_file(log).value()).value();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["url"], " usb hub ");
  EXPECT_EQ(list[0]["filepath"], "output/crawlers/amazon_search/a.json");
  EXPECT_EQ(list[0]["item_count"], 3);
  EXPECT_EQ(list[0]["crawler_id"], "amazon_search");
  EXPECT_TRUE(
      std::regex_match(list[0]["timestamp"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // crawler_id is the first key written, so log entries do not follow the sorted key order of
  // result files.
  EXPECT_TRUE(qm::fs::read_file(log).value().starts_with("[\n  {\n    \"crawler_id\": \"amazon_search\",\n"));

  struct Case {
    const char* before;
    std::size_t entries;
  };
  // Empty text, a non-array, truncated JSON and a BOM-prefixed array all leave only the new entry.
  // A readable array keeps its two items and gains a third.
  const Case cases[] = {{"", 1},
                        {R"({"a":1})", 1},
                        {"[1, 2", 1},
                        {"\xEF\xBB\xBF[]", 1},
                        {R"(["x","y"])", 3},
                        {"[\n  \"x\",\n  \"y\"\n]", 3}};
  for (const auto& c : cases) {
    qm::fs::write_file_atomic(log, c.before).value();
    ASSERT_TRUE(append_crawler_log("walmart_search", "q", "p", 0)) << c.before;
    auto after = qm::json::parse(qm::fs::read_file(log).value()).value();
    ASSERT_EQ(after.size(), c.entries) << c.before;
    EXPECT_EQ(after.back()["crawler_id"], "walmart_search");
    // The whole log is rewritten in pretty form, even when it held compact text before.
    EXPECT_EQ(qm::fs::read_file(log).value(), qm::json::dump(after, qm::json::Style::Pretty)) << c.before;
    if (c.entries == 3) {
      EXPECT_EQ(after[0], "x");
    }
  }

  // A log that cannot be read is left alone.
  stdfs::remove(log);
  // A directory at the log path makes the read fail; the append then stops and leaves the
  // directory in place.
  stdfs::create_directory(log);
  auto unreadable = append_crawler_log("amazon_search", "q", "p", 1);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Failed to read crawler log: ")) << unreadable.error();
  EXPECT_TRUE(stdfs::is_directory(log));
}

TEST(CrawlerLog, ConcurrentAppendsKeepEveryEntry) {
  qm::test::TempWorkDir work;
  std::vector<std::thread> threads;
  // Each of the 16 threads logs a distinct query, so 16 distinct "url" values show that no append
  // overwrote another.
  for (std::uint64_t i = 0; i < 16; ++i) {
    threads.emplace_back([i] { (void)append_crawler_log("amazon_search", "q" + std::to_string(i), "p", i); });
  }
  for (auto& t : threads) t.join();
  auto list = qm::json::parse(qm::fs::read_file(std::string(qm::output::kCrawlerLog.path)).value()).value();
  ASSERT_EQ(list.size(), 16u);
  std::set<std::string> queries;
  for (const auto& entry : list) queries.insert(entry["url"].get<std::string>());
  EXPECT_EQ(queries.size(), 16u);
}

}  // namespace
