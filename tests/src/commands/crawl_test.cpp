// Crawl commands, the watcher and the batch crawl through the program's command table, against the fake
// rendering service.

#include "src/commands/crawl.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/record_paging.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/interrupted_saves.hpp"
#include "src/commands/crawl_watch.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/await.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::json::Value;
using qm::test::call_command;
using qm::test::FakeAnswer;

using qm::api::kMissingCredentialsText;

// Wraps a result in the service's success envelope, {"success":true,"result":...}, the shape of
// every scripted 200 answer in this file.
Value envelope(Value result) { return Value{{"success", true}, {"result", std::move(result)}}; }

using qm::test::FileSizeLimit;

// The program reads its base URL and credentials from the environment, so SetUp points it at this
// test's fake. The handler runs the program's commands against a fresh AppState and a TestApp that
// records every event emitted.
class CrawlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every request the program makes goes to the fake, because the base URL is read from this
    // variable.
    qm::env::set("QUIVERMANTLE_API_BASE_URL", fake.base_url());
    // Sets CF_ACCOUNT_ID to "acc" and CF_API_TOKEN to "tok" together. Tests that remove one of
    // them check the missing-credentials path.
    qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
    // Waits for the rate limit and for passing failures a hundred times shorter, and patience for them.
    qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.01");
    qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  }

  // Events of one name, in order.
  std::vector<Value> events(const std::string& name) const {
    // Each call rescans every event emitted since the test began, so counts add up across a test's
    // steps. That is why wait_for("crawl-complete", 2) waits for a second completion, not two new
    // ones.
    std::vector<Value> found;
    for (const auto& [event, payload] : app->events())
      if (event == name) found.push_back(payload);
    return found;
  }
  // Waits until an event of that name has arrived.
  bool wait_for(const std::string& name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    // Polls every 20 ms until `count` events of that name exist or the timeout passes. With the
    // default 20 s that is at most about 1000 scans. It returns false instead of blocking, so
    // ASSERT_TRUE ends the test with a failure rather than a hang.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (events(name).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  qm::records::Job job(const std::string& id) const {
    // value() is taken on the store's read, so a store that cannot be read stops the test here.
    auto found = qm::jobs::get_job(id).value();
    EXPECT_TRUE(found.has_value()) << id;
    // A missing job is recorded as a failure and a default Job is returned, so the caller's own
    // checks still run and report what differs.
    return found.value_or(qm::records::Job{});
  }
  // The crawl folders left under output/crawls.
  std::vector<std::string> crawl_folders() const {
    std::vector<std::string> names;
    // No output/crawls directory means no crawl was saved, and that reads as an empty list.
    if (!fs::is_directory("output/crawls")) return names;
    for (const auto& entry : fs::directory_iterator("output/crawls")) names.push_back(entry.path().filename());
    return names;
  }
  // A job that failed at its end: "failed" with the error, nothing saved, no folder named.
  void expect_failed(const std::string& id, const std::string& error_start) const {
    // Checks the stored job, not the event: status "failed", an "error" beginning with
    // error_start, and neither "page_count" nor "output_dir", so nothing saved is pointed to.
    auto stored = job(id);
    EXPECT_EQ(stored.status, "failed") << id;
    ASSERT_TRUE(stored.further.contains("error")) << id;
    EXPECT_TRUE(stored.further.at("error").get<std::string>().starts_with(error_start)) << stored.further.at("error");
    EXPECT_FALSE(stored.further.contains("page_count")) << id;
    EXPECT_FALSE(stored.further.contains("output_dir")) << id;
  }
  // Keeps each status request's target from its last '/', i.e. the job id with its query, for
  // example "/fake-job-1?limit=100&cursor=100".
  std::vector<std::string> status_targets() const {
    std::vector<std::string> targets;
    for (const auto& r : fake.requests_to("crawl_status")) targets.push_back(r.target.substr(r.target.rfind('/')));
    return targets;
  }

  // Declared before `app`, whose initializer reads work.path(). Members initialize in declaration
  // order.
  qm::test::TempWorkDir work;
  qm::test::FakeService fake;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  // The command handler as the front end reaches it. call_command sends it a command name and JSON
  // arguments and returns its ok flag and answer text.
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(
      std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app);
};

TEST_F(CrawlCommandsTest, StartWithWaitFetchesEveryPageAndSavesTheFolder) {
  // The fake reports each new job as "completed" with 120 records, and numbers its jobs
  // fake-job-1, fake-job-2, and so on in the order they are created.
  fake.set_job_plan({{"completed"}, 120});
  auto answer = call_command(handler, "start_crawl",
                             R"({"payload":{"url":"https://site.test","limit":5},"label":"Nightly","wait":true,)"
                             R"("formats":["markdown"]})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"("fake-job-1")");
  ASSERT_TRUE(wait_for("crawl-complete"));

  // A single crawl-status event, because the first status read already returns an ending status.
  EXPECT_EQ(events("crawl-status"), (std::vector<Value>{{{"job_id", "fake-job-1"}, {"status", "completed"}}}));
  EXPECT_EQ(events("crawl-complete"),
            (std::vector<Value>{{{"job_id", "fake-job-1"}, {"page_count", 120}, {"status", "completed"}}}));
  // The first read has no limit. The records are then fetched in pages of 100: 120 records take
  // the first page (100 records) and a second page from cursor 100 (20 records), three requests in
  // all.
  EXPECT_EQ(status_targets(),
            (std::vector<std::string>{"/fake-job-1", "/fake-job-1?limit=100", "/fake-job-1?limit=100&cursor=100"}));
  auto sent = qm::json::parse(fake.requests_to("crawl").at(0).body).value();
  // The payload named no crawlPurposes, so the request carries ["search"]. A value that is given
  // is sent as it is (see the "mine" case below).
  EXPECT_EQ(sent["crawlPurposes"], Value::array({"search"}));

  auto stored = job("fake-job-1");
  EXPECT_EQ(stored.status, "completed");
  EXPECT_EQ(stored.label, "Nightly");
  // The job stores the payload exactly as it was sent, with the added crawlPurposes.
  EXPECT_EQ(stored.payload, sent);
  EXPECT_EQ(stored.further.at("page_count"), 120);
  const fs::path folder = fs::path("output/crawls") / stored.further.at("output_dir").get<std::string>();
  // The folder name is the host, then the label, then eight digits and six digits, matching a date
  // and a time.
  EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("site.test_Nightly_\\d{8}_\\d{6}")));
  auto raw = qm::json::parse(qm::fs::read_file(folder / "raw.json").value()).value();
  // total is the number of records actually gathered over both pages.
  EXPECT_EQ(raw["total"], 120);
  EXPECT_EQ(raw["records"].size(), 120u);
  // The ending status answer's own time and further keys are kept; its cursor is not.
  EXPECT_EQ(raw["browserSecondsUsed"], 1.5);
  EXPECT_EQ(raw["id"], "fake-job-1");
  EXPECT_EQ(raw["finished"], 120);
  EXPECT_FALSE(raw.contains("cursor"));
  // Only markdown was asked for, so there is a combined markdown file and no combined JSON.
  EXPECT_TRUE(fs::exists(folder / "combined.md"));
  EXPECT_FALSE(fs::exists(folder / "combined.json"));
}

TEST_F(CrawlCommandsTest, StartWithoutWaitStoresAPendingJobOnly) {
  // The wait key absent, false and null are each treated as "do not wait".
  for (const char* wait : {"", R"(,"wait":false)", R"(,"wait":null)"}) {
    auto answer =
        call_command(handler, "start_crawl",
                     std::string(R"({"payload":{"url":"https://a.test","crawlPurposes":"mine"})") + wait + "}");
    ASSERT_TRUE(answer.ok) << answer.text;
    auto id = qm::json::parse(answer.text).value().get<std::string>();
    EXPECT_EQ(job(id).status, "pending");
    // No label was given, so none is stored, not even an empty one.
    EXPECT_EQ(job(id).label, std::nullopt);
  }
  // Gives any watcher 200 ms in which to show itself: after that no event and no status request
  // are expected.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(app->events().empty());
  EXPECT_TRUE(fake.requests_to("crawl_status").empty());
  // A crawlPurposes value that is given, even a plain string, is sent unchanged.
  EXPECT_EQ(qm::json::parse(fake.requests_to("crawl").at(0).body).value()["crawlPurposes"], "mine");
}

TEST_F(CrawlCommandsTest, CommandFailuresAnswerTheirTexts) {
  // Puts a job with a null payload into the store so that re-running it fails on the payload.
  qm::fs::write_file_atomic("crawl_jobs.json", R"([{"job_id":"bad","url":"u","payload":null,)"
                                               R"("started_at":"s","status":"pending","label":"x"}])")
      .value();
  // success:true with a null result cannot yield a job id.
  fake.script("crawl", FakeAnswer::json(200, Value{{"success", true}, {"result", nullptr}}));
  auto no_result = call_command(handler, "start_crawl", R"({"payload":{"url":"https://a"}})");
  EXPECT_EQ(no_result.text, R"(API error: {"error":"no result in response"})");

  auto not_found = call_command(handler, "rerun_crawl", R"({"jobId":"gone"})");
  EXPECT_EQ(not_found.text, qm::jobs::job_not_found_text("gone"));
  // The stored payload is decoded before anything is sent, and null fails that decoding with the
  // record's own message.
  auto null_payload = call_command(handler, "rerun_crawl", R"({"jobId":"bad"})");
  EXPECT_FALSE(null_payload.ok);
  EXPECT_EQ(null_payload.text, "invalid type: null, expected struct CrawlPayload");

  // An answered id that cannot be kept stores nothing.
  fake.script("crawl", FakeAnswer::json(200, envelope("..")));
  auto dot_dot = call_command(handler, "start_crawl", R"({"payload":{"url":"https://a"}})");
  EXPECT_EQ(dot_dot.text, R"(The service answered a job id that is not valid (it is empty, "." or ".."): "..")");

  // The fake does not know the job, and its not-found envelope is shown whole in the API error
  // text.
  auto unknown = call_command(handler, "check_crawl_status", R"({"jobId":"nope"})");
  EXPECT_EQ(unknown.text, R"(API error: {"errors":[{"code":1002,"message":"Crawl job not found"}],)"
                          R"("messages":[],"result":null,"success":false})");
  // A payload with no url fails before any request. The count of 2 is the no-result and ".."
  // starts; the rerun attempts sent nothing.
  auto bad_arg = call_command(handler, "start_crawl", R"({"payload":{"limit":1}})");
  EXPECT_FALSE(bad_arg.ok);
  EXPECT_TRUE(fake.requests_to("crawl").size() == 2u);
  // A crawl request the service may have acted on is not sent again; an error status whose body is not the
  // service's is told as that status.
  fake.script("crawl", FakeAnswer::of_type(502, "text/html", "<h1>Bad gateway</h1>"));
  auto bad_gateway = call_command(handler, "start_crawl", R"({"payload":{"url":"https://a"}})");
  EXPECT_FALSE(bad_gateway.ok);
  EXPECT_EQ(bad_gateway.text, "HTTP 502: <h1>Bad gateway</h1>");
  EXPECT_EQ(fake.requests_to("crawl").size(), 3u);

  // With the token removed, each of the three commands fails with the missing-credentials text
  // before it sends anything.
  qm::env::remove("CF_API_TOKEN");
  for (const char* command : {"start_crawl", "check_crawl_status", "cancel_crawl"}) {
    auto answer = call_command(handler, command, R"({"payload":{"url":"https://a"},"jobId":"j"})");
    EXPECT_FALSE(answer.ok) << command;
    EXPECT_EQ(answer.text, kMissingCredentialsText) << command;
  }
  // Only the job written at the top is stored: none of the failed starts added one.
  EXPECT_EQ(qm::jobs::load_jobs().value().size(), 1u);
}

TEST_F(CrawlCommandsTest, CheckCancelAndRerun) {
  // New jobs stay "running" with no records.
  fake.set_job_plan({{"running"}, 0});
  auto started = call_command(handler, "start_crawl", R"({"payload":{"url":"https://r.test"},"label":"old"})");
  ASSERT_TRUE(started.ok) << started.text;
  // Check Status answers with the service's status record. The stored job stays "pending" because
  // "running" is not an ending.
  auto check = call_command(handler, "check_crawl_status", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(check.ok) << check.text;
  EXPECT_EQ(check.text, R"({"status":"running","records":[],"total":0,"browserSecondsUsed":1.5,)"
                        R"("finished":0,"id":"fake-job-1"})");
  EXPECT_EQ(job("fake-job-1").status, "pending");

  auto cancel = call_command(handler, "cancel_crawl", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(cancel.ok) << cancel.text;
  // A cancel that went through answers null and stores "cancelled_by_user".
  EXPECT_EQ(cancel.text, "null");
  EXPECT_EQ(job("fake-job-1").status, "cancelled_by_user");
  // A job the store does not hold: cancelled at the service, nothing stored.
  fake.add_job("https://else", {});
  EXPECT_TRUE(call_command(handler, "cancel_crawl", R"({"jobId":"fake-job-2"})").ok);

  // Jobs created from now on end as "cancelled_by_user". The rerun becomes fake-job-3, the fake's
  // third job.
  fake.set_job_plan({{"cancelled_by_user"}, 0});
  auto rerun = call_command(handler, "rerun_crawl", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(rerun.ok) << rerun.text;
  EXPECT_EQ(rerun.text, R"("fake-job-3")");
  ASSERT_TRUE(wait_for("crawl-complete"));
  // A crawl that did not complete ends with no page_count in its event.
  EXPECT_EQ(events("crawl-complete").at(0), (Value{{"job_id", "fake-job-3"}, {"status", "cancelled_by_user"}}));
  auto again = job("fake-job-3");
  // The rerun's label is the old label with "rerun: " before it, and its payload is a copy of the
  // old job's.
  EXPECT_EQ(again.label, "rerun: old");
  EXPECT_EQ(again.status, "cancelled_by_user");
  EXPECT_EQ(again.payload, job("fake-job-1").payload);
  EXPECT_EQ(job("fake-job-1").status, "cancelled_by_user");
  // Neither crawl completed, so nothing was saved and output was never created.
  EXPECT_FALSE(fs::exists("output"));
}

TEST_F(CrawlCommandsTest, WatcherEndsOnAFailureStatusOrAFailedRequest) {
  // Unfinished statuses (the empty one included) are polled again 3 seconds later and never stored.
  qm::jobs::add_job("w1", "https://w", Value(), std::nullopt).value();
  // Three status answers in order: one with no status at all (reported as ""), then "Completed"
  // with a capital, which is not an ending, then an ending status.
  fake.script("crawl_status", FakeAnswer::json(200, envelope(Value::object())));
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "Completed"}})));
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "cancelled_due_to_timeout"}})));
  auto client = std::make_shared<qm::http::Client>();
  auto began = std::chrono::steady_clock::now();
  qm::test::await(app->executor(), qm::app::poll_crawl_job(app, client, "w1", "https://w", std::nullopt, std::nullopt));
  // The 3-second poll interval is not shortened by the wait scale: three reads have two intervals
  // between them, at least 6 s, and 5900 ms leaves 100 ms of slack.
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(5900));
  EXPECT_EQ(events("crawl-status"), (std::vector<Value>{{{"job_id", "w1"}, {"status", ""}},
                                                        {{"job_id", "w1"}, {"status", "Completed"}},
                                                        {{"job_id", "w1"}, {"status", "cancelled_due_to_timeout"}}}));
  // Only the ending status produces a crawl-complete event, and it carries no page_count.
  EXPECT_EQ(events("crawl-complete"), (std::vector<Value>{{{"job_id", "w1"}, {"status", "cancelled_due_to_timeout"}}}));
  EXPECT_EQ(job("w1").status, "cancelled_due_to_timeout");
  EXPECT_FALSE(fs::exists("output"));

  // A failed status request ends the watcher at once.
  qm::jobs::add_job("w2", "https://w", Value(), std::nullopt).value();
  // success:false is not treated as a passing failure. The watcher ends at once, and fields
  // missing from the envelope appear as null in the text.
  fake.script("crawl_status", FakeAnswer::json(200, Value{{"success", false}, {"errors", {1}}}));
  qm::test::await(app->executor(), qm::app::poll_crawl_job(app, client, "w2", "https://w", std::nullopt, std::nullopt));
  const std::string text = R"(API error: {"errors":[1],"messages":null,"result":null,"success":false})";
  EXPECT_EQ(events("crawl-complete").back(), (Value{{"error", text}, {"job_id", "w2"}, {"status", "failed"}}));
  EXPECT_EQ(job("w2").status, "failed");
  EXPECT_EQ(job("w2").further.at("error"), text);
  // Four status requests in all: three for w1 and one for w2, so the failed read was not asked
  // again.
  EXPECT_EQ(fake.requests_to("crawl_status").size(), 4u);

  // No credentials when it starts: reported, nothing stored, nothing sent.
  qm::env::remove("CF_ACCOUNT_ID");
  // Watching w1 again without credentials reports failed at once. w1's stored ending is untouched
  // and no request is sent.
  qm::test::await(app->executor(), qm::app::poll_crawl_job(app, client, "w1", "https://w", std::nullopt, std::nullopt));
  EXPECT_EQ(events("crawl-complete").back(),
            (Value{{"error", kMissingCredentialsText}, {"job_id", "w1"}, {"status", "failed"}}));
  EXPECT_EQ(job("w1").status, "cancelled_due_to_timeout");
  EXPECT_EQ(fake.requests_to("crawl_status").size(), 4u);
}

TEST_F(CrawlCommandsTest, RecordPagesThatCannotBeHadFailTheCrawl) {
  // The final status answer: completed, one record, a total of 7 and a cursor. The records are
  // then fetched again in pages, and each case breaks one of those pages.
  const Value last = {{"status", "completed"}, {"records", {{{"url", "https://p/1"}}}}, {"total", 7}, {"cursor", "c1"}};
  const Value first_page = envelope({{"status", "completed"}, {"records", {{{"url", "x"}}}}, {"cursor", "n"}});
  struct Case {
    const char* name;
    std::vector<FakeAnswer> pages;
    std::string error;
  };
  const std::string prefix = "Failed to fetch the crawl's records: ";
  // The first two cases break the first records page. The last two answer a first page whose
  // cursor "n" asks for a second page, and break that one.
  const Case cases[] = {
      {"success false",
       {FakeAnswer::json(200, Value{{"success", false}, {"errors", {1}}})},
       prefix + R"(API error: {"errors":[1],"messages":null,"result":null,"success":false})"},
      {"no result",
       {FakeAnswer::json(200, Value{{"success", true}})},
       prefix + R"(API error: {"error":"no result in response"})"},
      {"second page JSON but not an envelope",
       {FakeAnswer::json(200, first_page), FakeAnswer::json_text(200, R"({"oops":1})")},
       prefix + "error decoding response body: "},
      {"second page refused with a page that is not the service's",
       {FakeAnswer::json(200, first_page), FakeAnswer::of_type(404, "text/html", "<h1>Not Found</h1>")},
       prefix + "HTTP 404 Not Found"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "f" + std::to_string(++n);
    qm::jobs::add_job(id, "https://p", Value(), std::nullopt).value();
    // Each case queues the status answer first and then its pages, so the fake hands them out in
    // the order the watcher asks for them.
    fake.script("crawl_status", FakeAnswer::json(200, envelope(last)));
    for (const auto& page : c.pages) fake.script("crawl_status", page);
    auto client = std::make_shared<qm::http::Client>();
    qm::test::await(app->executor(), qm::app::poll_crawl_job(app, client, id, "https://p", std::nullopt,
                                                             std::vector<std::string>{"markdown"}));
    const Value complete = events("crawl-complete").back();
    EXPECT_EQ(complete["status"], "failed");
    EXPECT_EQ(complete["job_id"], id);
    EXPECT_FALSE(complete.contains("page_count"));
    // Only the start of the error is compared, since the decoding case's detail after the prefix
    // is not fixed here.
    EXPECT_TRUE(complete.value("error", "").starts_with(c.error)) << complete;
    expect_failed(id, c.error);
    EXPECT_EQ(complete["error"], job(id).further.at("error"));
    // A failed gathering of records leaves no crawl folder behind.
    EXPECT_TRUE(crawl_folders().empty());
  }
}

TEST_F(CrawlCommandsTest, ARecordPageFailingTwiceThenAnsweredGivesEveryRecord) {
  // 250 records come in three pages: from the start, from cursor 100 and from cursor 200.
  fake.set_job_plan({{"completed"}, 250});
  // The first request at cursor 100 gets a 503, and the second gets a body that is cut off
  // mid-JSON. The third try is answered normally.
  fake.fail("crawl_status", "cursor=100", FakeAnswer::of_type(503, "text/html", "busy"), 1);
  FakeAnswer broken_off = FakeAnswer::json_text(200, R"({"success":true,"result":{"records":[)");
  broken_off.breaks = FakeAnswer::Break::CloseEarly;
  fake.fail("crawl_status", "cursor=100", broken_off, 1);
  auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://site.test"},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_TRUE(wait_for("crawl-complete"));
  EXPECT_EQ(events("crawl-complete").at(0),
            (Value{{"job_id", "fake-job-1"}, {"page_count", 250}, {"status", "completed"}}));
  // cursor=100 appears three times, one per try, before paging moves on to cursor=200. Nothing is
  // fetched twice apart from the failed page.
  EXPECT_EQ(status_targets(),
            (std::vector<std::string>{"/fake-job-1", "/fake-job-1?limit=100", "/fake-job-1?limit=100&cursor=100",
                                      "/fake-job-1?limit=100&cursor=100", "/fake-job-1?limit=100&cursor=100",
                                      "/fake-job-1?limit=100&cursor=200"}));
  const auto dir = job("fake-job-1").further.at("output_dir").get<std::string>();
  auto raw = qm::json::parse(qm::fs::read_file("output/crawls/" + dir + "/raw.json").value()).value();
  EXPECT_EQ(raw["records"].size(), 250u);
  // The last record is the 250th, so no page was lost or doubled by the retries.
  EXPECT_EQ(raw["records"][249]["url"], "https://site.test/page-250");
}

TEST_F(CrawlCommandsTest, AWatchedCrawlUnderTheRateLimitCompletesWithEveryRecordAndSaysItWaits) {
  // The rate limit is tried once with a Retry-After header and once without.
  for (const bool retry_after : {true, false}) {
    SCOPED_TRACE(retry_after ? "with Retry-After" : "without Retry-After");
    qm::test::FakeService limiting;  // new to the program: it has not learnt this service's pace
    // A fresh app and handler point at the new fake, so no pace learnt from an earlier service
    // carries over.
    qm::env::set("QUIVERMANTLE_API_BASE_URL", limiting.base_url());
    app = std::make_shared<qm::test::TestApp>(work.path());
    handler = qm::app::make_invoke_handler(
        std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app);
    limiting.set_job_plan({{"completed"}, 250});
    // One request per 200 ms: the status request and each record page come sooner than that.
    limiting.limit_rate(qm::test::FakeRateLimit{std::chrono::milliseconds(200), retry_after});
    auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://site.test"},"wait":true})");
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string id = qm::json::parse(answer.text).value().get<std::string>();
    ASSERT_TRUE(wait_for("crawl-complete"));
    EXPECT_EQ(events("crawl-complete").at(0), (Value{{"job_id", id}, {"page_count", 250}, {"status", "completed"}}));
    const auto dir = job(id).further.at("output_dir").get<std::string>();
    auto raw = qm::json::parse(qm::fs::read_file("output/crawls/" + dir + "/raw.json").value()).value();
    EXPECT_EQ(raw["records"].size(), 250u);

    std::size_t waits = 0;
    for (const auto& status : events("crawl-status")) {
      // Only events that announce a wait count here. Each gives a positive retry_in, and its
      // status is "" before the first status has been read or "completed" after.
      if (!status.contains("retry_in")) continue;
      ++waits;
      EXPECT_EQ(status["job_id"], id);
      EXPECT_GE(status["retry_in"].get<int>(), 1);
      EXPECT_TRUE(status["status"] == "" || status["status"] == "completed") << status;
    }
    EXPECT_GT(waits, 0u);
    std::size_t refused = 0;
    // The fake itself counts the requests it refused, proving the limit was actually hit.
    for (const auto& r : limiting.requests()) refused += r.rate_limited ? 1 : 0;
    EXPECT_GT(refused, 0u);
  }
}

// The service's status and record pages fail in passing (a gateway's error page, a dropped connection) for
// two minutes, scaled: the watch holds on and the crawl completes with every page.
TEST_F(CrawlCommandsTest, AWatchedCrawlOutlivesAnOutageOfTheService) {
  // The job is first reported running, then completed, with 120 records.
  fake.set_job_plan({{"running", "completed"}, 120});
  FakeAnswer dropped;
  dropped.breaks = FakeAnswer::Break::Drop;
  // The first two status requests are dropped without an answer. After that, every status request
  // gets a 502 for 1200 ms, that is two minutes scaled by 0.01.
  fake.fail("crawl_status", "", dropped, 2);
  fake.fail_for("crawl_status", "", FakeAnswer::of_type(502, "text/html", "Bad Gateway"),
                std::chrono::milliseconds(1200));
  auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://site.test"},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The watch holds on through the outage, so this wait allows 60 s.
  ASSERT_TRUE(wait_for("crawl-complete", 1, std::chrono::seconds(60)));
  EXPECT_EQ(events("crawl-complete").at(0),
            (Value{{"job_id", "fake-job-1"}, {"page_count", 120}, {"status", "completed"}}));
  const auto dir = job("fake-job-1").further.at("output_dir").get<std::string>();
  auto raw = qm::json::parse(qm::fs::read_file("output/crawls/" + dir + "/raw.json").value()).value();
  EXPECT_EQ(raw["records"].size(), 120u);
  EXPECT_EQ(job("fake-job-1").status, "completed");
}

// An outage longer than 30 minutes, scaled, ends the watch with a text that says what to do; once the
// service answers again, Check Status brings the crawl home.
TEST_F(CrawlCommandsTest, AWatchThatGaveUpLeavesTheCrawlToCheckStatus) {
  // At a scale of 0.001, the watch's 30 minutes of patience last about 1.8 s.
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.001");
  fake.set_job_plan({{"completed"}, 3});
  // The 503 outlasts the watch's patience and only ends when stop_failing is called below.
  fake.fail_for("crawl_status", "", FakeAnswer::json_text(503, R"({"success":false,"errors":[]})"),
                std::chrono::seconds(3600));
  auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://site.test"},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_TRUE(wait_for("crawl-complete", 1, std::chrono::seconds(60)));
  const Value ended = events("crawl-complete").at(0);
  EXPECT_EQ(ended["status"], "failed");
  // The given-up text is built from the last failure, the 503's envelope, with its missing
  // "messages" and "result" read as null.
  EXPECT_EQ(ended["error"],
            qm::api::HoldOn::gave_up_text(qm::api::ApiError::api(
                Value{{"errors", Value::array()}, {"messages", nullptr}, {"result", nullptr}, {"success", false}})));
  EXPECT_TRUE(ended["error"].get<std::string>().ends_with("Check Status can bring it home.")) << ended;
  EXPECT_EQ(job("fake-job-1").status, "failed");

  fake.stop_failing();  // the service answers again
  // Check Status reads the job anew, finds it completed, and starts saving. The second
  // crawl-complete event reports the result.
  auto check = call_command(handler, "check_crawl_status", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(check.ok) << check.text;
  ASSERT_TRUE(wait_for("crawl-complete", 2, std::chrono::seconds(60)));
  EXPECT_EQ(events("crawl-complete").at(1),
            (Value{{"job_id", "fake-job-1"}, {"page_count", 3}, {"status", "completed"}}));
  EXPECT_EQ(job("fake-job-1").status, "completed");
  EXPECT_EQ(job("fake-job-1").further.at("page_count"), 3);
  // Storing the real ending removes the error the gave-up watch had stored.
  EXPECT_FALSE(job("fake-job-1").further.contains("error"));

  // One whose watch gave up and that the service then ended otherwise keeps no error either.
  const std::string limited = fake.add_job("https://site.test", {{"cancelled_due_to_limits"}, 0});
  qm::jobs::add_job(limited, "https://site.test", Value(), std::nullopt).value();
  qm::jobs::update_job(limited, Value{{"error", ended["error"]}, {"status", "failed"}}).value();
  ASSERT_TRUE(call_command(handler, "check_crawl_status", R"({"jobId":")" + limited + R"("})").ok);
  // Check Status stores the service's ending and drops the earlier error, even though the ending
  // is not a success.
  EXPECT_EQ(job(limited).status, "cancelled_due_to_limits");
  EXPECT_FALSE(job(limited).further.contains("error"));
}

// While the status reads answer a gateway's error page, the watch says that it holds on, with the failure in
// a few words and the time to its next try; the text it gives up with names the failure by its status and
// reason, not by the page. A batch that waits tells the same as a step of its own, where it stands.
TEST_F(CrawlCommandsTest, AWatchHoldingOnThroughAnOutageSaysSoAndEndsWithTheFailureInWords) {
  // At a scale of 0.001 the watch gives up after about 1.8 s of failed reads.
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.001");
  fake.fail_for("crawl_status", "",
                FakeAnswer::of_type(502, "text/html",
                                    "<html><head><title>502 Bad Gateway</title></head>"
                                    "<body><center><h1>502 Bad Gateway</h1></center></body></html>"),
                std::chrono::seconds(3600));
  auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://site.test"},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_TRUE(wait_for("crawl-complete", 1, std::chrono::seconds(60)));
  const std::string words =
      "No answer of the service could be read for 30 minutes (the last: HTTP 502 Bad Gateway). The crawl may "
      "still be running at the service: Check Status can bring it home.";
  EXPECT_EQ(events("crawl-complete").at(0), (Value{{"error", words}, {"job_id", "fake-job-1"}, {"status", "failed"}}));
  expect_failed("fake-job-1", words);
  const auto told = events("crawl-status");
  EXPECT_GT(told.size(), 1u);
  for (const auto& e : told) {
    // Every status event during the outage is the same: the failure in a few words ("HTTP 502",
    // not the page), next_try_in of 1 and an empty status.
    EXPECT_EQ(e, (Value{{"job_id", "fake-job-1"}, {"next_try_in", 1}, {"not_answering", "HTTP 502"}, {"status", ""}}));
  }

  qm::fs::write_file_atomic("urls.txt", "https://one\n").value();
  // A batch of one URL with wait: its job is fake-job-2, and its outage reports come as
  // batch-progress events carrying the URL, index and total.
  auto batch = call_command(handler, "batch_crawl", R"({"file":"urls.txt","payload":{"url":""},"wait":true})");
  ASSERT_TRUE(batch.ok) << batch.text;
  std::size_t outages = 0;
  for (const auto& e : events("batch-progress")) {
    if (e["type"] != "not_answering") continue;
    ++outages;
    EXPECT_EQ(e, (Value{{"index", 1},
                        {"job_id", "fake-job-2"},
                        {"next_try_in", 1},
                        {"not_answering", "HTTP 502"},
                        {"total", 1},
                        {"type", "not_answering"},
                        {"url", "https://one"}}));
  }
  EXPECT_GT(outages, 1u);
  // The batch's job ends with the same given-up words as the single watch.
  expect_failed("fake-job-2", words);
}

// A crawl started without waiting completes at the service: Check Status, asked twice at once, saves its
// pages once; Cancel on it keeps "completed" and sends no cancellation.
TEST_F(CrawlCommandsTest, CheckStatusBringsACompletedCrawlHomeOnceAndCancelKeepsItsEnding) {
  fake.set_job_plan({{"completed"}, 120});
  auto started = call_command(handler, "start_crawl", R"({"payload":{"url":"https://done.test"}})");
  ASSERT_TRUE(started.ok) << started.text;
  EXPECT_EQ(job("fake-job-1").status, "pending");
  // Two checks are sent before any save has finished. Both answer ok, yet the pages must be saved
  // only once.
  auto first = call_command(handler, "check_crawl_status", R"({"jobId":"fake-job-1"})");
  auto second = call_command(handler, "check_crawl_status", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_TRUE(second.ok) << second.text;
  ASSERT_TRUE(wait_for("crawl-complete"));
  // Leaves 300 ms for a second save to announce itself, so a single event below means there was a
  // single save.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events("crawl-complete"),
            (std::vector<Value>{{{"job_id", "fake-job-1"}, {"page_count", 120}, {"status", "completed"}}}));
  auto stored = job("fake-job-1");
  EXPECT_EQ(stored.status, "completed");
  EXPECT_EQ(stored.further.at("page_count"), 120);
  ASSERT_EQ(crawl_folders().size(), 1u);
  EXPECT_EQ(stored.further.at("output_dir"), crawl_folders().at(0));
  std::size_t first_pages = 0;
  // The first records page was fetched exactly once, so the records were gathered by only one of
  // the two checks.
  for (const auto& target : status_targets()) first_pages += target == "/fake-job-1?limit=100" ? 1u : 0u;
  EXPECT_EQ(first_pages, 1u);

  auto cancel = call_command(handler, "cancel_crawl", R"({"jobId":"fake-job-1"})");
  ASSERT_TRUE(cancel.ok) << cancel.text;
  // Cancel answers the stored ending, "completed", sends no cancellation, and the fake's own job
  // stays completed.
  EXPECT_EQ(cancel.text, R"("completed")");
  EXPECT_TRUE(fake.requests_to("crawl_cancel").empty());
  EXPECT_EQ(job("fake-job-1").status, "completed");
  EXPECT_EQ(fake.job_status("fake-job-1"), "completed");
}

// A crawl started with formats keeps them in its job, and every save of it writes the same page files and
// combined files: its watcher's, Check Status's, and Check Status's after start-up has cleared away a save that
// a kill cut short (of a pending job, and of one whose watch gave up). A re-run writes raw.json alone.
TEST_F(CrawlCommandsTest, EverySaveOfACrawlWritesThePageFilesItWasStartedWith) {
  fake.set_job_plan({{"completed"}, 120});
  const Value formats = Value::array({"html", "markdown"});
  // Starts a crawl with html and markdown, with `wait` spliced in. A failed answer yields "" as
  // the id, so the later checks fail instead of throwing.
  auto started = [&](const std::string& wait) {
    auto answer = call_command(handler, "start_crawl",
                               R"({"payload":{"url":"https://site.test"},"formats":["html","markdown"])" + wait + "}");
    EXPECT_TRUE(answer.ok) << answer.text;
    return qm::json::parse(answer.text).value_or(Value("")).get<std::string>();
  };
  auto check = [&](const std::string& id) {
    auto answer = call_command(handler, "check_crawl_status", R"({"jobId":")" + id + R"("})");
    EXPECT_TRUE(answer.ok) << answer.text;
  };
  // The files of the job's folder but raw.json, by path in the folder.
  auto files_of = [&](const std::string& id) {
    std::map<std::string, std::string> files;
    const auto stored = job(id);
    const auto named = stored.further.find("output_dir");
    const std::string dir = named != stored.further.end() ? named->second.get<std::string>() : "";
    const fs::path folder = fs::path("output/crawls") / dir;
    EXPECT_TRUE(!dir.empty() && fs::is_regular_file(folder / "raw.json")) << id;
    if (dir.empty() || !fs::is_directory(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = fs::relative(entry.path(), folder).string();
      if (entry.is_regular_file() && name != "raw.json") files[name] = qm::fs::read_file(entry.path()).value();
    }
    return files;
  };

  const std::string watched = started(R"(,"wait":true)");
  ASSERT_TRUE(wait_for("crawl-complete"));
  const auto expected = files_of(watched);
  // 120 records × 2 formats = 240 page files, plus combined.md = 241.
  ASSERT_EQ(expected.size(), 241u);  // a page file of each format for each record, and combined.md
  EXPECT_TRUE(expected.contains("combined.md"));

  const std::string checked = started("");
  // A crawl that does not wait still stores its formats in the job, which is what lets a later
  // Check Status write the same files.
  EXPECT_EQ(job(checked).further.at("formats"), formats);
  check(checked);
  ASSERT_TRUE(wait_for("crawl-complete", 2));

  const std::string pending = started("");
  const std::string gave_up = started("");
  // This job looks like one whose watch gave up: failed, with an error like the gave-up text.
  qm::jobs::update_job(gave_up, Value{{"error", "No answer of the service could be read"}, {"status", "failed"}})
      .value();
  for (const auto& id : {pending, gave_up}) {
    // Cut short while its pages were written: named in the job, no raw.json yet.
    fs::create_directories("output/crawls/" + id + "_cut/pages");
    qm::fs::write_file_atomic("output/crawls/" + id + "_cut/pages/site.test_page-1.html", "<p>").value();
    qm::jobs::update_job(id, Value{{"output_dir", id + "_cut"}}).value();
  }
  // At start-up, interrupted saves are removed, folder and output_dir both, so the following
  // checks begin from nothing.
  qm::output::finish_interrupted_saves();
  for (const auto& id : {pending, gave_up}) {
    EXPECT_FALSE(job(id).further.contains("output_dir")) << id;
    EXPECT_FALSE(fs::exists("output/crawls/" + id + "_cut")) << id;
    check(id);
  }
  // Right after Check Status answers, the pending job is still stored as pending. The test then
  // waits for its completion.
  EXPECT_EQ(job(pending).status, "pending");
  ASSERT_TRUE(wait_for("crawl-complete", 4));

  for (const auto& id : {watched, checked, pending, gave_up}) {
    SCOPED_TRACE(id);
    const auto stored = job(id);
    EXPECT_EQ(stored.status, "completed");
    EXPECT_EQ(stored.further.at("page_count"), 120);
    EXPECT_EQ(stored.further.at("formats"), formats);
    EXPECT_FALSE(stored.further.contains("error"));
    // The watcher's save and all three Check Status saves produced the same files with the same
    // contents.
    EXPECT_TRUE(files_of(id) == expected);
  }

  auto rerun = call_command(handler, "rerun_crawl", R"({"jobId":")" + watched + R"("})");
  ASSERT_TRUE(rerun.ok) << rerun.text;
  ASSERT_TRUE(wait_for("crawl-complete", 5));
  const std::string again = qm::json::parse(rerun.text).value().get<std::string>();
  // The rerun does not inherit formats, so its folder holds raw.json alone.
  EXPECT_FALSE(job(again).further.contains("formats"));
  EXPECT_TRUE(files_of(again).empty());
}

// Cancel while the service's status cannot be read (an error page, a job it does not know): a job stored with
// its ending keeps it and nothing is cancelled; a pending job is cancelled as asked, and when the service had
// completed it first, Check Status then brings its pages home and stores that ending.
TEST_F(CrawlCommandsTest, CancelWithAnUnreadableStatusKeepsEveryStoredEnding) {
  fake.set_job_plan({{"completed"}, 3});
  ASSERT_TRUE(call_command(handler, "start_crawl",
                           R"({"payload":{"url":"https://done.test"},"wait":true,"formats":["markdown"]})")
                  .ok);
  ASSERT_TRUE(wait_for("crawl-complete"));
  const auto done = job("fake-job-1");
  ASSERT_EQ(done.status, "completed");
  // A second crawl, not waited on: fake-job-2 stays pending in the store while the fake completes
  // it.
  ASSERT_TRUE(
      call_command(handler, "start_crawl", R"({"payload":{"url":"https://done.test"},"formats":["markdown"]})").ok);

  struct Unreadable {
    const char* name;
    FakeAnswer answer;
    std::size_t tries;  // an error page is a passing failure, asked again
  };
  // The 500 page is a passing failure and is asked 4 times. The 404 envelope with code 1002 is
  // asked once.
  const Unreadable unreadable[] = {
      {"HTTP 500", FakeAnswer::of_type(500, "text/html", "<h1>Internal error</h1>"), 4},
      {"HTTP 404", FakeAnswer::json(404, Value{{"success", false}, {"errors", {{{"code", 1002}}}}}), 1},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    // The failure lasts for exactly c.tries status requests, and stop_failing afterwards makes
    // sure it cannot spill into the next step.
    fake.fail("crawl_status", "", c.answer, c.tries);
    auto cancel = call_command(handler, "cancel_crawl", R"({"jobId":"fake-job-1"})");
    fake.stop_failing();
    ASSERT_TRUE(cancel.ok) << cancel.text;
    // The stored ending, "completed", is the answer, and the job's status and further fields stay
    // exactly as they were.
    EXPECT_EQ(cancel.text, R"("completed")");
    const auto kept = job("fake-job-1");
    EXPECT_EQ(kept.status, done.status);
    EXPECT_EQ(kept.further, done.further);
  }
  EXPECT_TRUE(fake.requests_to("crawl_cancel").empty());

  // fake-job-2 is only pending in the store. With its status unreadable, the cancel is sent: one
  // cancellation, and the job is stored as cancelled_by_user.
  fake.fail("crawl_status", "", unreadable[0].answer, unreadable[0].tries);
  auto cancel = call_command(handler, "cancel_crawl", R"({"jobId":"fake-job-2"})");
  fake.stop_failing();
  ASSERT_TRUE(cancel.ok) << cancel.text;
  EXPECT_EQ(cancel.text, "null");
  EXPECT_EQ(fake.requests_to("crawl_cancel").size(), 1u);
  EXPECT_EQ(job("fake-job-2").status, "cancelled_by_user");

  // The service had completed fake-job-2 before the cancel, so Check Status saves its 3 pages and
  // replaces cancelled_by_user with completed.
  auto check = call_command(handler, "check_crawl_status", R"({"jobId":"fake-job-2"})");
  ASSERT_TRUE(check.ok) << check.text;
  ASSERT_TRUE(wait_for("crawl-complete", 2));
  EXPECT_EQ(events("crawl-complete").at(1),
            (Value{{"job_id", "fake-job-2"}, {"page_count", 3}, {"status", "completed"}}));
  const auto home = job("fake-job-2");
  EXPECT_EQ(home.status, "completed");
  EXPECT_EQ(home.further.at("page_count"), 3);
  const fs::path folder = fs::path("output/crawls") / home.further.at("output_dir").get<std::string>();
  EXPECT_TRUE(fs::exists(folder / "combined.md"));
  // A page file is named after its URL's host and path, here done.test and page-3, with the
  // format's extension.
  EXPECT_TRUE(fs::exists(folder / "pages/done.test_page-3.md"));
}

TEST_F(CrawlCommandsTest, PagingEndsAtACursorAlreadySeenAndSendsItAsOneQueryValue) {
  qm::jobs::add_job("p", "https://p", Value(), std::nullopt).value();
  auto page = [](const char* url, const char* cursor) {
    return FakeAnswer::json(200,
                            envelope({{"status", "completed"}, {"records", {{{"url", url}}}}, {"cursor", cursor}}));
  };
  // The status answer carries a total of 99, a cursor and extra keys. raw.json below keeps the
  // extra keys, replaces total with the count actually gathered and drops the cursor.
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "completed"},
                                                              {"id", "p"},
                                                              {"total", 99},
                                                              {"cursor", "c0"},
                                                              {"browserSecondsUsed", 4.5},
                                                              {"skipped", 1}})));
  // The first records page's cursor contains characters that must be escaped in a query.
  fake.script("crawl_status", page("https://p/1", "a+b/c=&d"));
  fake.script("crawl_status", page("https://p/2", "loop"));
  // From the request at cursor "loop" on, every answer returns cursor "loop" again. A cursor
  // already seen ends the paging, so there are 3 pages and 4 requests in all.
  fake.script_always("crawl_status", page("https://p/3", "loop"));  // a service that loops
  auto client = std::make_shared<qm::http::Client>();
  // Started with spawn and a callback that ignores errors, so the test watches for the completion
  // event instead of awaiting the result.
  app->spawn(qm::app::poll_crawl_job(app, client, "p", "https://p", std::nullopt, std::nullopt),
             [](const std::string&) {});
  ASSERT_TRUE(wait_for("crawl-complete", 1, std::chrono::seconds(10)));
  EXPECT_EQ(events("crawl-complete").at(0), (Value{{"job_id", "p"}, {"page_count", 3}, {"status", "completed"}}));
  // The cursor is sent percent-escaped as one query value: '+' as %2B, '/' as %2F, '=' as %3D and
  // '&' as %26.
  EXPECT_EQ(status_targets(), (std::vector<std::string>{"/p", "/p?limit=100", "/p?limit=100&cursor=a%2Bb%2Fc%3D%26d",
                                                        "/p?limit=100&cursor=loop"}));
  // Decoded by the fake, the query value is the cursor exactly as the service gave it.
  EXPECT_EQ(fake.requests_to("crawl_status").at(2).query_value("cursor"), "a+b/c=&d");
  const auto dir = job("p").further.at("output_dir").get<std::string>();
  // Keys keep their order: status, records and total first, then the status answer's own remaining
  // keys as it gave them.
  EXPECT_EQ(qm::fs::read_file("output/crawls/" + dir + "/raw.json").value(), R"({
  "status": "completed",
  "records": [
    {
      "url": "https://p/1"
    },
    {
      "url": "https://p/2"
    },
    {
      "url": "https://p/3"
    }
  ],
  "total": 3,
  "browserSecondsUsed": 4.5,
  "id": "p",
  "skipped": 1
})");
}

TEST_F(CrawlCommandsTest, LongPageNamesAreCutToOneUniqueNameEach) {
  // The URL is long enough that a page name made from it must be cut to fit a file name.
  std::string long_url = "https://\xe4\xbe\x8b.jp/";
  for (int i = 0; i < 100; ++i) long_url += "\xe3\x81\x82";  // 300 bytes of one character
  const std::string other = long_url + "\xe3\x81\x84";       // differs only after the cut
  // Four page files are asked for, but records one and three share a URL. The third record's html
  // takes the first's name, so "first" is gone and three files remain.
  const Value records = {{{"url", long_url}, {"html", "first"}, {"markdown", "m1"}},
                         {{"url", other}, {"html", "second"}},
                         {{"url", long_url}, {"html", "third"}}};
  qm::jobs::add_job("long", "https://l", Value(), std::nullopt).value();
  // The first answer is the status read; the second is the records page fetched after it.
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "completed"}, {"records", records}})));
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "completed"}, {"records", records}})));
  auto client = std::make_shared<qm::http::Client>();
  qm::test::await(app->executor(), qm::app::poll_crawl_job(app, client, "long", "https://l", std::nullopt,
                                                           std::vector<std::string>{"html", "markdown"}));
  EXPECT_EQ(events("crawl-complete").at(0), (Value{{"job_id", "long"}, {"page_count", 3}, {"status", "completed"}}));
  const fs::path pages = "output/crawls/" + job("long").further.at("output_dir").get<std::string>() + "/pages";
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(pages)) {
    const std::string name = entry.path().filename().string();
    // 255 bytes is the usual limit for one file name on Linux file systems.
    EXPECT_LE(name.size(), 255u);
    // The cut falls between characters, never inside a multi-byte one.
    EXPECT_TRUE(qm::json::is_valid_utf8(name)) << name;
    files[name] = qm::fs::read_file(entry.path()).value();
  }
  ASSERT_EQ(files.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& [name, text] : files) contents.push_back(text);
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"m1", "second", "third"}));
}

TEST_F(CrawlCommandsTest, AFolderThatCannotBeWrittenFailsTheCrawlAndIsRemoved) {
  fake.set_job_plan({{"completed"}, 250});
  const std::string error = "Failed to save the crawl results: ";
  {
    // No folder at all: output/crawls is a file.
    fs::create_directories("output");
    // output/crawls is an ordinary file, so no crawl folder can be made under it.
    qm::fs::write_file_atomic("output/crawls", "not a folder").value();
    ASSERT_TRUE(call_command(handler, "start_crawl", R"({"payload":{"url":"https://s.test"},"wait":true})").ok);
    ASSERT_TRUE(wait_for("crawl-complete"));
    const Value complete = events("crawl-complete").at(0);
    // The failure event holds exactly error, job_id and status, with no page_count.
    EXPECT_EQ(complete.size(), 3u) << complete;
    EXPECT_EQ(complete["status"], "failed");
    EXPECT_TRUE(complete.value("error", "").starts_with(error)) << complete;
    expect_failed("fake-job-1", error);
    fs::remove("output/crawls");
  }
  {
    // The disk fills up while the pages are written: what was written goes again.
    FileSizeLimit full(64 * 1024);  // the first page of records fits, the second does not
    ASSERT_TRUE(call_command(handler, "start_crawl",
                             R"({"payload":{"url":"https://s.test"},"wait":true,"formats":["markdown"]})")
                    .ok);
    // The size limit lasts until the end of this block, which comes only after the second
    // completion has arrived.
    ASSERT_TRUE(wait_for("crawl-complete", 2));
  }
  const Value complete = events("crawl-complete").at(1);
  EXPECT_EQ(complete["status"], "failed");
  EXPECT_TRUE(complete.value("error", "").starts_with(error)) << complete;
  expect_failed("fake-job-2", error);
  // The folder the second crawl began writing has been removed, and nothing else is left under
  // output/crawls.
  EXPECT_TRUE(crawl_folders().empty());
}

TEST_F(CrawlCommandsTest, ACrawlTheStoreCannotKeepIsAnsweredWithItsJobId) {
  fake.set_job_plan({{"running"}, 0});
  // The first crawl is stored while writing still works, so the rerun below has a job to read.
  ASSERT_TRUE(call_command(handler, "start_crawl", R"({"payload":{"url":"https://r.test"}})").ok);
  // With the file size limited to 1 byte, writes to the job store fail, but the request to the
  // service still goes out.
  FileSizeLimit full(1);
  auto started = call_command(handler, "start_crawl", R"({"payload":{"url":"https://a.test"}})");
  EXPECT_FALSE(started.ok);
  // The failure names the job the service did start, fake-job-2, so the user can still find that
  // crawl.
  EXPECT_TRUE(started.text.starts_with("The service started crawl job fake-job-2, but it could not be stored: "))
      << started.text;
  // The rerun can still read fake-job-1. The service starts fake-job-3, which cannot be stored
  // either.
  auto rerun = call_command(handler, "rerun_crawl", R"({"jobId":"fake-job-1"})");
  EXPECT_FALSE(rerun.ok);
  EXPECT_TRUE(rerun.text.starts_with("The service started crawl job fake-job-3, but it could not be stored: "))
      << rerun.text;
}

TEST_F(CrawlCommandsTest, BatchSubmitsEveryUrlAndReportsEachStep) {
  qm::fs::write_file_atomic("urls.txt", "https://one\nhttps://two\nhttps://three\n").value();
  // The three start answers are handed out in order, one per URL. The second, a 400, fails only
  // that URL.
  fake.script("crawl", FakeAnswer::json(200, envelope("b-1")));
  fake.script("crawl", FakeAnswer::json(400, Value{{"success", false}, {"errors", {"refused"}}}));
  fake.script("crawl", FakeAnswer::json(200, envelope("b-3")));
  auto answer = call_command(handler, "batch_crawl", R"({"file":"urls.txt","payload":{"url":"","limit":2}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer lists only the jobs that were started. The refused URL appears only in its
  // crawl_failed event.
  EXPECT_EQ(answer.text, R"(["b-1","b-3"])");
  const Value expected = Value::array({
      {{"count", 3}, {"type", "urls_found"}},
      {{"index", 1}, {"total", 3}, {"type", "crawl_start"}, {"url", "https://one"}},
      {{"index", 1}, {"job_id", "b-1"}, {"total", 3}, {"type", "crawl_submitted"}, {"url", "https://one"}},
      {{"index", 2}, {"total", 3}, {"type", "crawl_start"}, {"url", "https://two"}},
      {{"error", R"(API error: {"errors":["refused"],"messages":null,"result":null,"success":false})"},
       {"index", 2},
       {"total", 3},
       {"type", "crawl_failed"},
       {"url", "https://two"}},
      {{"index", 3}, {"total", 3}, {"type", "crawl_start"}, {"url", "https://three"}},
      {{"index", 3}, {"job_id", "b-3"}, {"total", 3}, {"type", "crawl_submitted"}, {"url", "https://three"}},
      {{"started", 2}, {"total", 3}, {"type", "batch_done"}},
  });
  EXPECT_EQ(Value(events("batch-progress")), expected);
  auto jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), 2u);
  // Labels use the URL's index among all URLs in the list, so the refused second URL leaves a gap
  // between 1/3 and 3/3.
  EXPECT_EQ(jobs[0].label, "batch 1/3");
  EXPECT_EQ(jobs[1].label, "batch 3/3");
  EXPECT_EQ(jobs[1].url, "https://three");
  // Each job's payload is the batch payload with the list's URL in place of the empty url, the
  // limit kept and the default crawlPurposes added.
  EXPECT_EQ(jobs[1].payload, (Value{{"url", "https://three"}, {"limit", 2}, {"crawlPurposes", {"search"}}}));
  // Without wait, a batch only submits: no status is read.
  EXPECT_TRUE(fake.requests_to("crawl_status").empty());
}

TEST_F(CrawlCommandsTest, BatchWithWaitSavesOrEndsEachJobBeforeTheNext) {
  // A JSON array of URLs is accepted as a list, just like a text file with one URL per line.
  qm::fs::write_file_atomic("urls.json", R"(["https://done", "https://limited", "https://broken"])").value();
  fake.script("crawl", FakeAnswer::json(200, envelope("d-1")));
  fake.script("crawl", FakeAnswer::json(200, envelope("d-2")));
  fake.script("crawl", FakeAnswer::json(200, envelope("d-3")));
  // The status answers are taken in order. d-1 completes with one record, and its records page
  // then returns two, so page_count is 2.
  fake.script("crawl_status",
              FakeAnswer::json(200, envelope({{"status", "completed"},
                                              {"records", {{{"url", "https://done/a"}, {"markdown", "# a"}}}}})));
  fake.script(
      "crawl_status",
      FakeAnswer::json(
          200,
          envelope({{"status", "completed"},
                    {"records", {{{"url", "https://done/a"}, {"markdown", "# a"}}, {{"url", "https://done/b"}}}}})));
  // d-2 ends because of limits and has nothing to save. d-3 completes, but its records page has no
  // result.
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "cancelled_due_to_limits"}})));
  fake.script("crawl_status", FakeAnswer::json(200, envelope({{"status", "completed"}})));
  fake.script("crawl_status", FakeAnswer::json(200, Value{{"success", true}}));  // its records cannot be had
  auto answer = call_command(handler, "batch_crawl",
                             R"({"file":"urls.json","payload":{"url":""},"wait":true,"formats":["markdown"]})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"(["d-1","d-2","d-3"])");
  std::vector<std::string> types;
  for (const auto& e : events("batch-progress")) types.push_back(e["type"]);
  EXPECT_EQ(types,
            (std::vector<std::string>{"urls_found", "crawl_start", "crawl_submitted", "crawl_waiting", "crawl_complete",
                                      "crawl_start", "crawl_submitted", "crawl_waiting", "crawl_ended", "crawl_start",
                                      "crawl_submitted", "crawl_waiting", "crawl_ended", "batch_done"}));
  auto progress = events("batch-progress");
  EXPECT_EQ(progress[4], (Value{{"job_id", "d-1"}, {"page_count", 2}, {"type", "crawl_complete"}}));
  // An ending that is not completed gives crawl_ended with its status and no error.
  EXPECT_EQ(progress[8], (Value{{"job_id", "d-2"}, {"status", "cancelled_due_to_limits"}, {"type", "crawl_ended"}}));
  const std::string records_error =
      R"(Failed to fetch the crawl's records: API error: {"error":"no result in response"})";
  EXPECT_EQ(progress[12],
            (Value{{"error", records_error}, {"job_id", "d-3"}, {"status", "failed"}, {"type", "crawl_ended"}}));
  // A batch reports its jobs through batch-progress only, never through crawl-status events.
  EXPECT_TRUE(events("crawl-status").empty());
  EXPECT_EQ(job("d-1").status, "completed");
  EXPECT_EQ(job("d-2").status, "cancelled_due_to_limits");
  expect_failed("d-3", records_error);
  auto dir = job("d-1").further.at("output_dir").get<std::string>();
  // The label "batch 1/3" appears in the folder name as batch_1_3, after the host.
  EXPECT_NE(dir.find("done_batch_1_3_"), std::string::npos) << dir;
  EXPECT_TRUE(fs::exists("output/crawls/" + dir + "/pages/done_a.md"));
  // Only d-1 has a folder: the ended and the failed jobs left none.
  EXPECT_EQ(crawl_folders(), std::vector<std::string>{dir});
}

TEST_F(CrawlCommandsTest, ABatchUnderTheRateLimitCompletesAndSaysWhereItWaits) {
  qm::fs::write_file_atomic("urls.txt", "https://one\nhttps://two\n").value();
  fake.set_job_plan({{"completed"}, 120});
  fake.limit_rate(qm::test::FakeRateLimit{std::chrono::milliseconds(200), true});
  auto answer = call_command(handler, "batch_crawl", R"({"file":"urls.txt","payload":{"url":""},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, R"(["fake-job-1","fake-job-2"])");
  std::vector<std::string> types;
  std::size_t waits = 0;
  std::optional<std::string> job_of_url;
  for (const auto& e : events("batch-progress")) {
    // Follows which job the current URL belongs to: it is set when the URL's job is submitted and
    // cleared when the next URL starts. A rate_limited event carries a job_id exactly when its
    // URL's job already exists.
    if (e["type"] == "crawl_submitted") job_of_url = e["job_id"];
    if (e["type"] == "crawl_start") job_of_url.reset();
    if (e["type"] != "rate_limited") {
      types.push_back(e["type"]);
      continue;
    }
    ++waits;
    EXPECT_GE(e["retry_in"].get<int>(), 1) << e;
    EXPECT_EQ(e["total"], 2) << e;
    EXPECT_EQ(e["url"], e["index"] == 1 ? "https://one" : "https://two") << e;
    EXPECT_EQ(e.contains("job_id") ? std::optional<std::string>(e["job_id"]) : std::nullopt, job_of_url) << e;
  }
  EXPECT_GT(waits, 0u);
  // Apart from the waits, the sequence is the same as a batch with no rate limit.
  EXPECT_EQ(types, (std::vector<std::string>{"urls_found", "crawl_start", "crawl_submitted", "crawl_waiting",
                                             "crawl_complete", "crawl_start", "crawl_submitted", "crawl_waiting",
                                             "crawl_complete", "batch_done"}));
  for (const char* id : {"fake-job-1", "fake-job-2"}) {
    EXPECT_EQ(job(id).status, "completed");
    EXPECT_EQ(job(id).further.at("page_count"), 120);
  }
}

TEST_F(CrawlCommandsTest, BatchFailsWholeOnlyForTheFileOrTheCredentials) {
  auto missing = call_command(handler, "batch_crawl", R"({"file":"none.txt","payload":{"url":""}})");
  EXPECT_FALSE(missing.ok);
  // A list that cannot be read fails the whole command with the system's reason.
  EXPECT_EQ(missing.text, "Could not read the URL list none.txt: No such file or directory");
  qm::fs::write_file_atomic("empty.txt", "# only a comment\n").value();
  auto empty = call_command(handler, "batch_crawl", R"({"file":"empty.txt","payload":{"url":""}})");
  // A list holding only a comment answers an empty array and emits no_urls alone.
  EXPECT_EQ(empty.text, "[]");
  EXPECT_EQ(events("batch-progress"), (std::vector<Value>{{{"type", "no_urls"}}}));

  // Entries without a scheme still count as URLs: 3 are found.
  qm::fs::write_file_atomic("three.txt", "a.test\nb.test\nc.test").value();
  qm::env::remove("CF_API_TOKEN");
  auto no_credentials = call_command(handler, "batch_crawl", R"({"file":"three.txt","payload":{"url":""}})");
  EXPECT_EQ(no_credentials.text, kMissingCredentialsText);
  // The count is reported first; the missing credentials then stop the batch before any request.
  EXPECT_EQ(events("batch-progress").back(), (Value{{"count", 3}, {"type", "urls_found"}}));
  EXPECT_TRUE(fake.requests().empty());
}

// Only the list's http(s) URLs reach the service, each as the single URL field would send it; the other
// entries are named in the events, and the system's own files are no lists at all.
TEST_F(CrawlCommandsTest, BatchSendsOnlyUrlsAndNamesWhatItSkips) {
  qm::fs::write_file_atomic("mixed.txt", "CF_API_TOKEN=tok\nexample.com/a\nHOME=/root\nhttps://b.test/\n").value();
  auto answer = call_command(handler, "batch_crawl", R"({"file":"mixed.txt","payload":{"url":""}})");
  ASSERT_TRUE(answer.ok) << answer.text;
  std::vector<std::string> sent;
  for (const auto& request : fake.requests_to("crawl")) {
    sent.push_back(qm::json::parse(request.body).value()["url"].get<std::string>());
    EXPECT_EQ(request.body.find("CF_API_TOKEN"), std::string::npos);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"https://example.com/a", "https://b.test/"}));
  const auto progress = events("batch-progress");
  ASSERT_GE(progress.size(), 2u);
  // The skipped entries are reported, with their count, before the URLs found.
  EXPECT_EQ(
      progress[0],
      (Value{{"count", 2}, {"skipped", Value::array({"CF_API_TOKEN=tok", "HOME=/root"})}, {"type", "urls_skipped"}}));
  EXPECT_EQ(progress[1], (Value{{"count", 2}, {"type", "urls_found"}}));

  // A file that is no list at all is told as a count and its first entries, cut short.
  std::string secrets;
  // 40 lines, each "SECRET_i=" followed by 200 k's, none of them a URL.
  for (int i = 0; i < 40; ++i) secrets += "SECRET_" + std::to_string(i) + "=" + std::string(200, 'k') + "\n";
  qm::fs::write_file_atomic("secrets.txt", secrets).value();
  auto none = call_command(handler, "batch_crawl", R"({"file":"secrets.txt","payload":{"url":""}})");
  EXPECT_EQ(none.text, "[]");
  // The event before the last one is the report of what was skipped.
  const Value skipped = events("batch-progress").at(events("batch-progress").size() - 2);
  EXPECT_EQ(skipped["type"], "urls_skipped");
  EXPECT_EQ(skipped["count"], 40);
  ASSERT_EQ(skipped["skipped"].size(), 10u);
  // Each entry is cut to 100 characters: "SECRET_9=" is 9 characters, leaving 91 k's.
  EXPECT_EQ(skipped["skipped"][9], ("SECRET_9=" + std::string(91, 'k')));
  // Only the first 10 of the 40 entries are named, so SECRET_10 and the entries after it appear
  // nowhere in the event.
  EXPECT_EQ(skipped.dump().find("SECRET_10"), std::string::npos);

  const auto before = events("batch-progress").size();
  // Files under /proc, /sys and /dev are refused by their path before any event. The request count
  // stays at the 2 URLs from the first list.
  auto environ_list = call_command(handler, "batch_crawl", R"({"file":"/proc/self/environ","payload":{"url":""}})");
  EXPECT_FALSE(environ_list.ok);
  EXPECT_EQ(environ_list.text,
            "Could not read the URL list /proc/self/environ: files under /proc, /sys and /dev are not URL lists");
  EXPECT_EQ(events("batch-progress").size(), before);
  EXPECT_EQ(fake.requests_to("crawl").size(), 2u);
}

}  // namespace
