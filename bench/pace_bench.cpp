// The program's pace against a service of our own that refuses (HTTP 429) what its rate limit does not let
// through, in every shape the rendering service's limit may take: a fixed fill rate (the free plan at a
// tenth of its time, the paid plan), a bucket with a burst, a window of N per T without "Retry-After", a
// "Retry-After" in seconds longer than the spacing or given as an HTTP date, a rate that falls or rises
// mid-run, and another client taking half the rate for a while. Each run is timed against its floor, the
// time an ideal client that knows the gate would take (computed by the service from the gate as it stands
// when the run starts, with the round trip measured at the start of this run); where the shape's
// "Retry-After" is longer than its spacing, the floor of its first contact also waits out one of them (but
// for the fixed fill rates, whose first contact has goals of its own). Each run counts the
// refusals per request and the requests that failed, and prints its ratio against its goal.
//
// Each shape is new to the program when its first run starts ("first contact"). Besides: a batch sent 10 s
// after the limit went away, against the same batch where there never was one; and
// QUIVERMANTLE_REQUESTS_PER_SECOND at the paid plan's true rate, 10 runs of each workload.
//
// `pace_bench` runs everything (about ten minutes); `pace_bench WORD...` the shapes whose names hold a word.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env/env.hpp"
#include "platform/json/tree.hpp"
#include "src/dispatch/dispatch.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using qm::test::FakeRateLimit;

struct Figures {
  double seconds = 0;
  double floor = 0;
  std::size_t requests = 0;
  std::size_t refusals = 0;
  std::size_t failed = 0;
};

// The round trip of one request through a command and the service, measured before anything else.
Clock::duration round_trip = 2ms;

// One program with its own HTTP client, and a service of its own.
class Run {
 public:
  Run(const char* wait_scale, std::optional<FakeRateLimit> limit) {
    qm::env::set("QUIVERMANTLE_API_BASE_URL", fake_.base_url());
    qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
    qm::env::set("QUIVERMANTLE_WAIT_SCALE", wait_scale);
    qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
    fake_.limit_rate(limit);
  }

  qm::test::FakeService& service() { return fake_; }

  // A batch of `count` URLs: one command, each URL once the one before it has ended.
  Figures batch(std::size_t count) {
    std::string urls;
    for (std::size_t i = 0; i < count; ++i) urls += (i ? ",\"" : "\"") + url(i) + "\"";
    const auto before = counts();
    const double floor = seconds(fake_.ideal_time(count, true, round_trip));
    const auto start = Clock::now();
    auto answer = qm::test::call_command(handler_, "batch_content", R"({"urls":[)" + urls + R"(],"input":{"url":"x"}})",
                                         std::chrono::minutes(10));
    Figures figures = finish(start, before, count, floor);
    auto value = qm::json::parse(answer.text);
    if (!answer.ok || !value || !value->contains("results")) {
      figures.failed = count;
    } else {
      for (const auto& item : (*value)["results"]) figures.failed += item["error"].is_null() ? 0u : 1u;
    }
    return figures;
  }

  // `count` single tasks started at once.
  Figures singles(std::size_t count) {
    const auto before = counts();
    const std::size_t events_before = completions().size();
    const double floor = seconds(fake_.ideal_time(count, false, round_trip));
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i)
      qm::test::call_command(handler_, "fetch_content", R"({"input":{"url":")" + url(i) + R"("}})");
    const auto until = Clock::now() + std::chrono::minutes(10);
    while (completions().size() < events_before + count && Clock::now() < until) std::this_thread::sleep_for(2ms);
    Figures figures = finish(start, before, count, floor);
    const auto events = completions();
    for (std::size_t i = events_before; i < events.size(); ++i) figures.failed += events[i].contains("error") ? 1u : 0u;
    figures.failed += events_before + count - std::min(events.size(), events_before + count);
    return figures;
  }

 private:
  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
  std::string url(std::size_t i) { return "https://example.com/" + std::to_string(++sent_) + "-" + std::to_string(i); }
  std::pair<std::size_t, std::size_t> counts() const {
    std::size_t refused = 0;
    const auto seen = fake_.requests_to("content");
    for (const auto& r : seen) refused += r.rate_limited ? 1 : 0;
    return {seen.size(), refused};
  }
  std::vector<qm::json::Value> completions() const {
    std::vector<qm::json::Value> found;
    for (const auto& [name, payload] : app_->events())
      if (name == "content-complete") found.push_back(payload);
    return found;
  }
  Figures finish(Clock::time_point start, std::pair<std::size_t, std::size_t> before, std::size_t count,
                 double floor) const {
    Figures figures;
    figures.seconds = seconds(Clock::now() - start);
    figures.floor = floor;
    figures.requests = count;
    figures.refusals = counts().second - before.second;
    return figures;
  }

  qm::test::TempWorkDir work_;
  qm::test::FakeService fake_;
  std::shared_ptr<qm::test::TestApp> app_ = std::make_shared<qm::test::TestApp>(work_.path());
  qm::desktop::CommandHandler handler_ = qm::app::make_invoke_handler(
      std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app_);
  std::size_t sent_ = 0;
};

std::size_t missed = 0;

void print(const std::string& shape, const std::string& what, const Figures& f, double goal) {
  const double ratio = f.floor > 0 ? f.seconds / f.floor : 0;
  const double per_request = static_cast<double>(f.refusals) / static_cast<double>(f.requests);
  const bool met = ratio <= goal && per_request <= 0.5 && f.failed == 0;
  if (!met) ++missed;
  std::printf("%-58s %-34s %7.2f s  floor %7.2f s  %5.2fx (goal <= %.1fx)  %4.2f refusals/request  %zu failed  %s\n",
              shape.c_str(), what.c_str(), f.seconds, f.floor, ratio, goal, per_request, f.failed,
              met ? "goal met" : "GOAL MISSED");
  std::fflush(stdout);
}

// The answers of a service that takes half a second for a page.
qm::test::FakeAnswer slow_page() {
  qm::test::FakeAnswer answer = qm::test::FakeAnswer::json_text(200, R"({"success":true,"result":"<p>page</p>"})");
  answer.delay = 500ms;
  return answer;
}

// The same batch of 10 slow pages where there never was a limit.
double without_limit_seconds() {
  static const double measured = [] {
    Run run("1", std::nullopt);
    run.service().script_always("content", slow_page());
    return run.batch(10).seconds;
  }();
  return measured;
}

// After the limit went away: a batch of 10 slow pages 10 s later.
void after_the_limit(const std::string& shape, Run& run) {
  run.service().limit_rate(std::nullopt);
  run.service().script_always("content", slow_page());
  std::this_thread::sleep_for(10s);
  const Figures f = run.batch(10);
  const double baseline = without_limit_seconds();
  const double ratio = f.seconds / baseline;
  const bool met = ratio <= 1.3 && f.failed == 0;
  if (!met) ++missed;
  std::printf("%-58s %-34s %7.2f s  without any limit %5.2f s  %5.2fx (goal <= 1.3x)  %zu failed  %s\n", shape.c_str(),
              "10 s later, a batch of 10 (0.5 s each)", f.seconds, baseline, ratio, f.failed,
              met ? "goal met" : "GOAL MISSED");
  std::fflush(stdout);
}

// The three workloads, the first at first contact: only then does the floor wait out one Retry-After
// (`floor_wait`), and its goal is `first_goal`.
void three_runs(const std::string& shape, Run& run, std::chrono::milliseconds floor_wait,
                const std::function<void(Run&)>& before_batch = {}, double first_goal = 1.3) {
  Figures first = run.singles(40);
  first.floor += std::chrono::duration<double>(floor_wait).count();
  print(floor_wait > 0ms ? shape + ", the floor waits out one Retry-After" : shape,
        "40 single tasks at once (first contact)", first, first_goal);
  if (before_batch) before_batch(run);
  print(shape, "batch of 20 URLs", run.batch(20), 1.3);
  print(shape, "12 single tasks at once", run.singles(12), 1.3);
}

FakeRateLimit fill_rate(std::chrono::milliseconds interval) { return FakeRateLimit{interval, true}; }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> words(argv + 1, argv + argc);
  auto wanted = [&](std::string_view name) {
    if (words.empty()) return true;
    for (std::string_view word : words)
      if (name.find(word) != std::string_view::npos) return true;
    return false;
  };
  {
    Run run("1", std::nullopt);
    const auto start = Clock::now();
    run.batch(20);
    round_trip = (Clock::now() - start) / 20;
  }

  if (const std::string shape = "fixed fill rate: free plan / 10 (1/s, Retry-After: 10)"; wanted(shape)) {
    const FakeRateLimit limit{1000ms, true, 10s};
    {
      Run run("0.1", limit);
      three_runs(shape, run, 0ms);
      after_the_limit(shape, run);
    }
    {
      Run run("0.1", limit);
      print(shape, "batch of 12 URLs (first contact)", run.batch(12), 1.2);
    }
    {
      Run run("0.1", limit);
      print(shape, "12 single tasks at once (first contact)", run.singles(12), 1.2);
    }
  }
  if (const std::string shape = "fixed fill rate: paid plan (10/s, Retry-After: 1)"; wanted(shape)) {
    Run run("1", FakeRateLimit{100ms, true, 1s});
    three_runs(shape, run, 0ms, {}, 2.0);  // the fixed fill rate's own goal for its first contact
  }
  if (const std::string shape = "Retry-After: 3 at 2/s"; wanted(shape)) {
    Run run("1", FakeRateLimit{500ms, true, 3s});
    three_runs(shape, run, 3000ms);
  }
  if (const std::string shape = "Retry-After as an HTTP date at 2/s"; wanted(shape)) {
    FakeRateLimit limit = fill_rate(500ms);
    limit.retry_after_date = true;
    Run run("1", limit);
    three_runs(shape, run, 1000ms);
  }
  if (const std::string shape = "bucket of 5 refilled at 2/s, Retry-After in seconds"; wanted(shape)) {
    FakeRateLimit limit = fill_rate(500ms);
    limit.burst = 5;
    Run run("1", limit);
    three_runs(shape, run, 1000ms);
  }
  if (const std::string shape = "window of 10 per 10 s, no Retry-After"; wanted(shape)) {
    FakeRateLimit limit{10000ms, false};
    limit.window_count = 10;
    Run run("1", limit);
    three_runs(shape, run, 0ms);
    after_the_limit(shape, run);
  }
  if (const std::string shape = "rate falls from 2/s to 1/s 5 s into the batch, Retry-After in seconds";
      wanted(shape)) {
    Run run("1", fill_rate(500ms));
    three_runs(shape, run, 1000ms, [](Run& r) { r.service().limit_rate_from(Clock::now() + 5s, fill_rate(1000ms)); });
  }
  if (const std::string shape = "another client takes 1/s of 2/s from 2 s to 12 s into the batch"; wanted(shape)) {
    Run run("1", fill_rate(500ms));
    three_runs(shape, run, 1000ms, [](Run& r) {
      const auto now = Clock::now();
      r.service().share_rate(qm::test::FakeOtherClient{1000ms, now + 2s + 30ms, now + 12s});
    });
  }
  if (const std::string shape = "rate rises fivefold (1/s, then 5/s 60 s in), Retry-After in seconds"; wanted(shape)) {
    Run run("1", fill_rate(1000ms));
    run.service().limit_rate_from(Clock::now() + 60s, fill_rate(200ms));
    print(shape, "batch of 120 URLs (first contact)", run.batch(120), 1.5);
  }
  if (const std::string shape = "QUIVERMANTLE_REQUESTS_PER_SECOND=10 at the paid plan (10/s, Retry-After: 1)";
      wanted(shape)) {
    qm::env::set("QUIVERMANTLE_REQUESTS_PER_SECOND", "10");
    std::size_t refusals = 0;
    std::size_t failed = 0;
    std::size_t requests = 0;
    for (int i = 0; i < 10; ++i) {
      Run run("1", FakeRateLimit{100ms, true, 1s});
      for (const Figures& f : {run.batch(20), run.singles(12), run.singles(40)}) {
        refusals += f.refusals;
        failed += f.failed;
        requests += f.requests;
      }
    }
    qm::env::remove("QUIVERMANTLE_REQUESTS_PER_SECOND");
    const bool met = refusals == 0 && failed == 0;
    if (!met) ++missed;
    std::printf("%-58s %-34s %zu requests  %zu refusals (goal 0)  %zu failed  %s\n", shape.c_str(),
                "10 runs of batch 20, 12 and 40 tasks", requests, refusals, failed, met ? "goal met" : "GOAL MISSED");
  }
  std::printf("%zu goals missed\n", missed);
  return 0;
}
