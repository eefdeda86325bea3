/*
 * Drives the request functions against a local fake service and checks, as text, how each answer
 * is judged: page endpoints read the status before the envelope, binary endpoints test the content
 * type first, crawl creation reads the envelope before the status, and crawl status and deletion
 * go by the envelope alone. A fixture builds endpoint clients for the fake with a bearer token,
 * runs each coroutine to completion on a runtime, and turns each result into "ok" or the error's
 * kind and text. Further tests cover job-id escaping, connection failures, timeouts, redirects out
 * of the origin, concurrency and character-safe truncation.
 */
#include "quivermantle/api/requests.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "platform/env/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/await.hpp"
#include "tests/support/ports.hpp"

namespace {

using qm::api::ApiError;
using qm::api::EndpointClient;
using qm::test::FakeAnswer;
namespace records = qm::records;

FakeAnswer typed(std::uint16_t status, std::string content_type, std::string body) {
  return FakeAnswer::of_type(status, std::move(content_type), std::move(body));
}
FakeAnswer json_answer(std::uint16_t status, std::string body) {
  return FakeAnswer::json_text(status, std::move(body));
}
// The body starts like JSON and the connection then closes, so neither a JSON parse nor a text
// read of the body can complete.
FakeAnswer cut_short(std::uint16_t status, std::string content_type) {
  FakeAnswer answer = typed(status, std::move(content_type), "{\"succ");
  answer.breaks = FakeAnswer::Break::CloseEarly;
  return answer;
}

// Outcome as a caller would show it: "ok" or the error's text, with the kind for errors.
template <class T>
std::string outcome(const qm::api::ApiResult<T>& result) {
  if (result) return "ok";
  // The names are indexed by the kind's integer value, so their order has to follow the order of
  // the kind enumeration.
  const char* kinds[] = {"MissingCredentials", "Http", "Api", "Crawl", "Io", "Json", "Request"};
  return std::string(kinds[static_cast<int>(result.error().kind)]) + " " + qm::api::display_api_error(result.error());
}

class RequestsTest : public ::testing::Test {
 protected:
  // A request that never went out is tried again: quickly here.
  RequestsTest() { qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.001"); }
  // The scale is removed again so that tests run later in the same process see unscaled waits.
  ~RequestsTest() override { qm::env::remove("QUIVERMANTLE_WAIT_SCALE"); }

  EndpointClient endpoint(std::string_view name) {
    // Every request carries these two headers; the page test checks that both arrive at the fake
    // unchanged.
    return {fake.endpoint_url("acc", name), {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}};
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return qm::test::await(runtime.executor(), std::move(task));
  }
  // The outcome of one request of the page endpoint, sent to the fake's endpoint of its name.
  template <const auto& Page>
  std::function<std::string()> page_call(typename std::remove_cvref_t<decltype(Page)>::Payload payload) {
    return [this, payload] { return outcome(run(qm::api::request_page<Page>(client, endpoint(Page.name), payload))); };
  }
  records::ContentPayload content_payload(std::string url = "https://example.com") {
    records::ContentPayload payload;
    payload.url = std::move(url);
    return payload;
  }

  qm::rt::Runtime runtime{3};
  qm::http::Client client;
  qm::test::FakeService fake;
};

TEST_F(RequestsTest, PageAnswersAreJudgedStatusThenBodyThenSuccess) {
  // 306 characters in all, so the expected text keeps exactly the first 200 of them.
  const std::string long_html = "<html>" + std::string(300, 'x');
  std::string cjk;  // 300 characters of three bytes each
  // 900 bytes: 200 characters of three bytes each are the first 600 bytes, which is why the
  // expected text is cjk.substr(0, 600) rather than 200 bytes.
  for (int i = 0; i < 300; ++i) cjk += "\xe8\xaa\x9e";
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string expected;
  };
  // The order of checks shows in the cases: any error status wins, even over a valid success
  // envelope; then a 200 body must parse with a boolean success; then success false gives the
  // errors array, or a fallback object when errors is absent; an empty errors array is reported as
  // it is.
  const Case cases[] = {
      {"status first, 200 characters", typed(500, "text/html", long_html),
       "Http HTTP 500: " + long_html.substr(0, 200)},
      {"characters, not bytes", typed(500, "text/plain; charset=utf-8", cjk), "Http HTTP 500: " + cjk.substr(0, 600)},
      {"body decoded by its charset", typed(503, "text/plain; charset=ISO-8859-1", "caf\xe9"),
       "Http HTTP 503: caf\xc3\xa9"},
      {"unreadable error body", cut_short(404, "text/html"), "Http HTTP 404: "},
      {"status before a good envelope", json_answer(500, R"({"success":true,"result":"x"})"),
       "Http HTTP 500: {\"success\":true,\"result\":\"x\"}"},
      {"not JSON", typed(200, "text/html", "<html>"), "Request error decoding response body: "},
      {"no success key", json_answer(200, R"({"result":"x"})"), "Request error decoding response body: "},
      {"success of the wrong type", json_answer(200, R"({"success":"yes"})"), "Request error decoding response body: "},
      {"body broke off", cut_short(200, "application/json"), "Request error decoding response body: "},
      {"failure without errors", json_answer(200, R"({"success":false})"),
       R"(Api API error: {"error":"content fetch failed"})"},
      {"failure with empty errors", json_answer(200, R"({"success":false,"errors":[]})"), "Api API error: []"},
      {"failure with errors", json_answer(200, R"({"success":false,"errors":[{"message":"m","code":2}]})"),
       R"(Api API error: [{"code":2,"message":"m"}])"},
      {"success without result", json_answer(200, R"({"success":true})"), "ok"},
      {"2xx other than 200", json_answer(203, R"({"success":true,"result":"<p>"})"), "ok"},
  };
  for (const auto& c : cases) {
    fake.script("content", c.answer);
    auto result = run(qm::api::request_content(client, endpoint("content"), content_payload()));
    std::string got = outcome(result);
    // The message after "decoding response body: " comes from the parser and varies with the
    // input, so only the prefix is compared, by cutting got to the expected length.
    if (c.expected.ends_with("decoding response body: ")) got = got.substr(0, c.expected.size());
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Each page operation is checked twice: once with the fake's default answer, to see the method,
// path, body and headers it sent, and once with a bare failure, to see its own fallback message.
TEST_F(RequestsTest, EachPageOperationSendsItsPayloadAndNamesItsFallback) {
  records::LinksPayload links;
  links.url = "https://example.com";
  records::ScrapePayload scrape;
  scrape.url = "https://example.com";
  scrape.elements = {{"h1"}};
  records::JsonPayload json_payload;
  json_payload.url = "https://example.com";
  json_payload.prompt = "titles";
  records::SnapshotPayload snapshot;
  snapshot.url = "https://example.com";

  struct Case {
    std::string endpoint;
    std::function<std::string()> call;  // outcome
    std::string body;
    std::string fallback;
  };
  const Case cases[] = {
      {"content", page_call<qm::api::kContentEndpoint>(content_payload()),
       records::serialize_payload(content_payload()), "content fetch failed"},
      {"markdown", page_call<qm::api::kMarkdownEndpoint>(content_payload()),
       records::serialize_payload(content_payload()), "markdown fetch failed"},
      {"links", page_call<qm::api::kLinksEndpoint>(links), records::serialize_payload(links), "links fetch failed"},
      {"scrape", page_call<qm::api::kScrapeEndpoint>(scrape), records::serialize_payload(scrape), "scrape failed"},
      {"json", page_call<qm::api::kJsonEndpoint>(json_payload), records::serialize_payload(json_payload),
       "json extraction failed"},
      {"snapshot", page_call<qm::api::kSnapshotEndpoint>(snapshot), records::serialize_payload(snapshot),
       "snapshot failed"},
  };
  for (const auto& test : cases) {
    // Clearing the fake makes requests_to count only this case's request and restores the default
    // answer that the first call decodes.
    fake.reset();
    EXPECT_EQ(test.call(), "ok") << test.endpoint;  // the fake's default answer decodes
    auto seen = fake.requests_to(test.endpoint);
    ASSERT_EQ(seen.size(), 1u) << test.endpoint;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/client/v4/accounts/acc/browser-rendering/" + test.endpoint);
    EXPECT_EQ(seen[0].body, test.body);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");

    // success false without an errors key makes the error value the object {"error": fallback}, so
    // the fallback text can be read back from the display text.
    fake.script(test.endpoint, json_answer(200, R"({"success":false})"));
    EXPECT_EQ(test.call(), "Api API error: {\"error\":\"" + test.fallback + "\"}") << test.endpoint;
  }
}

TEST_F(RequestsTest, BinaryAnswersTestTheContentTypeBeforeTheStatus) {
  // Built with an explicit length so that the embedded zero byte stays in the string; a plain
  // C-string constructor would stop there.
  const std::string png("\x89PNG\r\n\x1a\n\0\x01", 10);
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string expected;
    std::string content_type;
  };
  // A content type that is exactly application/json, with or without parameters, marks the body as
  // an error whatever the status. The error value is errors when that key is present, even when it
  // is null and messages is not, then messages, else the whole body. Any other type is judged by
  // its status. The last field is the content type a success reports: "Application/JSON" does not
  // match, so it counts as binary, and a missing type or one with a non-ASCII byte reports an
  // empty string.
  const Case cases[] = {
      {"JSON with errors at 200",
       typed(200, "application/json; charset=utf-8", R"({"success":false,"errors":[{"code":1}]})"),
       R"(Api API error: [{"code":1}])", ""},
      {"JSON with messages at 422", typed(422, "application/json", R"({"success":false,"messages":["m"]})"),
       R"(Api API error: ["m"])", ""},
      {"errors null still counts", typed(400, "application/json", R"({"errors":null,"messages":[1]})"),
       "Api API error: null", ""},
      {"JSON without either key", typed(200, "application/json", "[1,2]"), "Api API error: [1,2]", ""},
      {"JSON type, body not JSON", typed(500, "application/json", "oops"),
       "Request error decoding response body: ", ""},
      {"JSON type, body broke off", cut_short(502, "application/json"), "Request error decoding response body: ", ""},
      {"HTML error page", typed(502, "text/html", "<html>bad gateway"), "Http HTTP 502: <html>bad gateway", ""},
      {"unreadable error body", cut_short(503, "text/html"), "Http HTTP 503: ", ""},
      {"the image", typed(200, "image/png", png), "ok", "image/png"},
      {"case counts in the type test", typed(200, "Application/JSON", png), "ok", "Application/JSON"},
      {"no content type", FakeAnswer{200, {}, png}, "ok", ""},
      {"type with a non-ASCII byte", typed(200, "image/p\xc3\xa9g", png), "ok", ""},
  };
  records::ScreenshotPayload payload;
  payload.url = "https://example.com";
  for (const auto& c : cases) {
    fake.script("screenshot", c.answer);
    auto result = run(qm::api::request_page<qm::api::kScreenshotEndpoint>(client, endpoint("screenshot"), payload));
    std::string got = outcome(result);
    if (c.expected.ends_with("decoding response body: ")) got = got.substr(0, c.expected.size());
    EXPECT_EQ(got, c.expected) << c.name;
    // On success the bytes come back exactly as sent, zero byte included, with the content type as
    // the fake sent it except in the two empty cases.
    if (result) {
      EXPECT_EQ(result->bytes, png) << c.name;
      EXPECT_EQ(result->content_type, c.content_type) << c.name;
    }
  }
  // Only the last request's body is checked; every case sent the same payload.
  EXPECT_EQ(fake.requests_to("screenshot").back().body, records::serialize_payload(payload));

  // The PDF endpoint takes an HTML payload instead of a URL and follows the same rule: a 500 with
  // a JSON body is reported as an API error built from its errors array, not as an HTTP error.
  records::PdfPayload pdf;
  pdf.html = "<p>x</p>";
  fake.script("pdf", typed(200, "application/pdf", "%PDF-1.7 bytes"));
  auto document = run(qm::api::request_page<qm::api::kPdfEndpoint>(client, endpoint("pdf"), pdf));
  ASSERT_TRUE(document) << outcome(document);
  EXPECT_EQ(document->bytes, "%PDF-1.7 bytes");
  fake.script("pdf", typed(500, "application/json", R"({"errors":["e"]})"));
  EXPECT_EQ(outcome(run(qm::api::request_page<qm::api::kPdfEndpoint>(client, endpoint("pdf"), pdf))),
            R"(Api API error: ["e"])");
}

TEST_F(RequestsTest, CreateCrawlReadsTheEnvelopeBeforeTheStatus) {
  struct Case {
    const char* name;
    FakeAnswer answer;
    std::string expected;  // the job id, or the error
  };
  // A string result is the job id itself, a number is turned into its digits, and an object
  // becomes compact JSON with sorted keys ("b" before "id"). A null or missing result is an API
  // error. Any failing envelope, or a success under an error status such as 403, is reported as
  // the whole envelope, with its missing fields shown as null.
  const Case cases[] = {
      {"text result", json_answer(200, R"({"success":true,"result":"abc"})"), "abc"},
      {"number result", json_answer(200, R"({"success":true,"result":123})"), "123"},
      {"object result", json_answer(201, R"({"success":true,"result":{"id":"x","b":1}})"), R"({"b":1,"id":"x"})"},
      {"null result", json_answer(200, R"({"success":true,"result":null})"),
       R"(Api API error: {"error":"no result in response"})"},
      {"no result", json_answer(200, R"({"success":true})"), R"(Api API error: {"error":"no result in response"})"},
      {"refused status with success", json_answer(403, R"({"success":true,"result":"abc"})"),
       R"(Api API error: {"errors":null,"messages":null,"result":"abc","success":true})"},
      {"success false", json_answer(200, R"({"success":false,"errors":[{"code":7}],"messages":[]})"),
       R"(Api API error: {"errors":[{"code":7}],"messages":[],"result":null,"success":false})"},
      // A body that is not the service's is judged by its status: an error status is reported as it stands.
      {"HTML error page", typed(502, "text/html", "<h1>Bad Gateway</h1>"), "Http HTTP 502: <h1>Bad Gateway</h1>"},
      {"unreadable accepted answer", typed(200, "text/html", "<html>"), "Request error decoding response body: "},
      // An id that cannot name the job's files or its later requests is refused.
      {"empty id", json_answer(200, R"({"success":true,"result":""})"),
       R"(Request The service answered a job id that is not valid (it is empty, "." or ".."): "")"},
      {"dot-dot id", json_answer(200, R"({"success":true,"result":".."})"),
       R"(Request The service answered a job id that is not valid (it is empty, "." or ".."): "..")"},
      {"line feed", json_answer(200, R"({"success":true,"result":"a\nb"})"),
       R"(Request The service answered a job id that is not valid (it holds a control character): "a\nb")"},
      {"5,000 bytes", json_answer(200, R"({"success":true,"result":")" + std::string(5000, 'x') + "\"}"),
       "Request The service answered a job id that is not valid (it is longer than 255 bytes)"},
      {"255 bytes", json_answer(200, R"({"success":true,"result":")" + std::string(255, 'x') + "\"}"),
       std::string(255, 'x')},
  };
  records::CrawlPayload payload;
  payload.url = "https://example.com";
  payload.limit = 5;
  for (const auto& c : cases) {
    fake.script("crawl", c.answer);
    auto result = run(qm::api::create_crawl(client, endpoint("crawl"), payload));
    // On success the result is the job id string, so it is compared directly with the expected id.
    std::string got = result ? *result : outcome(result);
    if (c.expected.ends_with("decoding response body: ")) got = got.substr(0, c.expected.size());
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Crawl creation has its own serializer, separate from the serialize_payload used by the page
  // operations.
  EXPECT_EQ(fake.requests_to("crawl").back().body, records::serialize_crawl_payload(payload));
}

TEST_F(RequestsTest, GetAndDeleteCrawlJudgeTheEnvelopeAlone) {
  // A 500 status paired with a successful envelope still succeeds, and the unknown "extra" field
  // is ignored, so neither the status nor extra keys are consulted.
  fake.script(
      "crawl_status",
      json_answer(500, R"({"success":true,"result":{"status":"completed","records":[{"url":"u"}],"extra":1}})"));
  auto status = run(qm::api::get_crawl(client, endpoint("crawl"), "job-1"));
  ASSERT_TRUE(status) << outcome(status);
  EXPECT_EQ(status->status, "completed");
  ASSERT_EQ(status->records.size(), 1u);

  // `passing`: whether a status request that failed so may be answered otherwise later.
  struct Case {
    FakeAnswer answer;
    std::string get;
    std::string del;
    bool passing = false;
  };
  // Deleting needs no result, so success alone is ok for delete while get reports the missing
  // result. Only 503 with a failing envelope, an unparseable text body and a 502 page are passing;
  // a 404, an envelope with a wrong key and a 404 page are not.
  const Case cases[] = {
      {json_answer(200, R"({"success":true})"), R"(Api API error: {"error":"no result in response"})", "ok"},
      {json_answer(404, R"({"success":false,"errors":[{"code":1002}]})"),
       R"(Api API error: {"errors":[{"code":1002}],"messages":null,"result":null,"success":false})",
       R"(Api API error: {"errors":[{"code":1002}],"messages":null,"result":null,"success":false})"},
      {json_answer(503, R"({"success":false,"errors":[]})"),
       R"(Api API error: {"errors":[],"messages":null,"result":null,"success":false})",
       R"(Api API error: {"errors":[],"messages":null,"result":null,"success":false})", true},
      {json_answer(500, R"({"success":true,"result":{"ignored":true}})"), "ok", "ok"},
      {typed(200, "text/plain", "nope"),
       "Request error decoding response body: ", "Request error decoding response body: ", true},
      {typed(200, "application/json", R"({"succeeded":true})"),
       "Request error decoding response body: ", "Request error decoding response body: "},
      {typed(502, "text/html", "Bad Gateway"), "Http HTTP 502: Bad Gateway", "Http HTTP 502: Bad Gateway", true},
      {typed(404, "text/html", "Not Found"), "Http HTTP 404: Not Found", "Http HTTP 404: Not Found"},
  };
  for (const auto& c : cases) {
    fake.script("crawl_status", c.answer);
    fake.script("crawl_cancel", c.answer);
    auto status_answer = run(qm::api::get_crawl(client, endpoint("crawl"), "job-1"));
    // passing exists only on an error, so it is checked only when the status request failed.
    if (!status_answer) {
      EXPECT_EQ(status_answer.error().passing, c.passing) << c.answer.body;
    }
    std::string got = outcome(status_answer);
    std::string del = outcome(run(qm::api::delete_crawl(client, endpoint("crawl"), "job-1")));
    // Decoding errors end with parser text that varies, so only their prefix is compared, as in
    // the page tests.
    if (c.get.ends_with(": ")) got = got.substr(0, c.get.size());
    if (c.del.ends_with(": ")) del = del.substr(0, c.del.size());
    EXPECT_EQ(got, c.get) << c.answer.body;
    EXPECT_EQ(del, c.del) << c.answer.body;
  }
  EXPECT_EQ(fake.requests_to("crawl_cancel").back().method, "DELETE");
  // The status request is a GET with no body that still carries the JSON content-type header from
  // the endpoint client.
  EXPECT_EQ(fake.requests_to("crawl_status").back().header("Content-Type"), "application/json");
  EXPECT_EQ(fake.requests_to("crawl_status").back().body, "");
}

TEST_F(RequestsTest, JobIdIsOnePathSegment) {
  fake.script_always("crawl_status", json_answer(200, R"({"success":true,"result":{"status":"running"}})"));
  // The id is percent-encoded as a single segment ("/" as %2F, a space as %20, "?" as %3F), so it
  // cannot climb the path or start a query. The fake decodes it back into job_id.
  ASSERT_TRUE(run(qm::api::get_crawl(client, endpoint("crawl"), "../../x y?z")));
  auto seen = fake.requests_to("crawl_status");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/client/v4/accounts/acc/browser-rendering/crawl/..%2F..%2Fx%20y%3Fz");
  EXPECT_EQ(seen[0].job_id, "../../x y?z");

  // Empty, "." and ".." are refused before sending, with the same text for get and delete.
  for (std::string bad : {"", ".", ".."}) {
    auto get = run(qm::api::get_crawl(client, endpoint("crawl"), bad));
    auto del = run(qm::api::delete_crawl(client, endpoint("crawl"), bad));
    EXPECT_EQ(outcome(get), "Request The job id \"" + bad + "\" is not valid: a job id is not empty, \".\" or \"..\"");
    EXPECT_EQ(outcome(get), outcome(del));
  }
  // Only the one status request above reached the fake.
  EXPECT_EQ(fake.requests().size(), 1u);  // nothing sent for the refused ids
}

TEST_F(RequestsTest, UnreachableAndSlowServicesGiveTheClientsText) {
  const std::uint16_t closed_port = qm::test::closed_port();
  EndpointClient nowhere = endpoint("content");
  // The same path on a port with no listener, so the error is a refused connection, reported with
  // the full URL.
  nowhere.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/client/v4/accounts/acc/browser-rendering/content";
  EXPECT_EQ(outcome(run(qm::api::request_content(client, nowhere, content_payload()))),
            "Request error sending request for url (" + nowhere.url + "): connect error: Connection refused");

  qm::http::Settings settings;
  settings.total_timeout = std::chrono::milliseconds(300);
  // A total timeout of 300 ms against an answer delayed by 3 s, so creating the crawl ends with
  // the client's timeout text.
  qm::http::Client impatient(settings);
  FakeAnswer slow = json_answer(200, R"({"success":true})");
  slow.delay = std::chrono::seconds(3);
  fake.script("crawl", slow);
  records::CrawlPayload payload;
  payload.url = "https://example.com";
  EXPECT_EQ(outcome(run(qm::api::create_crawl(impatient, endpoint("crawl"), payload))),
            "Request error sending request for url (" + endpoint("crawl").url + "): operation timed out");
}

// The service's redirects are followed only within its own origin: one elsewhere is the request's error,
// with its status, and neither the token nor the body goes there.
TEST_F(RequestsTest, RedirectsLeaveTheServiceOnlyAsAnError) {
  qm::test::FakeService other;
  // A 307 with an empty body, pointing at a second fake on another port, which is therefore a
  // different origin.
  FakeAnswer moved = json_answer(307, "");
  moved.headers.emplace_back("Location", other.endpoint_url("acc", "content"));
  fake.script("content", moved);
  fake.script("crawl", moved);
  // The refusal names the origin being left, built here from the port after the last colon of the
  // fake's base URL.
  const std::string leaves =
      " refused: it leaves http://127.0.0.1:" + fake.base_url().substr(fake.base_url().rfind(':') + 1);
  const std::string to = "redirect (307) to " + other.endpoint_url("acc", "content");
  EXPECT_EQ(outcome(run(qm::api::request_content(client, endpoint("content"), content_payload()))),
            "Request error sending request for url (" + endpoint("content").url + "): " + to + leaves);
  records::CrawlPayload crawl;
  crawl.url = "https://example.com";
  EXPECT_EQ(outcome(run(qm::api::create_crawl(client, endpoint("crawl"), crawl))),
            "Request error sending request for url (" + endpoint("crawl").url + "): " + to + leaves);
  // Nothing reached the other service, and each request was sent once, so a refused redirect is
  // not retried.
  EXPECT_TRUE(other.requests().empty());
  EXPECT_EQ(fake.requests().size(), 2u) << "each sent once";
}

TEST_F(RequestsTest, FiftyConcurrentRequestsShareTheClientAndGetTheirOwnAnswers) {
  constexpr int kCount = 50;
  fake.hold_until(kCount);  // nobody is answered before all fifty have arrived
  std::vector<std::future<qm::api::ApiResult<records::ContentResult>>> pending;
  // Each request runs as its own coroutine on the three-thread runtime, all sharing one HTTP
  // client, and hands back its result through a future.
  for (int i = 0; i < kCount; ++i) {
    pending.push_back(
        asio::co_spawn(runtime.executor(),
                       qm::api::request_content(client, endpoint("content"),
                                                content_payload("https://example.com/" + std::to_string(i))),
                       asio::use_future));
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    auto result = pending[i].get();
    ASSERT_TRUE(result) << outcome(result);
    ASSERT_TRUE(result->result);
    // The fake's default content answer holds the requested URL in an h1, so each future must
    // carry the page for its own URL rather than another request's answer.
    EXPECT_NE(result->result->find("<h1>https://example.com/" + std::to_string(i) + "</h1>"), std::string::npos);
  }
  EXPECT_EQ(fake.requests_to("content").size(), static_cast<std::size_t>(kCount));
}

// Counts UTF-8 characters, not bytes, and never splits one: the limit 3 keeps "a", a two-byte
// character and a four-byte character, seven bytes in all, and drops "z". A shorter input comes
// back whole, and a limit of 0 gives an empty string.
TEST(FirstCharacters, CutsAtCharacterBoundaries) {
  EXPECT_EQ(qm::api::first_characters("abc", 200), "abc");
  EXPECT_EQ(qm::api::first_characters("", 2), "");
  EXPECT_EQ(qm::api::first_characters("a\xc3\xa9\xf0\x9f\x98\x80z", 3), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(qm::api::first_characters("ab", 0), "");
}

}  // namespace
