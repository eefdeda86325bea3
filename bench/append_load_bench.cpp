// History appends at a heavy user's size, and what a small command waits for meanwhile. Each goal is a
// ratio against a baseline of the same run:
//   - one append to a log of 100,000 entries against one append to a log of 100 (in this process, as the
//     page tasks make them);
//   - 200 page tasks started at once, their entries going to one log of 100,000 entries, against one such
//     task alone (the real program in serve mode against the fake service, from the call to the completion
//     event);
//   - the answer time of get_credentials (99th percentile) while those 200 run, and while 1,000 run.
// The log's entries are counted at the end: every task's entry is there once.
//
//   build/bench/append_load_bench [entries]

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.hpp"
#include "bench/serve_client.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/output/history_log.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;
using namespace qm::bench;

int failures = 0;
const char* judge(bool ok) {
  if (!ok) ++failures;
  return ok ? "ok" : "MISSED";
}

// A content log of `count` entries in the program's own form.
std::string content_log(std::size_t count) {
  Value list = Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({{"filepath", "output/content/shop" + std::to_string(i % 40) + ".example.com_item-" +
                                     std::to_string(i) + "_20250101_120000.html"},
                    {"timestamp", "2025-01-01 12:00:00"},
                    {"url", "https://shop" + std::to_string(i % 40) + ".example.com/item-" + std::to_string(i)}});
  }
  return qm::json::dump(list, qm::json::Style::Pretty);
}

void write_log(const stdfs::path& path, std::size_t count) {
  stdfs::create_directories(path.parent_path());
  qm::fs::write_file_atomic(path, content_log(count)).value();
}

// The median seconds of one append to a log of `count` entries.
double one_append(std::size_t count) {
  write_log(qm::output::kContentLog.path, count);
  std::size_t n = 0;
  return median_seconds(9, [&] {
    qm::output::append_log_entry(qm::output::kContentLog, "https://new.example/" + std::to_string(n),
                                 "output/content/new_" + std::to_string(n) + ".html");
    ++n;
  });
}

double percentile(std::vector<double> values, double share) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

// get_credentials asked over and over on a connection of its own while it lives; its answer times.
class SmallCommands {
 public:
  SmallCommands(const qm::test::ServeApp& app) : client_(app.program().base_url(), app.program().token()) {
    thread_ = std::thread([this] {
      while (!stop_) {
        const auto start = Clock::now();
        if (client_.post("get_credentials").status != 200) ++errors_;
        times_.push_back(seconds_since(start));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  // Stops asking; gives the answer times.
  std::vector<double> finish() {
    stop_ = true;
    thread_.join();
    return times_;
  }
  int errors() const { return errors_; }

 private:
  ServeClient client_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> errors_ = 0;
  std::vector<double> times_;
  std::thread thread_;
};

std::size_t completions(const qm::test::ServeApp& app) {
  std::size_t n = 0;
  for (const auto& event : app.events()) n += event.name == "content-complete";
  return n;
}

// Starts `count` content tasks at once; the seconds until every one has sent its completion event.
double tasks_at_once(qm::test::ServeApp& app, std::size_t count) {
  const std::size_t before = completions(app);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    const auto answer =
        app.call("fetch_content", R"({"input":{"url":"https://load.example/)" + std::to_string(i) + R"("}})");
    if (!answer.ok()) throw std::runtime_error("fetch_content failed: " + answer.body);
  }
  auto done = app.wait_events([](const qm::test::ServeEvent& e) { return e.name == "content-complete"; },
                              before + count, std::chrono::minutes(5));
  if (done.size() < before + count) throw std::runtime_error("not every task ended");
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 100000;
  std::printf("machine: %u cores, load average at start: ", std::thread::hardware_concurrency());
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");

  {
    qm::test::TempDir scratch;
    const stdfs::path previous = stdfs::current_path();
    stdfs::current_path(scratch.path());
    const double small = one_append(100);
    const double large = one_append(entries);
    stdfs::current_path(previous);
    const double ratio = large / small;
    std::printf("one append: to %zu entries %.4f s, to 100 entries %.4f s; ratio %.2f (goal <= 2) %s\n", entries, large,
                small, ratio, judge(ratio <= 2.0));
  }

  qm::test::FakeService fake;
  qm::test::ServeApp app(
      {{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}});
  const stdfs::path log = app.data_dir() / qm::output::kContentLog.path;
  write_log(log, entries);

  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) alone.push_back(tasks_at_once(app, 1));
  const double one = median(alone);
  for (const std::size_t count : {std::size_t{200}, std::size_t{1000}}) {
    SmallCommands small(app);
    const double all = tasks_at_once(app, count);
    const std::vector<double> times = small.finish();
    const double p99 = percentile(times, 0.99);
    std::printf("%zu tasks at once on a log of %zu entries: %.3f s; one task alone: %.4f s; ratio %.1f%s\n", count,
                entries, all, one, all / one,
                count == 200 ? (all / one <= 20 ? " (goal <= 20) ok" : " (goal <= 20) MISSED") : "");
    if (count == 200 && all / one > 20) ++failures;
    std::printf(
        "  get_credentials meanwhile: %zu answers, p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 50 ms) %s\n",
        times.size(), 1000 * percentile(times, 0.5), 1000 * p99, 1000 * percentile(times, 1.0),
        judge(p99 < 0.050 && small.errors() == 0));
  }

  const auto listed = qm::output::read_history(log.string(), "content");
  const std::size_t expected = entries + 5 + 200 + 1000;
  std::printf("log entries at the end: %zu of %zu %s\n", listed.size(), expected, judge(listed.size() == expected));
  std::printf("load average at the end: ");
  std::fflush(stdout);
  std::system("cut -d' ' -f1-3 /proc/loadavg");
  return failures == 0 ? 0 : 1;
}
