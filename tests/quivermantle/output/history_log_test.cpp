/*
 * Tests the per-kind history logs, each a JSON array that appenders extend and read_history lists.
 * The tests cover: the pretty, key-sorted form appends write; lists that never shrink and appends
 * never lost under concurrency; refusal to append to anything but an array; reading and mending
 * logs torn by a killed writer. Each test runs in a fresh TempWorkDir, and the relative
 * "output/..." paths resolve inside it, as the lock test's absolute-path case shows. Some tests
 * capture stderr to prove that readers print no parse warning while writes are in progress.
 */
#include "quivermantle/output/history_reader.hpp"
#include "quivermantle/output/history_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/kept_buffers.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/json/pretty_scan.hpp"
#include "platform/runtime/file_writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/heavy_user.hpp"
#include "tests/support/log_append.hpp"
#include "tests/support/work_dir.hpp"

namespace fs = std::filesystem;
using qm::json::Value;

namespace {

// Reads a whole file, unwrapping the result; used to compare logs byte for byte.
std::string read(const fs::path& p) { return qm::fs::read_file(p).value(); }
// Creates the parent folders first, so a test can place a log in a folder no append has made yet.
void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  qm::fs::write_file_atomic(p, text).value();
}
Value parse(const std::string& text) { return qm::json::parse(text).value(); }

// The logs that start-up mends in these tests.
constexpr qm::output::HistoryLog kMendedLogs[] = {qm::output::kContentLog, qm::output::kMarkdownLog,
                                                  qm::output::kLinksLog};

// Gives every test its own working directory, so logs from one test never reach another.
class HistoryLogTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
};

// The regex fixes the exact text of a first append. It is a one-element array indented by two
// spaces, with keys in sorted order (filepath, timestamp, url) and a "YYYY-MM-DD HH:MM:SS"
// timestamp. regex_match must cover the whole file, so trailing text would fail it.
TEST_F(HistoryLogTest, FirstAppendCreatesAnArrayOfOneSortedEntry) {
  (void)qm::test::append_entry(qm::output::kContentLog, "https://a.b/", "output/content/a.b__20250101_120000.html");
  std::string text = read("output/content/content_log.json");
  std::regex shape(
      "\\[\n  \\{\n    \"filepath\": \"output/content/a.b__20250101_120000.html\",\n"
      "    \"timestamp\": \"\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}\",\n"
      "    \"url\": \"https://a.b/\"\n  \\}\n\\]");
  EXPECT_TRUE(std::regex_match(text, shape)) << text;

  // The snapshot log's folder is "snapshots"; its list names the kind "snapshot".
  (void)qm::test::append_entry(qm::output::kSnapshotLog, "https://a.b", "output/snapshots/a.b_x.png");
  // The second argument to read_history becomes each listed entry's entry_type, independent of the
  // folder name.
  auto listed = qm::output::read_history("output/snapshots/snapshots_log.json", "snapshot");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].entry_type, "snapshot");
  EXPECT_EQ(listed[0].filepath, "output/snapshots/a.b_x.png");
}

// 50 appends run as coroutines on four threads while this thread lists the log in a loop. If a
// reader caught a half-written file, it would either warn on stderr or see fewer entries than on
// the previous pass.
TEST_F(HistoryLogTest, ConcurrentAppendsLoseNothingAndReadersNeverSeeHalfALog) {
  constexpr int kAppends = 50;
  qm::rt::Runtime runtime(4);
  std::atomic<int> done = 0;
  for (int i = 0; i < kAppends; ++i) {
    qm::rt::spawn(
        runtime.executor(),
        [](int n, std::atomic<int>& finished) -> asio::awaitable<void> {
          (void)qm::test::append_entry(qm::output::kContentLog, "https://a.b/" + std::to_string(n),
                                       "output/content/f" + std::to_string(n));
          ++finished;
          co_return;
        }(i, done),
        [](const std::string&) {});
  }
  testing::internal::CaptureStderr();
  std::size_t last_seen = 0;
  // Polls until every coroutine has counted itself. Each pass must list at least as many entries
  // as the one before.
  while (done.load() < kAppends) {
    auto entries = qm::output::read_history("output/content/content_log.json", "content");
    EXPECT_GE(entries.size(), last_seen);
    last_seen = entries.size();
  }
  // Shutting the runtime down before the final read ensures no worker thread is still touching the
  // log.
  runtime.shutdown();
  auto entries = qm::output::read_history("output/content/content_log.json", "content");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kAppends));
  std::set<std::string> urls;
  for (const auto& e : entries) urls.insert(e.url);
  // Distinct URLs prove that no append overwrote another: 50 entries with 50 different URLs.
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kAppends));
}

// Each bad text fails as an array for its own reason: an object, empty text, trailing text, a cut
// array, a leading byte-order mark, or a bare string. Each must list empty with exactly one
// warning line. Appends must then refuse with NotArray and leave the bytes untouched.
TEST_F(HistoryLogTest, ALogThatIsNotAnArrayIsListedEmptyWithAWarningAndLeftAsItIs) {
  const std::vector<std::string> bad = {"{}", "", "[1] x", "[1,", "\xEF\xBB\xBF[]", "\"text\""};
  for (const auto& text : bad) {
    write("output/pdfs/pdf_log.json", text);
    testing::internal::CaptureStderr();
    auto listed = qm::output::read_history("output/pdfs/pdf_log.json", "pdf");
    std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(listed.empty());
    // rfind with position 0 only matches at the start, so this checks that the warning begins with
    // the expected prefix.
    EXPECT_EQ(warning.rfind("Warning: Failed to parse pdf history at output/pdfs/pdf_log.json: ", 0), 0u) << warning;
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << warning;

    auto appended =
        qm::test::append_entry_with_payload(qm::output::kPdfLog, "https://a.b", "output/pdfs/a.pdf", std::nullopt);
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().step, qm::output::AppendFailure::Step::NotArray);
    (void)qm::test::append_entry(qm::output::kPdfLog, "https://a.b", "output/pdfs/a.pdf");
    EXPECT_EQ(read("output/pdfs/pdf_log.json"), text);
  }
}

// A missing file, text that is not UTF-8, and a folder in the log's place all list empty without
// any warning. Only the non-array case above warns.
TEST_F(HistoryLogTest, UnreadableOrMissingLogsListEmptyWithoutAWarning) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(qm::output::read_history("output/json/json_log.json", "json").empty());
  write("output/screenshots/screenshot_log.json", "[\"\xFF\"]");  // not UTF-8
  EXPECT_TRUE(qm::output::read_history("output/screenshots/screenshot_log.json", "screenshot").empty());
  fs::create_directories("output/links/links_log.json");  // a folder in its place
  EXPECT_TRUE(qm::output::read_history("output/links/links_log.json", "links").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto appended = qm::test::append_entry_with_payload(qm::output::kScreenshotLog, "https://a.b",
                                                      "output/screenshots/a.png", std::nullopt);
  ASSERT_FALSE(appended);
  // An append to the non-UTF-8 log fails at the Read step rather than NotArray, and the file is
  // kept as it was.
  EXPECT_EQ(appended.error().step, qm::output::AppendFailure::Step::Read);
  EXPECT_EQ(read("output/screenshots/screenshot_log.json"), "[\"\xFF\"]");
}

// Every array element becomes an entry, whatever its shape. Non-objects and fields that are not
// strings give url "" , timestamp "" and a null filepath. Keys match case-sensitively, other keys
// are dropped, and the last of duplicate keys wins. The six elements therefore give six entries.
TEST_F(HistoryLogTest, ElementsAreListedByTheirStringKeysOnly) {
  write("output/crawlers/crawler_log.json", R"([
    1, "s", {"url": 5, "filepath": ["x"], "timestamp": null},
    {"filepath": null, "url": "u"},
    {"crawler_id": "amazon_search", "filepath": "output/crawlers/amazon_search/a.json", "item_count": 3,
     "timestamp": "2025-05-01 14:15:00", "url": "usb hub"},
    {"URL": "case counts", "url": "last", "url": "wins"}
  ])");
  auto listed = qm::output::read_history("output/crawlers/crawler_log.json", "crawler");
  ASSERT_EQ(listed.size(), 6u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(listed[i].url, "");
    EXPECT_EQ(listed[i].filepath, std::nullopt);
    EXPECT_EQ(listed[i].timestamp, "");
  }
  EXPECT_EQ(listed[3].url, "u");
  EXPECT_EQ(listed[3].filepath, std::nullopt);
  EXPECT_EQ(listed[3].timestamp, "");
  // to_ordered writes an entry with keys in a fixed order (entry_type, url, filepath, timestamp)
  // rather than sorted. An absent filepath is written as null.
  EXPECT_EQ(qm::json::dump(describe(qm::json::Tag<qm::output::HistoryEntry>{}).to_ordered(listed[4])),
            R"({"entry_type":"crawler","url":"usb hub","filepath":"output/crawlers/amazon_search/a.json",)"
            R"("timestamp":"2025-05-01 14:15:00"})");
  EXPECT_EQ(qm::json::dump(describe(qm::json::Tag<qm::output::HistoryEntry>{}).to_ordered(listed[3])),
            R"({"entry_type":"crawler","url":"u","filepath":null,"timestamp":""})");
  EXPECT_EQ(listed[5].url, "wins");
}

// A log in the appenders' own form is listed from its text as it stands, one in any other form through
// the JSON reader; both give the list that writing its entries as records gives.
TEST_F(HistoryLogTest, EveryFormOfALogListsTheEntriesAsTheirRecordWritesThem) {
  const char* logs[] = {
      "[]",
      R"([{"filepath":"f","timestamp":"t","url":"u"},{"url":"caf\u00e9 \"q\"\n\u0001"},1,"s",[{"url":"x"}],)"
      R"({"filepath":null,"timestamp":false,"url":5},{"payload":{"url":"p"},"filepath":"","timestamp":"t","url":""},)"
      R"({"crawler_id":"a","filepath":"x","item_count":3,"timestamp":"2025-05-01 14:15:00","url":"usb hub"}])",
  };
  // The record description is used to rebuild, from read_history's entries, the list
  // history_json_of should produce.
  const auto& record = describe(qm::json::Tag<qm::output::HistoryEntry>{});
  for (const char* log : logs) {
    const Value value = parse(log);
    std::vector<std::string> lists;
    // The same parsed log is written in pretty form, which takes the text-scan path, and in
    // compact form, which goes through the JSON reader. Both must equal the rebuilt list and each
    // other.
    for (const auto style : {qm::json::Style::Pretty, qm::json::Style::Compact}) {
      write(qm::output::kCrawlerLog.path, qm::json::dump(value, style));
      lists.push_back(qm::output::history_json_of(qm::output::read_log_text(qm::output::kCrawlerLog)).value());
      qm::json::OrderedValue entries = qm::json::OrderedValue::array();
      for (const auto& entry : qm::output::read_history(qm::output::kCrawlerLog))
        entries.push_back(record.to_ordered(entry));
      EXPECT_EQ(lists.back(), qm::json::dump(entries)) << log;
    }
    EXPECT_EQ(lists[0], lists[1]) << log;
  }
}

// A heavy user's log listed twice, then a smaller one, each answer handed back as the server hands it
// back: each list is whole and only its own, in memory the one before it used.
TEST_F(HistoryLogTest, ListsInReusedMemoryAreEachTheirOwnLog) {
  // Builds the expected listing of a generated log of count page entries, with content as
  // entry_type and the generated url, filepath and timestamp.
  auto expected = [](std::size_t count) {
    qm::json::OrderedValue list = qm::json::OrderedValue::array();
    for (const auto& entry : qm::test::heavy_log_entries(qm::test::LogKind::Page, count)) {
      qm::json::OrderedValue listed = qm::json::OrderedValue::object();
      listed["entry_type"] = "content";
      listed["url"] = entry["url"].get<std::string>();
      listed["filepath"] = entry["filepath"].get<std::string>();
      listed["timestamp"] = entry["timestamp"].get<std::string>();
      list.push_back(std::move(listed));
    }
    return qm::json::dump(list);
  };
  const std::string heavy = expected(100000);
  const std::string smaller = expected(2000);
  // The heavy log is written once and listed twice, then overwritten by a smaller one. Each
  // listing's buffer is handed back, so the next listing may reuse it; leftover bytes from a
  // larger list would break the equality.
  for (const std::string* list : {&heavy, &heavy, &smaller}) {
    const std::size_t count = list == &heavy ? 100000 : 2000;
    if (list != &heavy || !fs::exists(qm::output::kContentLog.path))
      qm::test::write_heavy_log(qm::output::kContentLog.path, qm::test::LogKind::Page, count);
    std::string listed = qm::output::history_json_of(qm::output::read_log_text(qm::output::kContentLog)).value();
    // Comparing with EXPECT_TRUE means a failure reports only the count and byte size instead of
    // printing megabyte-long lists.
    EXPECT_TRUE(listed == *list) << count << " entries: " << listed.size() << " bytes";
    qm::give_back_text_buffer(std::move(listed));
  }
}

// An append rewrites the log with every old element kept, including a loose string and a number
// near the double range. Object keys are sorted at every depth, as the text-position checks show.
TEST_F(HistoryLogTest, AppendKeepsEveryOldElementAndSortsItsKeys) {
  write("output/scrape/scrape_log.json", R"([{"url":"old","zeta":{"b":1,"a":2},"filepath":"f"},"loose",[1.5e300]])");
  (void)qm::test::append_entry(qm::output::kScrapeLog, "https://new", "output/scrape/n.json");
  Value list = parse(read("output/scrape/scrape_log.json"));
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], parse(R"({"filepath":"f","url":"old","zeta":{"a":2,"b":1}})"));
  EXPECT_EQ(list[1], "loose");
  EXPECT_EQ(list[2], parse("[1.5e300]"));
  EXPECT_EQ(list[3]["url"], "https://new");
  std::string text = read("output/scrape/scrape_log.json");
  EXPECT_LT(text.find("\"filepath\": \"f\""), text.find("\"url\": \"old\""));
  EXPECT_LT(text.find("\"a\": 2"), text.find("\"b\": 1"));
}

// Whatever form a log is in, an append leaves what reading it, adding the entry and writing it whole gives.
TEST_F(HistoryLogTest, AnAppendWritesWhatARewriteWrites) {
  // The odd log mixes non-objects, nested values, escapes and a control character. It is used in
  // pretty form, compact form, with unsorted keys, with a final newline and with surrounding
  // spaces.
  const std::string odd = R"([1, "s", null, {"zeta": {"b": [1.5, -2, {}]}, "url": "caf\u00e9 \"q\"\n\u0001"}, [[]]])";
  const std::string logs[] = {
      "[]",
      qm::json::dump(parse(odd), qm::json::Style::Pretty),             // the appenders' own form
      odd,                                                             // compact
      "[\n  {\n    \"url\": \"u\",\n    \"filepath\": \"f\"\n  }\n]",  // keys out of order
      "[\n  1\n]\n",                                                   // a final line break
      " [ ] ",
  };
  for (const auto& before : logs) {
    write("output/json/json_log.json", before);
    (void)qm::test::append_entry(qm::output::kJsonLog, "https://new", "output/json/n.json");
    const std::string after = read("output/json/json_log.json");
    Value expected = parse(before);
    const Value written = parse(after);
    ASSERT_EQ(written.size(), expected.size() + 1) << before;
    EXPECT_EQ(written.back()["url"], "https://new");
    // The appended element is taken from the output itself, so its generated timestamp matches.
    // The file must then equal a pretty dump of the old array plus that element.
    expected.push_back(written.back());
    EXPECT_EQ(after, qm::json::dump(expected, qm::json::Style::Pretty)) << before;
  }
}

// A PDF entry keeps its payload under "payload", after "filepath" and with its own keys sorted. A
// screenshot appended with no payload still gets the key, holding null.
TEST_F(HistoryLogTest, PdfAndScreenshotEntriesCarryThePayload) {
  Value payload = parse(R"({"html":"<h1>Hi</h1>","pdfOptions":{"landscape":true,"format":"a4"}})");
  ASSERT_TRUE(
      qm::test::append_entry_with_payload(qm::output::kPdfLog, "html-input", "output/pdfs/html-input_x.pdf", payload));
  ASSERT_TRUE(qm::test::append_entry_with_payload(qm::output::kScreenshotLog, "https://a.b", "output/screenshots/a.png",
                                                  std::nullopt));
  Value pdf = parse(read("output/pdfs/pdf_log.json"));
  ASSERT_EQ(pdf.size(), 1u);
  EXPECT_EQ(pdf[0]["url"], "html-input");
  EXPECT_EQ(pdf[0]["payload"], payload);
  std::string pdf_text = read("output/pdfs/pdf_log.json");
  EXPECT_LT(pdf_text.find("\"filepath\""), pdf_text.find("\"payload\""));
  EXPECT_LT(pdf_text.find("\"format\""), pdf_text.find("\"landscape\""));
  Value shot = parse(read("output/screenshots/screenshot_log.json"));
  EXPECT_TRUE(shot[0]["payload"].is_null());
  EXPECT_EQ(qm::output::read_history("output/pdfs/pdf_log.json", "pdf")[0].url, "html-input");
}

// The lock is found by the file a path names, not by its spelling. A joined path, one with "." ,
// ".." and a doubled slash, and an absolute path under the work folder all return the same mutex;
// another log gets a different one.
TEST_F(HistoryLogTest, OneLockPerLogFileHoweverItsPathIsWritten) {
  fs::create_directories("output/content");
  std::mutex& lock = qm::output::history_log_lock("output/content/content_log.json");
  EXPECT_EQ(&lock, &qm::output::history_log_lock(fs::path("output") / "content" / "content_log.json"));
  EXPECT_EQ(&lock, &qm::output::history_log_lock("./output/pdfs/../content//content_log.json"));
  EXPECT_EQ(&lock, &qm::output::history_log_lock(work.path() / "output/content/content_log.json"));
  EXPECT_NE(&lock, &qm::output::history_log_lock("output/pdfs/pdf_log.json"));
}

// A process killed while it rewrites a large log leaves the old or the new whole log.
TEST_F(HistoryLogTest, KilledAppenderLeavesAWholeLog) {
  // Builds a 40000-element compact log so that rewriting it takes long enough for a kill at 150,
  // 220, 290 or 360 ms to land mid-write.
  std::string big = "[";
  const int kOld = 40000;
  for (int i = 0; i < kOld; ++i) {
    big += (i ? "," : "") + std::string(R"({"filepath":"output/content/page_)") + std::to_string(i) +
           R"(.html","timestamp":"2025-01-01 00:00:00","url":"https://example.com/)" + std::to_string(i) + "\"}";
  }
  big += "]";
  write("output/content/content_log.json", big);
  for (int round = 0; round < 4; ++round) {
    std::size_t before = parse(read("output/content/content_log.json")).size();
    ASSERT_TRUE(qm::test::kill_child_after(
        [] { (void)qm::test::append_entry(qm::output::kContentLog, "https://child", "output/content/child.html"); },
        std::chrono::microseconds(150000 + round * 70000)));
    testing::internal::CaptureStderr();
    // After each kill the log must parse without a warning, keep at least its earlier count, and
    // keep its first element intact.
    auto listed = qm::output::read_history("output/content/content_log.json", "content");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_GE(listed.size(), before);
    EXPECT_EQ(listed.front().url, "https://example.com/0");
  }
}

// A log whose last append was cut short lists its whole elements, and is mended before it is appended to
// or at start-up.
TEST_F(HistoryLogTest, ATornLastElementIsMended) {
  // whole is a one-element pretty array. Dropping its final "\n]" gives the base for cuts made at
  // different points of a following append.
  const std::string whole =
      qm::json::dump(parse(R"([{"filepath": "f1", "timestamp": "t", "url": "u1"}])"), qm::json::Style::Pretty);
  const std::string torn[] = {
      whole.substr(0, whole.size() - 2) + ",]",                                // the first byte over "\n]"
      whole.substr(0, whole.size() - 2) + ",\n  {\n    \"filepath\": \"f2",    // part of a second element
      whole.substr(0, whole.size() - 2) + ",\n  {\n    \"url\": \"u2\"\n  }",  // a whole one, unclosed
      "[\n  {\n    \"filepath\": \"f",                                         // the first append, cut
  };
  // Whole elements each torn form still holds: a comma with "]" after it keeps 1, a partial second
  // element keeps 1, a complete but unclosed second element keeps 2, and a cut first append keeps
  // 0.
  const std::size_t kept[] = {1, 1, 2, 0};
  for (std::size_t i = 0; i < std::size(torn); ++i) {
    SCOPED_TRACE(i);
    write("output/links/links_log.json", torn[i]);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qm::output::read_history("output/links/links_log.json", "links").size(), kept[i]);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read("output/links/links_log.json"), torn[i]);  // the reader changes nothing

    (void)qm::test::append_entry(qm::output::kLinksLog, "https://next", "output/links/n.json");
    const std::string after = read("output/links/links_log.json");
    // An empty option set means scan_pretty_array accepts only the appenders' own pretty form, so
    // the append mended before writing.
    EXPECT_TRUE(qm::json::scan_pretty_array(after, {})) << after;
    const Value list = parse(after);
    ASSERT_EQ(list.size(), kept[i] + 1);
    EXPECT_EQ(list.back()["url"], "https://next");

    write("output/markdown/markdown_log.json", torn[i]);
    // mend_torn_logs counts the logs it rewrote. Only the markdown log is torn here, since the
    // links log was already mended by its append and the content log is absent. A second call
    // finds nothing to mend.
    EXPECT_EQ(qm::output::mend_torn_logs(kMendedLogs), 1u);
    EXPECT_EQ(parse(read("output/markdown/markdown_log.json")).size(), kept[i]);
    EXPECT_EQ(qm::output::mend_torn_logs(kMendedLogs), 0u);
  }
}

// Appends that arrive while one is written go together; each is told, and none is lost.
TEST_F(HistoryLogTest, AppendsArrivingTogetherAreWrittenTogether) {
  // 200 appends on two threads, each awaiting its own result. Appends that arrive while one is
  // written share one write, and each must still report success.
  constexpr int kAppends = 200;
  qm::rt::Runtime runtime(2);
  std::atomic<int> written = 0;
  std::atomic<int> failed = 0;
  for (int i = 0; i < kAppends; ++i) {
    qm::rt::spawn(
        runtime.executor(),
        [](int n, std::atomic<int>& ok, std::atomic<int>& bad) -> asio::awaitable<void> {
          auto appending = qm::output::append_to_log(qm::output::kContentLog,
                                                     qm::output::log_entry("https://a.b/" + std::to_string(n), "f"),
                                                     qm::output::NotArray::Refuse);
          // append_to_log returns an awaitable that is moved into co_await. Its result tells
          // whether this entry was written.
          auto appended = co_await std::move(appending);
          ++(appended ? ok : bad);
        }(i, written, failed),
        [](const std::string&) {});
  }
  while (written + failed < kAppends) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The file writer done with what it was handed, its last hand-over to the runtime included, before the
  // runtime goes.
  qm::rt::wait_delivery<int>(
      [](qm::rt::Deliver<int> deliver) { qm::rt::FileWriter::global().post([deliver] { deliver(0); }); });
  runtime.shutdown();
  EXPECT_EQ(failed.load(), 0);
  const Value list = parse(read("output/content/content_log.json"));
  ASSERT_EQ(list.size(), static_cast<std::size_t>(kAppends));
  std::set<std::string> urls;
  for (const auto& entry : list) urls.insert(entry["url"].get<std::string>());
  EXPECT_EQ(urls.size(), static_cast<std::size_t>(kAppends));
}

// An integer too large for 64 bits must keep its digits after an append, whether the log was kept
// byte for byte or parsed and rewritten. The trailing newline in the search requires the value to
// appear in pretty form.
TEST_F(HistoryLogTest, IntegersBeyond64BitsAreKeptThroughAppends) {
  const std::string big = "123456789012345678901234567890";
  // The writer's own form (kept byte for byte) and a compact one (read and written whole again).
  for (const std::string& before : {"[\n  {\n    \"n\": " + big + "\n  }\n]", "[{\"n\":" + big + "}]"}) {
    write("output/scrape/scrape_log.json", before);
    (void)qm::test::append_entry(qm::output::kScrapeLog, "https://new", "output/scrape/n.json");
    const std::string after = read("output/scrape/scrape_log.json");
    EXPECT_NE(after.find("\"n\": " + big + "\n"), std::string::npos) << after;
    EXPECT_EQ(parse(after).size(), 2u);
  }
}

// Kills at random moments while appends are written: once mended, the log is whole JSON and holds every
// entry whose append the killed process had been told was written, each once.
TEST_F(HistoryLogTest, KillsDuringAppendsLoseNoReportedEntry) {
  // The log starts as an empty array. The seeded generator makes the kill delays repeat from run
  // to run.
  write("output/content/content_log.json", "[]");
  std::mt19937 random(20261217);
  std::map<std::string, int> reported;
  std::size_t torn = 0;
  // On a loaded machine every child can be killed before its first report: while none has reported, the
  // rounds go on, each waiting twice as long as the one before.
  for (int round = 0; round < 24 || (reported.empty() && round < 32); ++round) {
    const std::string told = "told_" + std::to_string(round);
    int n = 0;  // the child's own count
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 40000)(random)) *
                       (1 << std::max(0, round - 23));
    ASSERT_TRUE(qm::test::kill_child_after(
        [&] {
          // Entries of many pages, so that a kill can land inside a write.
          const std::string url = "https://r" + std::to_string(round) + "/" + std::to_string(n++) + "/";
          // n was already incremented when the URL was built, so the first entry gets 1000 + 7919
          // = 8919 bytes. Sizes range from 1000 to 64999 bytes.
          const std::size_t size = 1000 + (static_cast<std::size_t>(n) * 7919) % 64000;
          auto appended = qm::output::append_to_log_waiting(qm::output::kContentLog,
                                                            qm::output::log_entry(url, std::string(size, 'p')),
                                                            qm::output::NotArray::Refuse);
          // A URL is written to the told file only after its append reported success, so every
          // line there is an entry the child was told was written.
          if (!appended) return;
          const int fd = ::open(told.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
          const std::string line = url + "\n";
          (void)!::write(fd, line.data(), line.size());
          ::close(fd);
        },
        delay));
    std::ifstream lines(told);
    // reported gathers URLs over all rounds. Every URL ever reported must appear exactly once in
    // each later round's log, and the counts are reset after each round's check.
    for (std::string line; std::getline(lines, line);) reported[line] = 0;
    // Mending after each kill is what makes the pretty-form check below hold. torn adds up how
    // many logs needed it.
    torn += qm::output::mend_torn_logs(kMendedLogs);
    const std::string text = read("output/content/content_log.json");
    ASSERT_TRUE(qm::json::scan_pretty_array(text, {})) << "round " << round;
    std::set<std::string> seen;
    for (const auto& entry : parse(text)) {
      const std::string url = entry["url"].get<std::string>();
      EXPECT_TRUE(seen.insert(url).second) << url << " twice";
      if (auto it = reported.find(url); it != reported.end()) ++it->second;
    }
    for (const auto& [url, times] : reported) EXPECT_EQ(times, 1) << url << " in round " << round;
    for (auto& [url, times] : reported) times = 0;
  }
  // At least one reported entry ensures the round checks tested something. The printed line shows
  // how many kills tore a log.
  EXPECT_GT(reported.size(), 0u);
  std::printf("%zu reported entries kept; %zu torn logs mended\n", reported.size(), torn);
}

}  // namespace
