// The program's pace against a service that lets one request through per interval and answers 429 above
// it, as the rendering service does, with and without "Retry-After". Each run is timed against its own floor
// of (N - 1) intervals, the least time N requests can take at that fill rate, and counts the refusals per
// request and the requests that failed. The free plan's pace is run at a tenth of its time (one request per
// second, "Retry-After: 10" scaled by QUIVERMANTLE_WAIT_SCALE=0.1), the paid plan's at its own (one request
// per 0.1 s, "Retry-After: 1").
//
// Each service is new to the program when its first run starts ("first contact"): it has not yet met the
// limit. The runs after it go at what the program has learnt.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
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

struct Plan {
  const char* name;
  std::chrono::milliseconds interval;
  std::optional<std::chrono::seconds> retry_after;
  const char* wait_scale;
};

struct Figures {
  double seconds = 0;
  double floor = 0;
  std::size_t requests = 0;
  std::size_t refusals = 0;
  std::size_t failed = 0;
};

// One program with its own HTTP client and a service of its own.
class Run {
 public:
  explicit Run(const Plan& plan) : plan_(plan) {
    qm::env::set("QUIVERMANTLE_API_BASE_URL", fake_.base_url());
    qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "tok");
    qm::env::set("QUIVERMANTLE_WAIT_SCALE", plan.wait_scale);
    qm::env::set("QUIVERMANTLE_RATE_LIMIT_SECONDS", "3600");
    qm::test::FakeRateLimit limit{plan.interval, plan.retry_after.has_value(), plan.retry_after};
    fake_.limit_rate(limit);
  }

  // A batch of `count` URLs: one command, each URL once the one before it has ended.
  Figures batch(std::size_t count) {
    std::string urls;
    for (std::size_t i = 0; i < count; ++i) urls += (i ? ",\"" : "\"") + url(i) + "\"";
    const auto before = counts();
    const auto start = Clock::now();
    auto answer = qm::test::call_command(handler_, "batch_content", R"({"urls":[)" + urls + R"(],"input":{"url":"x"}})",
                                         std::chrono::minutes(10));
    Figures figures = finish(start, before, count);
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
    const auto start = Clock::now();
    for (std::size_t i = 0; i < count; ++i)
      qm::test::call_command(handler_, "fetch_content", R"({"input":{"url":")" + url(i) + R"("}})");
    const auto until = Clock::now() + std::chrono::minutes(10);
    while (completions().size() < events_before + count && Clock::now() < until) std::this_thread::sleep_for(2ms);
    Figures figures = finish(start, before, count);
    const auto events = completions();
    for (std::size_t i = events_before; i < events.size(); ++i) figures.failed += events[i].contains("error") ? 1u : 0u;
    figures.failed += events_before + count - std::min(events.size(), events_before + count);
    return figures;
  }

 private:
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
  Figures finish(Clock::time_point start, std::pair<std::size_t, std::size_t> before, std::size_t count) const {
    Figures figures;
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    figures.floor = std::chrono::duration<double>(plan_.interval).count() * static_cast<double>(count - 1);
    const auto after = counts();
    figures.requests = count;
    figures.refusals = after.second - before.second;
    return figures;
  }

  Plan plan_;
  qm::test::TempWorkDir work_;
  qm::test::FakeService fake_;
  std::shared_ptr<qm::test::TestApp> app_ = std::make_shared<qm::test::TestApp>(work_.path());
  qm::desktop::CommandHandler handler_ = qm::app::make_invoke_handler(
      std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()}), app_);
  std::size_t sent_ = 0;
};

void print(const Plan& plan, const char* what, const Figures& f, std::optional<double> goal) {
  const double ratio = f.floor > 0 ? f.seconds / f.floor : 0;
  const double per_request = static_cast<double>(f.refusals) / static_cast<double>(f.requests);
  std::string verdict;
  if (goal) {
    const bool met = ratio <= *goal && per_request <= 0.5 && f.failed == 0;
    verdict = std::string(met ? "  goal met" : "  GOAL MISSED") + " (<= " + std::to_string(*goal).substr(0, 3) +
              "x, <= 0.5 refusals/request, none failed)";
  }
  std::printf("%-32s %-40s %6.2f s  floor %6.2f s  %5.2fx floor  %5.2f refusals/request  %zu failed%s\n", plan.name,
              what, f.seconds, f.floor, ratio, per_request, f.failed, verdict.c_str());
  std::fflush(stdout);
}

}  // namespace

int main() {
  const Plan free_plans[] = {{"free plan / 10, Retry-After: 10", 1000ms, 10s, "0.1"},
                             {"free plan / 10, no Retry-After", 1000ms, std::nullopt, "0.1"}};
  const Plan paid_plans[] = {{"paid plan, Retry-After: 1", 100ms, 1s, "1"},
                             {"paid plan, no Retry-After", 100ms, std::nullopt, "1"}};
  for (const Plan& plan : free_plans) {
    Run run(plan);
    print(plan, "batch of 12 URLs (first contact)", run.batch(12), 1.2);
    print(plan, "12 single tasks at once", run.singles(12), 1.2);
    print(plan, "batch of 12 URLs", run.batch(12), 1.2);
  }
  for (const Plan& plan : free_plans) {
    Run run(plan);
    print(plan, "12 single tasks at once (first contact)", run.singles(12), std::nullopt);
  }
  for (const Plan& plan : paid_plans) {
    Run run(plan);
    print(plan, "batch of 8 URLs (first contact)", run.batch(8), std::nullopt);
    print(plan, "40 single tasks at once", run.singles(40), 2.0);
    print(plan, "40 single tasks at once, again", run.singles(40), 2.0);
  }
  for (const Plan& plan : paid_plans) {
    Run run(plan);
    print(plan, "40 single tasks at once (first contact)", run.singles(40), std::nullopt);
  }
  return 0;
}
