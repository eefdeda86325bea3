/*
 * Drives the fake rendering service end to end through the real HTTP client: each test sends
 * requests to the fake's endpoint URLs, then checks both the answers and what the fake recorded.
 * The fixture gives every test its own runtime, client and FakeService, so scripts, records, jobs
 * and rate limits never carry over between tests. Answers are scripted either by calling
 * FakeService directly or through the "/__control/..." HTTP commands, which the fake does not
 * record.
 */
#include "tests/fake_service/fake_service.hpp"

#include <gtest/gtest.h>

#include "platform/http/client.hpp"
#include "tests/support/await.hpp"

namespace {

using qm::test::FakeAnswer;
using qm::test::FakeService;

class FakeServiceTest : public ::testing::Test {
 protected:
  // Sends one request with a fixed bearer token and JSON content type, then blocks on the
  // runtime's executor until it finishes. Statuses such as 404 or 429 come back as successful
  // values. A failed Expected carries an error that may still hold a partial answer, as the
  // CloseEarly case below shows.
  qm::Expected<qm::http::Response, qm::http::Error> call(std::string method, std::string url,
                                                         std::optional<std::string> body = std::nullopt) {
    qm::http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    return qm::test::await(runtime.executor(), client.send(std::move(request)));
  }
  // Every test uses account "acc", which the recorded request's account field is checked against.
  std::string url(std::string_view endpoint) { return fake.endpoint_url("acc", endpoint); }

  qm::rt::Runtime runtime{2};
  qm::http::Client client;
  FakeService fake;
};

TEST_F(FakeServiceTest, AnswersEveryEndpointByDefaultAndRecordsRequests) {
  struct Case {
    std::string endpoint;
    std::string content_type;
    std::string fragment;
  };
  // Each endpoint's default answer must have this Content-Type and contain this fragment of its
  // body.
  const Case cases[] = {
      {"content", "application/json", "\"result\":\"<!DOCTYPE html>"},
      {"markdown", "application/json", "\"result\":\"# https://example.com"},
      {"links", "application/json", "\"result\":[\"https://example.com/a\""},
      {"scrape", "application/json", "\"selector\":\"h1\""},
      {"json", "application/json", "\"title\":\"Fake page\""},
      {"snapshot", "application/json", "\"screenshot\":\"iVBOR"},
      {"screenshot", "image/png", "PNG"},
      {"pdf", "application/pdf", "%PDF-1.4"},
  };
  const std::string body = R"({"url":"https://example.com","elements":[{"selector":"h1"}]})";
  for (const auto& c : cases) {
    auto answer = call("POST", url(c.endpoint), body);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("Content-Type"), c.content_type) << c.endpoint;
    EXPECT_NE(answer->body.find(c.fragment), std::string::npos) << c.endpoint << ": " << answer->body;
  }
  auto seen = fake.requests();
  // One record per call, in call order, so seen[0] is the content request. The lowercase
  // "authorization" lookup still finds the "Authorization" header that was sent.
  ASSERT_EQ(seen.size(), std::size(cases));
  EXPECT_EQ(seen[0].endpoint, "content");
  EXPECT_EQ(seen[0].account, "acc");
  EXPECT_EQ(seen[0].body, body);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok");
}

TEST_F(FakeServiceTest, ScriptedAnswersComeInOrderThenTheStickyOne) {
  // One queued answer, two more, then the sticky one, so five calls give 500, 200, 200, 404, 404.
  fake.script("content", FakeAnswer::of_type(500, "text/html", "first"));
  fake.script("content", FakeAnswer::json_text(200, "{\"success\":false}"), 2);
  fake.script_always("content", FakeAnswer::of_type(404, "text/plain", "always"));
  std::vector<std::pair<int, std::string>> got;
  for (int i = 0; i < 5; ++i) {
    auto answer = call("POST", url("content"), "{}");
    ASSERT_TRUE(answer);
    got.emplace_back(answer->status, answer->body);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{500, "first"},
                                                           {200, "{\"success\":false}"},
                                                           {200, "{\"success\":false}"},
                                                           {404, "always"},
                                                           {404, "always"}}));

  // With CloseEarly the client fails but still saw the 404 status line. With Drop the error holds
  // no answer at all.
  FakeAnswer cut = FakeAnswer::of_type(404, "text/plain", "part");
  cut.breaks = FakeAnswer::Break::CloseEarly;
  fake.script("markdown", cut);
  auto broken = call("POST", url("markdown"), "{}");
  ASSERT_FALSE(broken);
  ASSERT_TRUE(broken.error().answer);
  EXPECT_EQ(broken.error().answer->status, 404);

  FakeAnswer dropped;
  dropped.breaks = FakeAnswer::Break::Drop;
  fake.script("links", dropped);
  auto none = call("POST", url("links"), "{}");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().answer);
}

TEST_F(FakeServiceTest, CrawlJobsMoveOnAndPageTheirRecords) {
  // Each status request moves the job one status on: the first says running, the second completed,
  // and later ones stay completed. The job has 250 records.
  fake.set_job_plan({{"running", "completed"}, 250});
  auto created = call("POST", url("crawl"), R"({"url":"https://example.com"})");
  ASSERT_TRUE(created);
  auto id = qm::json::parse(created->body).value()["result"].get<std::string>();

  auto status = [&](const std::string& query) {
    auto answer = call("GET", url("crawl/" + id + query));
    EXPECT_TRUE(answer);
    return qm::json::parse(answer->body).value()["result"];
  };
  EXPECT_EQ(status("")["status"], "running");
  EXPECT_EQ(status("")["status"], "completed");
  // A limit of 100 from the start gives records 1 to 100 and cursor "100". Cursor 200 gives the
  // last 50, page-201 to page-250, and no cursor because the records have run out.
  auto first = status("?limit=100");
  EXPECT_EQ(first["records"].size(), 100u);
  EXPECT_EQ(first["cursor"], "100");
  auto last = status("?limit=100&cursor=200");
  EXPECT_EQ(last["records"].size(), 50u);
  EXPECT_FALSE(last.contains("cursor"));
  EXPECT_EQ(last["records"][0]["url"], "https://example.com/page-201");

  // A cancellation ends a crawl that runs; one that has ended stays as it ended.
  const std::string running = fake.add_job("https://example.com", {{"running"}, 0});
  // Cancelling the completed job leaves it completed, while the running job becomes
  // cancelled_by_user.
  for (const auto& job : {id, running}) ASSERT_TRUE(call("DELETE", url("crawl/" + job)));
  EXPECT_EQ(fake.job_status(id), "completed");
  EXPECT_EQ(fake.job_status(running), "cancelled_by_user");
  // An unknown id is still recorded as a crawl_status request, with job_id "nope".
  auto missing = call("GET", url("crawl/nope"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(fake.requests_to("crawl_status").back().job_id, "nope");
}

TEST_F(FakeServiceTest, ControlEndpointScriptsAndReports) {
  auto scripted = call("POST", fake.base_url() + "/__control/script",
                       R"({"endpoint":"pdf","status":422,"json":{"success":false,"messages":["m"]}})");
  ASSERT_TRUE(scripted);
  EXPECT_EQ(scripted->status, 200) << scripted->body;
  auto answer = call("POST", url("pdf"), "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 422);
  EXPECT_EQ(answer->body, R"({"messages":["m"],"success":false})");
  EXPECT_EQ(answer->header("Content-Type"), "application/json");

  // An unknown break value is refused with 400, and nothing is scripted.
  auto refused = call("POST", fake.base_url() + "/__control/script", R"({"endpoint":"pdf","break":"sideways"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);

  auto listed = call("GET", fake.base_url() + "/__control/requests");
  ASSERT_TRUE(listed);
  auto list = qm::json::parse(listed->body).value();
  ASSERT_EQ(list.size(), 1u);  // control requests are not recorded
  EXPECT_EQ(list[0]["endpoint"], "pdf");
  EXPECT_EQ(list[0]["body"], "{}");
}

TEST_F(FakeServiceTest, AFillRateAndRequestsThatFailAGivenNumberOfTimes) {
  const std::string control = fake.base_url() + "/__control/";
  // A 60 s interval lets the content request through, so the crawl request right after it gets
  // 429. The gate is shared by every endpoint, and Retry-After is the whole seconds until the next
  // pass.
  ASSERT_EQ(call("POST", control + "rate_limit", R"({"interval_ms":60000,"retry_after":true})")->status, 200);
  EXPECT_EQ(call("POST", url("content"), "{}")->status, 200);
  auto refused = call("POST", url("crawl"), R"({"url":"https://example.com"})");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->header("Retry-After"), "60");
  ASSERT_EQ(fake.requests_to("crawl").size(), 1u);
  EXPECT_TRUE(fake.requests_to("crawl")[0].rate_limited);
  // The refused crawl is recorded with rate_limited set, but no job is created.
  EXPECT_EQ(fake.job_status("fake-job-1"), std::nullopt);  // a refused request did nothing
  ASSERT_EQ(call("POST", control + "rate_limit", "{}")->status, 200);

  // The first query lacks "cursor=100", so it falls through to 404 for the unknown job. The next
  // two match and get 502; by the fourth the count is used up, and it gets 404 again.
  ASSERT_EQ(call("POST", control + "fail",
                 R"({"endpoint":"crawl_status","target_part":"cursor=100","status":502,"body":"bad","times":2})")
                ->status,
            200);
  std::vector<int> statuses;
  for (const char* query : {"?limit=100", "?limit=100&cursor=100", "?limit=100&cursor=100", "?limit=100&cursor=100"})
    statuses.push_back(call("GET", url(std::string("crawl/none") + query))->status);
  EXPECT_EQ(statuses, (std::vector<int>{404, 502, 502, 404}));

  // A Retry-After of the test's choosing, and a failing that lasts until it is ended.
  ASSERT_EQ(call("POST", control + "rate_limit", R"({"interval_ms":60000,"retry_after_seconds":10})")->status, 200);
  EXPECT_EQ(call("POST", url("content"), "{}")->status, 200);
  EXPECT_EQ(call("POST", url("content"), "{}")->header("Retry-After"), "10");
  ASSERT_EQ(call("POST", control + "rate_limit", "{}")->status, 200);
  // With no target_part and a 600 s span, every crawl_status request gets 503 until stop_failing
  // ends it.
  ASSERT_EQ(call("POST", control + "fail", R"({"endpoint":"crawl_status","status":503,"for_ms":600000})")->status, 200);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(call("GET", url("crawl/none"))->status, 503);
  fake.stop_failing();
  EXPECT_EQ(call("GET", url("crawl/none"))->status, 404);
}

}  // namespace
