// The job store at a heavy user's size: the program started on a store of 50,000 jobs (about 30 MB) against
// the same program started on one of 100, each with a fake service of its own. The commands that look up or
// change one job, and 100-record crawl saves, are asked of the two in turns and their medians compared. Also
// the two programs' memory: right after start, and after the same saves and analyses.
//
//   build/bench/job_store_bench [jobs] [rounds]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_timing.hpp"
#include "bench/process_status.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/heavy_user.hpp"
#include "tests/support/serve_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace qm::bench;

constexpr int kQuickRepeats = 3;  // of each quick command in a round

// One program with its store and its fake service, and the seconds each command took there.
struct Side {
  explicit Side(std::size_t jobs)
      : app({{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}},
            [&](const stdfs::path& data) {
              store_bytes = qm::test::write_heavy_store(data / qm::jobs::kJobStoreFile, jobs);
            }) {}

  qm::test::FakeService fake;
  std::size_t store_bytes = 0;
  qm::test::ServeApp app;
  std::map<std::string, std::vector<double>> seconds;
  std::string saved;  // the job of the last save

  double rss() const { return status_bytes(app.program().pid(), "VmRSS"); }

  qm::test::ServeAnswer call(const std::string& command, const std::string& args) const {
    auto answer = app.call(command, args);
    if (!answer.ok()) throw std::runtime_error(command + " failed: " + answer.error());
    return answer;
  }

  void timed(const std::string& name, const std::string& command, const std::string& args) {
    const auto start = Clock::now();
    call(command, args);
    seconds[name].push_back(seconds_since(start));
  }

  // A crawl of 100 records started and watched to its save.
  void save() {
    fake.set_job_plan({{"completed"}, 100});
    const auto start = Clock::now();
    const std::string id = call("start_crawl", R"({"payload":{"url":"https://shop.test"},"wait":true,"formats":[]})")
                               .value.get<std::string>();
    auto done = app.wait_events(
        [&](const qm::test::ServeEvent& e) {
          return e.name == "crawl-complete" && e.payload.value("job_id", "") == id;
        },
        1, std::chrono::minutes(2));
    if (done.empty() || done[0].payload.contains("error")) throw std::runtime_error("the save of " + id + " failed");
    seconds["100-record crawl save"].push_back(seconds_since(start));
    saved = id;
  }

  // A running crawl started, then cancelled (the cancel timed).
  void cancel() {
    fake.set_job_plan({{"running"}, 0});
    const std::string id =
        call("start_crawl", R"({"payload":{"url":"https://shop.test"},"wait":false})").value.get<std::string>();
    timed("cancel_crawl", "cancel_crawl", R"({"jobId":")" + id + "\"}");
  }

  void quick_commands() {
    const std::string job = R"({"jobId":")" + saved + "\"";
    for (int i = 0; i < kQuickRepeats; ++i) {
      timed("get_statistics", "get_statistics", job + "}");
      timed("search_results", "search_results", job + R"(,"query":"page-5"})");
      timed("get_job_detail", "get_job_detail", job + "}");
      timed("check_crawl_status", "check_crawl_status", job + "}");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t jobs = argc > 1 ? std::stoul(argv[1]) : 50000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 10;
  int failures = 0;
  auto judge = [&](bool ok) {
    if (!ok) ++failures;
    return ok ? "ok" : "MISSED";
  };

  auto light = std::make_unique<Side>(100);
  auto heavy = std::make_unique<Side>(jobs);
  Side* const sides[] = {light.get(), heavy.get()};
  for (Side* side : sides) side->call("get_credentials", "{}");
  const double store_mb = static_cast<double>(heavy->store_bytes) / 1e6;
  const double light_start = light->rss();
  const double heavy_start = heavy->rss();
  std::printf("stores: %zu jobs, %.1f MB; 100 jobs, %.2f MB\n", jobs, store_mb,
              static_cast<double>(light->store_bytes) / 1e6);
  const double start_limit = light_start + 2.0 * static_cast<double>(heavy->store_bytes);
  std::printf(
      "RSS right after start: %.1f MB with %zu jobs; %.1f MB with 100 jobs; goal <= %.1f MB (that + 2 x the "
      "store) %s\n",
      heavy_start / 1e6, jobs, light_start / 1e6, start_limit / 1e6, judge(heavy_start <= start_limit));

  // Rounds in turns: a save (whose job the quick commands then ask about), the quick commands, a cancel.
  for (Side* side : sides) side->save();  // not counted: the first of each
  for (Side* side : sides) side->seconds.clear();
  for (int round = 0; round < rounds; ++round) {
    for (Side* side : sides) side->save();
    for (Side* side : sides) side->quick_commands();
    for (Side* side : sides) side->cancel();
  }
  for (const auto& [name, light_seconds] : light->seconds) {
    const double ours = median(heavy->seconds[name]);
    const double base = median(light_seconds);
    const double ratio = ours / base;
    std::printf("%s: %.2f ms with %zu jobs; %.2f ms with 100 jobs; ratio %.2f (goal <= 1.3) %s\n", name.c_str(),
                ours * 1e3, jobs, base * 1e3, ratio, judge(ratio <= 1.3));
  }

  const double light_after = light->rss();
  const double heavy_after = heavy->rss();
  const double after_limit = light_after + 3.0 * static_cast<double>(heavy->store_bytes);
  std::printf(
      "RSS after %d saves and %d analyses: %.1f MB with %zu jobs; %.1f MB with 100 jobs; goal <= %.1f MB (that + "
      "3 x the store) %s\n",
      rounds + 1, rounds * kQuickRepeats * 2, heavy_after / 1e6, jobs, light_after / 1e6, after_limit / 1e6,
      judge(heavy_after <= after_limit));
  return failures == 0 ? 0 : 1;
}
