// What goes to the service and what is accepted from it, checked against the shapes of the service's
// published API: request bodies compared key by key as the fake service received them, and answers in
// the forms the service gives.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/inputs.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/quivermantle/records/fixture.hpp"
#include "tests/support/await.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using qm::json::Value;
using qm::test::call_command;
using qm::test::FakeAnswer;
namespace records = qm::records;

// Points the app at a fake service and gives it credentials. Tests then read back the bodies the
// fake received, either after running a command through handler or after a direct request through
// client.
class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every request to the service goes to the fake, which records each body per endpoint.
    qm::env::set("QUIVERMANTLE_API_BASE_URL", fake.base_url());
    qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
    // By default every started job reports completed; tests that need other statuses replace this
    // plan.
    fake.set_job_plan({{"completed"}, 0});
  }
  qm::api::EndpointClient endpoint(std::string_view name) {
    // The URL and headers carry the account and token set in SetUp, for tests that call request
    // functions directly instead of through a command.
    return {fake.endpoint_url("acc", name), {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}};
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    // Blocks until the awaitable finishes on the runtime's executor, and returns its value.
    return qm::test::await(runtime.executor(), std::move(task));
  }
  // The body of the last request to the endpoint, parsed.
  Value last_body(std::string_view endpoint) const {
    auto sent = fake.requests_to(endpoint);
    // With no request sent, a null Value is returned; a body that is not JSON becomes the string
    // "not JSON". Either one fails an equality check against an expected object instead of
    // throwing.
    if (sent.empty()) return Value();
    return qm::json::parse(sent.back().body).value_or(Value("not JSON"));
  }
  // Starts a crawl through the command and gives the body the service received.
  Value started_body(const std::string& payload) {
    // The payload is spliced in as raw text, so it must be valid JSON.
    auto answer = call_command(handler, "start_crawl", R"({"payload":)" + payload + "}");
    EXPECT_TRUE(answer.ok) << answer.text;
    return last_body("crawl");
  }
  // Waits until `count` events of that name have arrived.
  bool wait_for_event(const std::string& name, std::size_t count, std::chrono::milliseconds timeout) const {
    // Counts every event of that name received so far, including those from earlier steps of the
    // same test, and checks again every 20 ms until the timeout.
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      std::size_t seen = 0;
      for (const auto& [event, payload] : app->events())
        if (event == name) ++seen;
      if (seen >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  qm::test::TempWorkDir work;
  qm::test::FakeService fake;
  qm::rt::Runtime runtime{2};
  qm::http::Client client;
  // Members are built in declaration order, so work exists before app is constructed with its
  // path, and app exists before handler takes it.
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  // The handler gets its own AppState and http client, separate from the client member used for
  // direct requests.
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(
      std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app);
};

TEST_F(WireTest, CrawlScopeGoesInsideOptionsAndTheStoredPayloadKeepsItsForm) {
  // As the crawl form sends it.
  const std::string payload =
      R"({"url":"https://example.com","limit":10,"formats":["markdown"],"rejectResourceTypes":["image"],)"
      R"("render":true,"includeExternalLinks":false,"includeSubdomains":true,)"
      R"("includePatterns":["https://example.com/blog/**"],"excludePatterns":["https://example.com/privacy/**"]})";
  const Value expected = Value::parse(
      R"({"url":"https://example.com","limit":10,"formats":["markdown"],"rejectResourceTypes":["image"],)"
      R"("render":true,"options":{"includeExternalLinks":false,"includeSubdomains":true,)"
      R"("includePatterns":["https://example.com/blog/**"],"excludePatterns":["https://example.com/privacy/**"]},)"
      R"("crawlPurposes":["search"]})");
  // The form sends the scope keys at the top level. The service must receive them inside
  // "options", with crawlPurposes ["search"] added.
  EXPECT_EQ(started_body(payload), expected);
  // The job is looked up by the id the fake gave the crawl, and its stored payload must keep the
  // form's flat shape.
  auto stored = qm::jobs::get_job("fake-job-1").value();
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->payload.contains("options"));
  EXPECT_EQ(stored->payload["includeSubdomains"], true);

  // Stored jobs of either form re-run in the service's form; a key of the record wins over the same key
  // in a stored "options", whose other keys are kept.
  struct Case {
    const char* stored;
    const char* options;
  };
  const Case cases[] = {
      {R"({"url":"https://a.test","includeSubdomains":true,"excludePatterns":["x/**"]})",
       R"({"includeSubdomains":true,"excludePatterns":["x/**"]})"},
      {R"({"url":"https://a.test","options":{"includeSubdomains":true,"includePatterns":["y/**"]}})",
       R"({"includeSubdomains":true,"includePatterns":["y/**"]})"},
      {R"({"url":"https://a.test","includeSubdomains":false,"options":{"includeSubdomains":true,"other":1}})",
       R"({"includeSubdomains":false,"other":1})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Ids run stored-1, stored-2, stored-3, so each case re-runs its own job.
    const std::string id = "stored-" + std::to_string(++n);
    ASSERT_TRUE(qm::jobs::add_job(id, "https://a.test", Value::parse(c.stored), std::nullopt));
    auto answer = call_command(handler, "rerun_crawl", R"({"jobId":")" + id + R"("})");
    ASSERT_TRUE(answer.ok) << answer.text;
    Value body = last_body("crawl");
    EXPECT_EQ(body["options"], Value::parse(c.options)) << c.stored;
    // Walks every key that CrawlPayload declares; none marked kCrawlScope may appear at the top
    // level of the sent body.
    for (const auto& key : describe(qm::json::Tag<records::CrawlPayload>{}).declaration()) {
      const bool scope = (key.marks & records::kCrawlScope) != 0;
      EXPECT_FALSE(scope && body.contains(std::string(key.key))) << key.key << " in " << c.stored;
    }
  }
  // The three re-runs complete asynchronously, so the test waits for one crawl-complete event per
  // case before ending.
  EXPECT_TRUE(wait_for_event("crawl-complete", std::size(cases), std::chrono::seconds(20)));
}

TEST_F(WireTest, CrawlJsonOptionsSendTheSchemaAsResponseFormat) {
  struct Case {
    const char* json_options;
    const char* sent;
  };
  // A schema is sent as response_format of type json_schema. A missing or null schema sends no
  // response_format, and a schema without a prompt is still sent.
  const Case cases[] = {
      {R"({"prompt":"Titles","schema":{"type":"object","properties":{"t":{"type":"string"}}}})",
       R"({"prompt":"Titles","response_format":{"type":"json_schema",)"
       R"("json_schema":{"type":"object","properties":{"t":{"type":"string"}}}}})"},
      {R"({"prompt":"Titles"})", R"({"prompt":"Titles"})"},
      {R"({"prompt":"Titles","schema":null})", R"({"prompt":"Titles"})"},
      {R"({"schema":{"type":"object"}})",
       R"({"response_format":{"type":"json_schema","json_schema":{"type":"object"}}})"},
  };
  for (const auto& c : cases) {
    Value body = started_body(std::string(R"({"url":"https://a.test","formats":["json"],"jsonOptions":)") +
                              c.json_options + "}");
    // Each body carries exactly these keys, with crawlPurposes added, so nothing else from
    // jsonOptions may leak into it.
    EXPECT_EQ(body, (Value{{"url", "https://a.test"},
                           {"formats", {"json"}},
                           {"jsonOptions", Value::parse(c.sent)},
                           {"crawlPurposes", {"search"}}}))
        << c.json_options;
  }
}

TEST_F(WireTest, StaticCrawlsLeaveTheRenderingOnlyKeysOut) {
  const std::string rest =
      R"("url":"https://a.test","limit":5,"depth":2,"source":"links","formats":["html"],"maxAge":60,)"
      R"("modifiedSince":1700000000,"cacheTTL":0,"rejectResourceTypes":["image","font"],)"
      R"("waitForSelector":{"selector":"#main"},"viewport":{"width":1,"height":2},"gotoOptions":{"timeout":1},)"
      R"("includeSubdomains":true,"jsonOptions":{"prompt":"p"})";
  // With render false, rejectResourceTypes, waitForSelector, viewport and gotoOptions are dropped.
  // Every other key is kept, and includeSubdomains moves into options.
  EXPECT_EQ(started_body(R"({"render":false,)" + rest + "}"),
            Value::parse(R"({"url":"https://a.test","limit":5,"formats":["html"],"depth":2,"source":"links",)"
                         R"("render":false,"options":{"includeSubdomains":true},"maxAge":60,)"
                         R"("modifiedSince":1700000000,"jsonOptions":{"prompt":"p"},"cacheTTL":0,)"
                         R"("crawlPurposes":["search"]})"));
  // A rendering crawl, or one that does not say, keeps them.
  for (const char* render : {R"("render":true,)", ""}) {
    // The empty render string leaves the render key out entirely, which must keep the same four
    // keys as render true.
    Value body = started_body(std::string("{") + render + rest + "}");
    for (const char* key : {"rejectResourceTypes", "waitForSelector", "viewport", "gotoOptions"})
      EXPECT_TRUE(body.contains(key)) << key << " with " << render;
  }
}

TEST_F(WireTest, PagePayloadsSpellTheServiceKeys) {
  records::ContentPayload content;
  content.url = "https://a.test";
  content.set_javascript_enabled = false;
  ASSERT_TRUE(run(qm::api::request_content(client, endpoint("content"), content)));
  // Unset fields are left out of the body, and set_javascript_enabled is spelled
  // setJavaScriptEnabled as the service reads it.
  EXPECT_EQ(last_body("content"), (Value{{"url", "https://a.test"}, {"setJavaScriptEnabled", false}}));

  // The json endpoint's "response_format" as the service reads it, as the crawl's "jsonOptions" has it: "type",
  // then "json_schema", null when no schema was given; none when neither was given.
  struct Case {
    const char* response_format;
    const char* sent;  // "" for no "response_format"
  };
  // An empty formatType counts as not given, and a schema alone implies json_schema. For example,
  // {"formatType":"","schema":{...}} sends type json_schema with that schema.
  const Case cases[] = {
      {R"({"formatType":"json_schema"})", R"({"type":"json_schema","json_schema":null})"},
      {R"({"schema":{"type":"object"}})", R"({"type":"json_schema","json_schema":{"type":"object"}})"},
      {R"({"formatType":"","schema":{"type":"object"}})", R"({"type":"json_schema","json_schema":{"type":"object"}})"},
      {R"({"formatType":"json_schema","schema":{"type":"object"}})",
       R"({"type":"json_schema","json_schema":{"type":"object"}})"},
      {R"({"formatType":""})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    auto input = records::testing::read<records::JsonExtractInput>(
        std::string(R"({"url":"https://a.test","prompt":"p","responseFormat":)") + c.response_format + "}");
    ASSERT_TRUE(input) << input.error();
    ASSERT_TRUE(run(
        qm::api::request_page<qm::api::kJsonEndpoint>(client, endpoint("json"), records::build_json_payload(*input))));
    std::string expected = R"({"url":"https://a.test","prompt":"p")";
    if (*c.sent) expected += std::string(R"(,"response_format":)") + c.sent;
    // Compares the raw body text rather than parsed values, so the key order of url, prompt and
    // response_format is pinned as well.
    EXPECT_EQ(fake.requests_to("json").back().body, expected + "}") << c.response_format;
  }
}

TEST_F(WireTest, ScrapeResultsGivenAsOneElementReadAsAListOfOne) {
  // The first selector's results arrive as a single object and the second's as a list, so one
  // answer covers both forms.
  fake.script("scrape", FakeAnswer::json_text(200, R"({"success":true,"result":[)"
                                                   R"({"selector":"h1","results":{"text":"Hello","html":"Hello",)"
                                                   R"("attributes":[{"name":"id","value":"t"}],"height":20,)"
                                                   R"("width":100,"top":8,"left":0}},)"
                                                   R"({"selector":"p","results":[{"text":"a"},{"text":"b"}]}]})"));
  records::ScrapePayload payload;
  payload.url = "https://a.test";
  payload.elements = {{"h1"}, {"p"}};
  auto answer = run(qm::api::request_page<qm::api::kScrapeEndpoint>(client, endpoint("scrape"), payload));
  ASSERT_TRUE(answer) << qm::api::display_api_error(answer.error());
  ASSERT_TRUE(answer->result);
  const auto& selectors = *answer->result;
  ASSERT_EQ(selectors.size(), 2u);
  ASSERT_EQ(selectors[0].results.size(), 1u);
  EXPECT_EQ(selectors[0].results[0].text, "Hello");
  EXPECT_EQ(selectors[0].results[0].attributes.at(0).value, "t");
  EXPECT_EQ(selectors[0].results[0].width, 100.0);
  EXPECT_EQ(selectors[1].results.size(), 2u);

  // A null, a string, or an object whose attributes is null must each make the whole request fail.
  for (const char* bad : {R"("results":null)", R"("results":"x")", R"("results":{"attributes":null})"}) {
    fake.script("scrape", FakeAnswer::json_text(
                              200, std::string(R"({"success":true,"result":[{"selector":"h1",)") + bad + "}]}"));
    EXPECT_FALSE(run(qm::api::request_page<qm::api::kScrapeEndpoint>(client, endpoint("scrape"), payload))) << bad;
  }
}

TEST_F(WireTest, CancelledIsAnEndingFailureStatus) {
  // The job reports running on its first status poll and cancelled on its second.
  fake.set_job_plan({{"running", "cancelled"}, 0});
  auto answer = call_command(handler, "start_crawl", R"({"payload":{"url":"https://a.test"},"wait":true})");
  ASSERT_TRUE(answer.ok) << answer.text;
  ASSERT_TRUE(wait_for_event("crawl-complete", 1, std::chrono::seconds(15)));
  Value complete;
  // Keeps the payload of the last crawl-complete event seen.
  for (const auto& [event, payload] : app->events())
    if (event == "crawl-complete") complete = payload;
  EXPECT_EQ(complete, (Value{{"job_id", "fake-job-1"}, {"status", "cancelled"}}));
  EXPECT_EQ(qm::jobs::get_job("fake-job-1").value()->status, "cancelled");
  // Two status requests, one per planned status, show that polling stopped at cancelled.
  EXPECT_EQ(fake.requests_to("crawl_status").size(), 2u);
  EXPECT_TRUE(records::FAILURE_STATUSES.contains("cancelled"));
}

}  // namespace
