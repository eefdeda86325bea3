// run_crawler through the program's command table, with the fake rendering service.

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/api/error.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/src/commands/crawlers/crawler_env.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;
using qm::test::call_command;

// Each test gets its own work folder, a fake rendering service, and a TestApp that records emitted
// events. It also gets the program's invoke handler, whose AppState holds the fake service's
// client.
class RunCrawler : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
  qm::test::CrawlerService service;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  qm::desktop::CommandHandler handler =
      qm::app::make_invoke_handler(std::make_shared<qm::app::AppState>(qm::app::AppState{service.client}), app);

  // Starts a run; the task id it answered.
  std::string start(const std::string& input_json) {
    // The command takes its argument under "input"; a started run answers with its task id as a
    // JSON string in version-4 UUID form.
    auto answer = call_command(handler, "run_crawler", R"({"input":)" + input_json + "}");
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.count, 1);
    auto id = qm::json::parse(answer.text).value().get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    return id;
  }
  // The events of one run, waiting for its completion.
  std::vector<std::pair<std::string, Value>> run_events(const std::string& task_id) {
    // Polls the recorded events every 10 ms for up to 30 s, keeping only those tagged with this
    // task id so concurrent runs do not mix. On timeout it returns whatever arrived, and the
    // callers' assertions then fail.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::vector<std::pair<std::string, Value>> mine;
      bool complete = false;
      for (const auto& [name, payload] : app->events()) {
        if (payload.value("task_id", "") != task_id) continue;
        mine.emplace_back(name, payload);
        complete = complete || name == "crawler-complete";
      }
      if (complete || std::chrono::steady_clock::now() > deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nothing may follow the completion
        return mine;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Checks that the run ended with exactly one crawler-complete event and that it came last.
  // Returns that event's payload, or a null Value when nothing arrived.
  Value completion(const std::string& task_id) {
    auto events = run_events(task_id);
    EXPECT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "crawler-complete");
    int completions = 0;
    for (const auto& e : events) completions += e.first == "crawler-complete";
    EXPECT_EQ(completions, 1);
    return events.empty() ? Value() : events.back().second;
  }
  // Builds the smallest page holding a __NEXT_DATA__ script with the
  // props.pageProps.initialData.searchResult.itemStacks path, with one stack whose items are
  // given.
  std::string walmart_page(const std::string& items) {
    return "<script id=\"__NEXT_DATA__\">{\"props\":{\"pageProps\":{\"initialData\":{\"searchResult\":{\"itemStacks\":"
           "[{\"items\":" +
           items + "}]}}}}}</script>";
  }
};

TEST_F(RunCrawler, AmazonRunReportsPagesSavesTheFileAndLogsIt) {
  // Two result cards: A1 has a product link and A2 has none.
  const std::string cards =
      "<div data-component-type=\"s-search-result\" data-asin=\"A1\"><h2><a "
      "href=\"/dp/A1\"><span>One</span></a></h2></div>"
      "<div data-component-type=\"s-search-result\" data-asin=\"A2\"><h2><span>Two</span></h2></div>";
  service.page(cards, 2);
  // pages is given as the string "2", and the query keeps its spaces.
  auto id = start(R"({"crawlerId":"amazon_search","params":{"query":" hub ","pages":"2"}})");
  auto events = run_events(id);
  ASSERT_EQ(events.size(), 3u);
  // Progress payloads carry page, task_id and total_pages with sorted keys, one event per page
  // before the completion.
  EXPECT_EQ(qm::json::dump(events[0].second), R"({"page":1,"task_id":")" + id + R"(","total_pages":2})");
  EXPECT_EQ(events[1].second["page"], 2);
  const Value& done = events[2].second;
  ASSERT_EQ(events[2].first, "crawler-complete");
  ASSERT_TRUE(done.contains("filepath")) << done;
  const std::string path = done["filepath"].get<std::string>();
  // A successful completion holds exactly crawler_id, filepath, item_count and task_id, with no
  // error member.
  EXPECT_EQ(qm::json::dump(done),
            R"({"crawler_id":"amazon_search","filepath":")" + path + R"(","item_count":2,"task_id":")" + id + R"("})");
  EXPECT_TRUE(path.starts_with("output/crawlers/amazon_search/amazon_search_") && path.ends_with(".json")) << path;
  auto saved = qm::json::parse(qm::fs::read_file(path).value()).value();
  ASSERT_EQ(saved.size(), 2u);
  // The relative href /dp/A1 is saved as an absolute amazon.com URL.
  EXPECT_EQ(saved[0]["url"], "https://www.amazon.com/dp/A1");

  // The history command lists log entries, so the run shows with its query as "url" and its file
  // path.
  auto history = call_command(handler, "list_crawler_history");
  ASSERT_TRUE(history.ok);
  auto entries = qm::json::parse(history.text).value();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["url"], " hub ");
  EXPECT_EQ(entries[0]["filepath"], path);
  auto log = qm::json::parse(qm::fs::read_file("output/crawlers/crawler_log.json").value()).value();
  EXPECT_EQ(log[0]["item_count"], 2);
  EXPECT_EQ(log[0]["crawler_id"], "amazon_search");
}

TEST_F(RunCrawler, WalmartRunSavesCsvInTheProductKeyOrder) {
  service.page(walmart_page(R"([{"name":"Hub, 4 port","usItemId":"9","price":5,"rating":{"numberOfReviews":3}}])"));
  // The input may also be a positional array of crawler id, params and output format.
  auto id = start(R"(["walmart_search",{"query":"hub"},"csv"])");
  Value done = completion(id);
  ASSERT_EQ(done.value("item_count", -1), 1) << done;
  std::string path = done["filepath"].get<std::string>();
  EXPECT_TRUE(path.starts_with("output/crawlers/walmart_search/walmart_search_") && path.ends_with(".csv")) << path;
  // The CSV header follows the product's key order. numberOfReviews is taken from the nested
  // rating object. The integer price 5 is written as 5.0. The name is quoted because it holds a
  // comma.
  EXPECT_EQ(qm::fs::read_file(path).value(),
            "availability,averageRating,brand,canonicalUrl,fulfillmentType,image,inStock,isSponsored,name,"
            "numberOfReviews,price,priceRange,savings,seller,usItemId,wasPrice\n"
            ",,,,,,,,\"Hub, 4 port\",3,5.0,,,,9,\n");
}

TEST_F(RunCrawler, RunsThatFailEndWithOneErrorAndLeaveNothing) {
  struct Case {
    const char* input;
    const char* error;
  };
  // A missing query, a non-string query, a query of only whitespace (tab, no-break space,
  // ideographic space), null params and array params all give the same error. Each run still
  // starts, because start asserts an ok answer.
  const Case cases[] = {
      {R"({"crawlerId":"amazon_search","params":{}})", "query is required"},
      {R"({"crawlerId":"walmart_search","params":{"query":5}})", "query is required"},
      {R"({"crawlerId":"amazon_search","params":{"query":"\t\u00a0\u3000 "}})", "query is required"},
      {R"({"crawlerId":"walmart_search","params":null})", "query is required"},
      {R"({"crawlerId":"walmart_search","params":["q"]})", "query is required"},
  };
  for (const auto& c : cases) {
    auto id = start(c.input);
    auto events = run_events(id);
    ASSERT_EQ(events.size(), 1u) << c.input;
    EXPECT_EQ(events[0].second["error"], c.error) << c.input;
    EXPECT_FALSE(events[0].second.contains("filepath"));
  }
  // None of these failed runs sent a request to the rendering service.
  EXPECT_TRUE(service.fake.requests_to("content").empty());

  service.fake.script("content", qm::test::FakeAnswer::json_text(200, R"({"success":false,"errors":[{"code":1}]})"));
  auto refused = completion(start(R"({"crawlerId":"amazon_search","params":{"query":"q"}})"));
  // The error embeds the service's errors array as JSON, so its quotes are escaped and the check
  // searches the dumped payload.
  EXPECT_EQ(qm::json::dump(refused).find(R"("error":"API error: [{\"code\":1}]")") != std::string::npos, true)
      << refused;
  EXPECT_EQ(refused["crawler_id"], "amazon_search");

  // Without credentials the run fails with the shared missing-credentials text, and no failed run
  // so far created the output folder.
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  auto missing = completion(start(R"({"crawlerId":"walmart_search","params":{"query":"q"}})"));
  EXPECT_EQ(missing["error"], qm::api::kMissingCredentialsText);
  EXPECT_FALSE(stdfs::exists("output"));
}

TEST_F(RunCrawler, SaveFailureFailsTheRunWhileLogFailureDoesNot) {
  stdfs::create_directories("output");
  // A plain file where the crawlers folder belongs makes the save fail, and the run's error wraps
  // the save error after "Failed to save results: ".
  qm::fs::write_file_atomic("output/crawlers", "not a folder").value();
  service.page(walmart_page("[]"));
  auto failed = completion(start(R"({"crawlerId":"walmart_search","params":{"query":"q"}})"));
  EXPECT_TRUE(failed.value("error", "").starts_with("Failed to save results: Failed to create output directory: "))
      << failed;

  stdfs::remove("output/crawlers");
  // With a directory at the log path the save still succeeds: the completion keeps its filepath
  // and reports the log failure as history_error.
  stdfs::create_directories("output/crawlers/crawler_log.json");  // a folder where the log should be
  service.page(walmart_page("[]"));
  auto saved = completion(start(R"({"crawlerId":"walmart_search","params":{"query":"q"},"outputFormat":"csv"})"));
  ASSERT_TRUE(saved.contains("filepath")) << saved;
  EXPECT_EQ(saved["item_count"], 0);
  EXPECT_EQ(stdfs::file_size(saved["filepath"].get<std::string>()), 0u);
  // The run stands, and says why it is missing from the History list.
  EXPECT_EQ(saved.value("history_error", ""), "Failed to read crawler log: Is a directory") << saved;

  // A full disk: the (empty) result file is written, the log cannot grow.
  stdfs::remove("output/crawlers/crawler_log.json");
  // The log is made larger than the 4096-byte limit below, so it can still be read but not
  // rewritten, while the empty CSV result fits.
  qm::fs::write_file_atomic("output/crawlers/crawler_log.json", "[\n  \"" + std::string(8192, 'x') + "\"\n]").value();
  service.page(walmart_page("[]"));
  Value full;
  {
    // The size limit covers only this run; it is lifted when the block ends so the log can be read
    // afterwards.
    qm::test::FileSizeLimit limit(4096);
    full = completion(start(R"({"crawlerId":"walmart_search","params":{"query":"q"},"outputFormat":"csv"})"));
  }
  ASSERT_TRUE(full.contains("filepath")) << full;
  EXPECT_TRUE(full.value("history_error", "").starts_with("Failed to write crawler log: ")) << full;
  auto listed = qm::json::parse(qm::fs::read_file("output/crawlers/crawler_log.json").value());
  // After the failed rewrite the log still parses and holds its one earlier entry, so the old
  // content is not truncated.
  ASSERT_TRUE(listed) << "the log stays whole";
  EXPECT_EQ(listed->size(), 1u);
}

TEST_F(RunCrawler, MalformedInputIsRefusedAndStartsNothing) {
  // The four inputs are an unknown crawler id, missing params, an unknown output format and no
  // input at all.
  const char* inputs[] = {R"({"input":{"crawlerId":"ebay","params":{}}})", R"({"input":{"crawlerId":"amazon_search"}})",
                          R"({"input":{"crawlerId":"amazon_search","params":{},"outputFormat":"xml"}})", R"({})"};
  for (const char* args : inputs) {
    auto answer = call_command(handler, "run_crawler", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_NE(answer.text.find("input"), std::string::npos) << answer.text;
  }
  // Each refusal comes back at once. After a 100 ms wait no events exist, so no run was started.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(app->events().empty());
}

TEST_F(RunCrawler, ConcurrentRunsKeepTheirOwnEvents) {
  // Every content request gets the same page with no items, so both runs can fetch as many pages
  // as they ask for.
  service.fake.script_always("content",
                             qm::test::FakeAnswer::json(200, Value{{"success", true}, {"result", walmart_page("[]")}}));
  auto a = start(R"({"crawlerId":"walmart_search","params":{"query":"a","pages":"3"}})");
  auto b = start(R"({"crawlerId":"walmart_search","params":{"query":"b","pages":"2"}})");
  EXPECT_NE(a, b);
  auto events_a = run_events(a);
  auto events_b = run_events(b);
  // Each run emits one progress event per page plus its completion: 3 + 1 for a and 2 + 1 for b.
  EXPECT_EQ(events_a.size(), 4u);
  EXPECT_EQ(events_b.size(), 3u);
  EXPECT_EQ(events_a.back().second["item_count"], 0);
  // Saves within one second get names of their own.
  EXPECT_NE(events_a.back().second["filepath"], events_b.back().second["filepath"]);
  auto log = qm::json::parse(qm::fs::read_file("output/crawlers/crawler_log.json").value()).value();
  // Both concurrent runs end up in the log.
  EXPECT_EQ(log.size(), 2u);
}

}  // namespace
