// The service's rate limit and its passing failures: what is waited for, what is sent again, and how a
// request that keeps being refused ends. Waits are scaled down (QUIVERMANTLE_WAIT_SCALE); what the tests
// count are the requests the fake service saw.

#include "quivermantle/api/sending.hpp"

#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/requests.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/await.hpp"

namespace {

using namespace std::chrono_literals;
using qm::api::EndpointClient;
using qm::test::FakeAnswer;
namespace records = qm::records;

FakeAnswer too_many(std::optional<std::string> retry_after = std::nullopt) {
  FakeAnswer answer = FakeAnswer::json_text(429, R"({"success":false,"errors":[{"code":971}]})");
  if (retry_after) answer.headers.emplace_back("Retry-After", *retry_after);
  return answer;
}

// An answer whose connection breaks off after its headers. (One dropped before any byte came would be
// sent again by the HTTP client itself when its connection was a reused one.)
FakeAnswer broken_off() {
  FakeAnswer answer = FakeAnswer::json_text(200, R"({"succ)");
  answer.breaks = FakeAnswer::Break::CloseEarly;
  return answer;
}

class SendingTest : public ::testing::Test {
 protected:
  SendingTest() { qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.001"); }
  ~SendingTest() override {
    qm::env::remove("QUIVERMANTLE_WAIT_SCALE");
    qm::env::remove("QUIVERMANTLE_RATE_LIMIT_SECONDS");
  }

  EndpointClient endpoint(std::string_view name) {
    return {fake.endpoint_url("acc", name), {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}}};
  }
  asio::awaitable<qm::api::ApiResult<records::ContentResult>> content(std::string url = "https://example.com") {
    records::ContentPayload payload;
    payload.url = std::move(url);
    return qm::api::request_content(client, endpoint("content"), std::move(payload));
  }
  template <class T>
  T run(asio::awaitable<T> task) {
    return qm::test::await(runtime.executor(), std::move(task));
  }
  using PageRequest = std::function<asio::awaitable<qm::api::ApiResult<records::ContentResult>>(int)>;
  // The content request of page `i` to a service of its own.
  PageRequest pages_of(qm::test::FakeService& service) {
    return [this, to = EndpointClient{service.endpoint_url("acc", "content"), endpoint("content").headers}](int i) {
      records::ContentPayload payload;
      payload.url = "https://example.com/" + std::to_string(i);
      return qm::api::request_content(client, to, std::move(payload));
    };
  }
  // Pages 0 to `count` - 1 asked for at once, each answered.
  void all_at_once(const PageRequest& page, int count) {
    std::vector<std::future<qm::api::ApiResult<records::ContentResult>>> pending;
    for (int i = 0; i < count; ++i) pending.push_back(asio::co_spawn(runtime.executor(), page(i), asio::use_future));
    for (auto& p : pending) ASSERT_TRUE(p.get());
  }

  qm::rt::Runtime runtime{3};
  qm::http::Client client;
  qm::test::FakeService fake;
};

TEST(RetryAfter, DeltaSecondsOrAnHttpDate) {
  // Wed, 21 Oct 2015 07:28:00 GMT
  const auto now = std::chrono::system_clock::from_time_t(1445412480);
  const std::pair<const char*, std::optional<std::chrono::milliseconds>> cases[] = {
      {"120", 120s},
      {" 0 ", 0s},
      {"99999999999999999999", 24h},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30s},
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60s},
      {"Wed Oct 21 07:28:05 2015", 5s},
      {"Wed, 21 Oct 2015 07:00:00 GMT", 0s},  // gone by
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:30 CET", std::nullopt},
  };
  for (const auto& [value, delay] : cases) EXPECT_EQ(qm::api::retry_after_delay(value, now), delay) << value;
}

TEST_F(SendingTest, ARequestRefusedForItsWholeBudgetEndsWithTheServicesAnswer) {
  // Its own waits add up to the budget (180 s) and the next 429 is its answer: the count of requests shows
  // each wait, Retry-After capped at 60 s, else the back-off 2, 4, 8, 16, 30, 30 ... s.
  struct Case {
    std::optional<std::string> retry_after;
    std::size_t requests;
  };
  const Case cases[] = {{std::nullopt, 10}, {"20", 10}, {"600", 4}, {"Wed, 21 Oct 2099 07:28:00 GMT", 4}};
  for (const auto& c : cases) {
    qm::test::FakeService limiting;  // a service of its own: a gate of its own
    limiting.script_always("content", too_many(c.retry_after));
    records::ContentPayload payload;
    payload.url = "https://example.com";
    EndpointClient to{limiting.endpoint_url("acc", "content"), endpoint("content").headers};
    auto answer = run(qm::api::request_content(client, to, payload));
    ASSERT_FALSE(answer) << c.retry_after.value_or("none");
    EXPECT_EQ(qm::api::display_api_error(answer.error()), R"(HTTP 429: {"success":false,"errors":[{"code":971}]})");
    EXPECT_EQ(limiting.requests_to("content").size(), c.requests) << c.retry_after.value_or("none");
  }
}

// The fake lets one request through per interval: once the program has met the limit, requests asked for
// together go out one per interval in the order they asked, and few are refused.
TEST_F(SendingTest, UnderAFillRateQueuedRequestsGoOutOnePerIntervalInTheirOrder) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  for (const bool retry_after : {false, true}) {
    SCOPED_TRACE(retry_after ? "with Retry-After" : "without Retry-After");
    qm::test::FakeService limiting;  // a service of its own: a pace of its own
    qm::test::FakeRateLimit limit{40ms, retry_after};
    if (retry_after) limit.retry_after_value = 30s;  // 30 ms scaled: a little under the interval
    limiting.limit_rate(limit);
    EndpointClient to{limiting.endpoint_url("acc", "content"), endpoint("content").headers};
    auto page = [&](std::string url) {
      records::ContentPayload payload;
      payload.url = std::move(url);
      return qm::api::request_content(client, to, std::move(payload));
    };
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(run(page("https://learn.example/" + std::to_string(i))));
    const std::size_t learnt = limiting.requests_to("content").size();

    // Asked for in this order: one thread starts them one after another.
    constexpr std::size_t kCount = 12;
    qm::rt::Runtime one{1};
    std::vector<std::future<qm::api::ApiResult<records::ContentResult>>> pending;
    for (std::size_t i = 0; i < kCount; ++i)
      pending.push_back(
          asio::co_spawn(one.executor(), page("https://example.com/" + std::to_string(i)), asio::use_future));
    for (auto& p : pending) EXPECT_TRUE(p.get());
    const auto seen = limiting.requests_to("content");
    std::vector<std::string> through;
    std::size_t refused = 0;
    for (std::size_t i = learnt; i < seen.size(); ++i) {
      if (seen[i].rate_limited) {
        ++refused;
      } else {
        through.push_back(qm::json::parse(seen[i].body).value()["url"].get<std::string>());
      }
    }
    ASSERT_EQ(through.size(), kCount);
    for (std::size_t i = 0; i < kCount; ++i) EXPECT_EQ(through[i], "https://example.com/" + std::to_string(i));
    EXPECT_LE(refused, kCount / 2);
  }
}

// The gaps between the requests the fake let through, from the `from`th request it saw on.
std::vector<std::chrono::steady_clock::duration> gaps_through(const std::vector<qm::test::RecordedRequest>& seen,
                                                              std::size_t from) {
  std::vector<std::chrono::steady_clock::duration> gaps;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < seen.size(); ++i)
    if (!seen[i].rate_limited && !seen[i - 1].rate_limited) gaps.push_back(seen[i].at - seen[i - 1].at);
  return gaps;
}

// A pace learnt from a limit relaxes while requests get through: once the limit is gone, requests sent
// one after another soon go as fast as they are answered.
TEST_F(SendingTest, ThePaceComesBackOnceTheLimitEnds) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.1");  // Retry-After: 1 -> 100 ms
  qm::test::FakeService limiting;
  limiting.limit_rate(qm::test::FakeRateLimit{100ms, true, 1s});
  auto page = pages_of(limiting);
  all_at_once(page, 8);
  ASSERT_GT(limiting.requests_to("content").size(), 8u);  // the limit was met

  limiting.limit_rate(std::nullopt);
  const std::size_t before = limiting.requests_to("content").size();
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(run(page(200 + i)));
  const auto seen = limiting.requests_to("content");
  EXPECT_EQ(seen.size(), before + 40);
  const auto gaps = gaps_through(seen, seen.size() - 4);
  ASSERT_EQ(gaps.size(), 4u);
  for (const auto gap : gaps) EXPECT_LT(gap, 50ms);
}

// A pace that held before a fall is tried again once the narrower one has held a while: another client that
// took part of the rate may have gone.
TEST_F(SendingTest, ThePaceThatHeldBeforeAFallIsTriedAgain) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.1");  // Retry-After: 1 -> 100 ms
  qm::test::FakeService limiting;
  limiting.limit_rate(qm::test::FakeRateLimit{100ms, true, 1s});
  auto page = pages_of(limiting);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run(page(i)));
  limiting.limit_rate_from(std::chrono::steady_clock::now(), qm::test::FakeRateLimit{300ms, true, 1s});
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(run(page(100 + i)));
  limiting.limit_rate_from(std::chrono::steady_clock::now(), qm::test::FakeRateLimit{100ms, true, 1s});
  const std::size_t before = limiting.requests_to("content").size();
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(run(page(200 + i)));
  const auto seen = limiting.requests_to("content");
  std::size_t at_the_old_pace = 0;
  for (const auto gap : gaps_through(seen, seen.size() - 3)) at_the_old_pace += gap < 150ms ? 1u : 0u;
  EXPECT_GE(at_the_old_pace, 2u) << (seen.size() - before) << " requests";
}

// After a fall the pace holds at the spacing that gets through: a probe below it would cost a Retry-After
// and the hold after it, more than it could save the requests ahead.
TEST_F(SendingTest, AfterAFallThePaceHoldsWhereAProbeWouldNotPay) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.2");  // Retry-After: 1 -> 200 ms, the spacing after the fall
  qm::test::FakeService limiting;
  limiting.limit_rate(qm::test::FakeRateLimit{100ms, true, 1s});
  auto page = pages_of(limiting);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run(page(i)));
  limiting.limit_rate_from(std::chrono::steady_clock::now(), qm::test::FakeRateLimit{200ms, true, 1s});
  const std::size_t before = limiting.requests_to("content").size();
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(run(page(100 + i)));
  const auto seen = limiting.requests_to("content");
  std::size_t refused = 0;
  for (std::size_t i = before; i < seen.size(); ++i) refused += seen[i].rate_limited ? 1u : 0u;
  EXPECT_EQ(refused, 1u) << "the fall's own refusal only";
}

// A refusal without Retry-After that comes after a quiet time, when the pace had room, holds the requests a
// while but is no narrower rate: what follows goes at the pace learnt before, not at the quiet gap.
TEST_F(SendingTest, ARefusalAfterAQuietTimeDoesNotNarrowThePace) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.1");
  qm::test::FakeService limiting;
  limiting.limit_rate(qm::test::FakeRateLimit{100ms, false});
  auto page = pages_of(limiting);
  all_at_once(page, 8);
  ASSERT_GT(limiting.requests_to("content").size(), 8u);  // the limit was met

  std::this_thread::sleep_for(1500ms);
  limiting.script("content", qm::test::FakeAnswer::json_text(429, R"({"success": false, "errors": [{"code": 971}]})"));
  const std::size_t before = limiting.requests_to("content").size();
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(run(page(100 + i)));
  const auto seen = limiting.requests_to("content");
  ASSERT_GT(seen.size(), before + 8);  // the scripted refusal, and each page
  // Taken for a rate, the 1.5 s gap it came after would space what follows by more than that.
  for (std::size_t i = before + 2; i < seen.size(); ++i) EXPECT_LT(seen[i].at - seen[i - 1].at, 1s) << "request " << i;
}

// A Retry-After far longer than the spacing holds the refused request and those queued behind it for all
// of its time, but the requests after it, queued or not, are spaced by what gets through, not by it.
TEST_F(SendingTest, ALongRetryAfterIsWaitedOutButDoesNotSpaceWhatFollows) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.1");  // Retry-After: 10 -> 1 s, ten times the spacing
  qm::test::FakeService limiting;
  limiting.limit_rate(qm::test::FakeRateLimit{100ms, true, 10s});
  auto page = pages_of(limiting);
  all_at_once(page, 6);
  const std::size_t together = limiting.requests_to("content").size();
  ASSERT_GT(together, 6u);  // the limit was met
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run(page(100 + i)));

  // One after another: a refused request is the last sent until its hold has passed.
  const auto seen = limiting.requests_to("content");
  for (std::size_t i = together; i + 1 < seen.size(); ++i) {
    if (!seen[i].rate_limited) continue;
    EXPECT_GE(seen[i + 1].at - seen[i].at, 1s) << "request " << i + 1;
  }
  // Together or one after another, two requests that got through with no refusal between are closer than it.
  const auto gaps = gaps_through(seen, 0);
  EXPECT_GE(gaps.size(), 15u);
  for (const auto gap : gaps) EXPECT_LT(gap, 500ms);
}

TEST_F(SendingTest, OnlyReadsAndRequestsTheServiceNeverGotAreSentAgain) {
  auto job_status = [&](bool read) {
    qm::api::Patience patience;
    patience.retry_passing_failures = read;
    return qm::api::get_crawl(client, endpoint("crawl"), "job", patience);
  };
  struct Case {
    const char* name;
    std::string endpoint;  // "crawl_status": a status request, a read when `read`
    bool read;
    std::vector<FakeAnswer> failures;
    std::size_t requests;
    bool ok;
  };
  const Case cases[] = {
      {"a page answered 502", "content", false, {FakeAnswer::of_type(502, "text/html", "bad gateway")}, 1, false},
      {"a page whose answer broke off", "content", false, {broken_off()}, 1, false},
      {"a page answered 429", "content", false, {too_many("1")}, 2, true},
      {"a status answered 500, then 504",
       "crawl_status",
       true,
       {FakeAnswer::json_text(500, "{}"), FakeAnswer::json_text(504, "{}")},
       3,
       true},
      {"a status that broke off twice", "crawl_status", true, {broken_off(), broken_off()}, 3, true},
      {"a status that keeps failing", "crawl_status", true, std::vector(5, FakeAnswer::json_text(503, "{}")), 4, false},
      {"a status answered 404", "crawl_status", true, {FakeAnswer::json_text(404, "{}")}, 1, false},
      {"a status asked for once", "crawl_status", false, {FakeAnswer::json_text(502, "{}")}, 1, false},
  };
  for (const auto& c : cases) {
    fake.reset();
    for (const auto& failure : c.failures) fake.script(c.endpoint, failure);
    fake.script_always("crawl_status", FakeAnswer::json_text(200, R"({"success":true,"result":{"status":"running"}})"));
    const bool ok = c.endpoint == "content" ? bool(run(content())) : bool(run(job_status(c.read)));
    EXPECT_EQ(ok, c.ok) << c.name;
    EXPECT_EQ(fake.requests_to(c.endpoint).size(), c.requests) << c.name;
  }
}

// The service reads a page's POST on a kept-alive connection and drops the connection without an answer: it
// may have done the billed work, so the POST is not sent again, and the task ends with the error.
TEST_F(SendingTest, APostDroppedOnAKeptConnectionIsSentOnce) {
  ASSERT_TRUE(run(content("https://example.com/first")));
  FakeAnswer dropped;
  dropped.breaks = FakeAnswer::Break::Drop;
  fake.script("content", dropped);
  auto answer = run(content("https://example.com/billed"));
  ASSERT_FALSE(answer);
  EXPECT_TRUE(qm::api::display_api_error(answer.error()).ends_with("connection closed before message completed"))
      << qm::api::display_api_error(answer.error());
  EXPECT_EQ(fake.requests_to("content").size(), 2u);
}

TEST_F(SendingTest, AWaitForTheRateLimitIsToldFromTheRequest) {
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.01");  // a wait long enough to be seen from a busy machine
  fake.script("crawl_status", too_many("60"));
  fake.script_always("crawl_status", FakeAnswer::json_text(200, R"({"success":true,"result":{"status":"x"}})"));
  std::vector<std::chrono::milliseconds> told;
  qm::api::Patience patience;
  patience.on_rate_limit = [&](std::chrono::milliseconds wait) { told.push_back(wait); };
  ASSERT_TRUE(run(qm::api::get_crawl(client, endpoint("crawl"), "job", patience)));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_GT(told[0], 0ms);
  EXPECT_LE(told[0], 600ms);  // 60 s, scaled
}

// A service that keeps answering 429 with "Retry-After: 0" (or a date gone by) still ends the request
// within its budget, rather than sending it again at once for ever.
TEST_F(SendingTest, ARetryAfterOfNothingStillEndsWithinTheBudget) {
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "5");
  for (const char* value : {"0", "Wed, 21 Oct 2015 07:28:00 GMT"}) {
    qm::test::FakeService limiting;
    limiting.script_always("content", too_many(value));
    records::ContentPayload payload;
    payload.url = "https://example.com";
    EndpointClient to{limiting.endpoint_url("acc", "content"), endpoint("content").headers};
    auto pending = asio::co_spawn(runtime.executor(), qm::api::request_content(client, to, payload), asio::use_future);
    ASSERT_EQ(pending.wait_for(10s), std::future_status::ready)
        << value << ": " << limiting.requests_to("content").size() << " requests and still going";
    EXPECT_FALSE(pending.get()) << value;
    EXPECT_EQ(limiting.requests_to("content").size(), 6u) << value;  // five waits of at least 1 s each
  }
}

// A fill rate with Retry-After, many requests at once and a budget of a few intervals (the default is 18 of
// the free plan's): each time the gate opens after an answer, the requests queued behind it go out together
// and are refused again; that is time spent queued behind others, which must not use up their budgets.
TEST_F(SendingTest, RequestsQueuedAtTheGateAllSucceedUnderAFillRate) {
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.1");        // Retry-After 1 s -> 100 ms
  qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "5");  // budget of 5 intervals (180 s / 10 s on the service: 18)
  fake.limit_rate(qm::test::FakeRateLimit{100ms, true});
  constexpr std::size_t kCount = 12;
  std::vector<std::future<qm::api::ApiResult<records::ContentResult>>> pending;
  for (std::size_t i = 0; i < kCount; ++i)
    pending.push_back(
        asio::co_spawn(runtime.executor(), content("https://example.com/" + std::to_string(i)), asio::use_future));
  std::size_t failed = 0;
  for (auto& p : pending) failed += p.get() ? 0u : 1u;
  EXPECT_EQ(failed, 0u);
}

}  // namespace
