// History appends at a heavy user's size, and what a small command waits for meanwhile. Each goal is a
// ratio against a baseline of the same run, or a time measured beside the work:
//   - one append to a log of 100,000 entries against one append to a log of 100 (in this process, as the
//     page tasks make them);
//   - 200 appends arriving at once on one log of 100,000 entries (200 tasks of a runtime, each awaiting its
//     append) against one append to that log;
//   - the answer time of get_credentials (99th percentile) in the real program in serve mode, against the
//     fake service, while 200 page tasks whose entries go to one log of 100,000 entries run (three times),
//     and while 1,000 run. Their times from the first call to the last completion event are shown beside
//     one task's alone.
// The logs' entries are counted at the end: every append is there once.
//
//   build/bench/append_load_bench [entries]

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.hpp"
#include "bench/serve_client.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/runtime/file_writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/output/history_reader.hpp"
#include "quivermantle/output/history_writer.hpp"
#include "tests/support/log_append.hpp"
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

// The median seconds of one append to a log of `small` entries and of one to a log of `large`, taken in
// turn so that whatever else the machine does weighs on both alike.
std::pair<double, double> one_append(std::size_t small, std::size_t large) {
  write_log(qm::output::kMarkdownLog.path, small);
  write_log(qm::output::kContentLog.path, large);
  ::sync();
  std::vector<double> times[2];
  for (int i = 0; i < 26; ++i) {
    const qm::output::HistoryLog& log = i % 2 ? qm::output::kContentLog : qm::output::kMarkdownLog;
    const auto start = Clock::now();
    (void)qm::test::append_entry(log, "https://new.example/" + std::to_string(i), "output/new_" + std::to_string(i));
    if (i >= 2) times[i % 2].push_back(seconds_since(start));  // the first of each reads its log whole, once
  }
  return {median(times[0]), median(times[1])};
}

// The seconds until `count` appends, handed over at once by as many tasks of a runtime, are all written.
double appends_at_once(std::size_t count) {
  qm::rt::Runtime runtime(8);
  std::atomic<std::size_t> done = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    qm::rt::spawn(
        runtime.executor(),
        [](std::size_t n, std::atomic<std::size_t>& finished) -> asio::awaitable<void> {
          auto appending =
              qm::output::append_to_log(qm::output::kContentLog,
                                        qm::output::log_entry("https://burst.example/" + std::to_string(n),
                                                              "output/content/burst_" + std::to_string(n) + ".html"),
                                        qm::output::NotArray::Refuse);
          (void)co_await std::move(appending);
          ++finished;
        }(i, done),
        [](const std::string&) {});
  }
  while (done < count) std::this_thread::sleep_for(std::chrono::microseconds(200));
  const double seconds = seconds_since(start);
  // The writer done with its hand-overs to the runtime before the runtime goes.
  qm::rt::wait_delivery<int>(
      [](qm::rt::Deliver<int> deliver) { qm::rt::FileWriter::global().post([deliver] { deliver(0); }); });
  runtime.shutdown();
  return seconds;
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
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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

// The first three fields of /proc/loadavg, then a line feed.
void print_load_average() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  std::printf("%s %s %s\n", one.c_str(), five.c_str(), fifteen.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 100000;
  std::printf("machine: %u cores, load average at start: ", std::thread::hardware_concurrency());
  print_load_average();

  {
    qm::test::TempDir scratch;
    const stdfs::path previous = stdfs::current_path();
    stdfs::current_path(scratch.path());
    const auto [small, large] = one_append(100, entries);
    const double ratio = large / small;
    std::printf("one append: to %zu entries %.4f s, to 100 entries %.4f s; ratio %.2f (goal <= 2) %s\n", entries, large,
                small, ratio, judge(ratio <= 2.0));
    std::vector<double> bursts;
    for (int i = 0; i < 5; ++i) bursts.push_back(appends_at_once(200));
    const double burst = median(bursts);
    const double burst_ratio = burst / large;
    std::printf("200 appends at once to %zu entries: %.4f s; one append: %.4f s; ratio %.1f (goal <= 20) %s\n", entries,
                burst, large, burst_ratio, judge(burst_ratio <= 20.0));
    const std::size_t kept = qm::output::read_history(qm::output::kContentLog).size();
    std::printf("  entries kept: %zu of %zu %s\n", kept, entries + 13 + 5 * 200, judge(kept == entries + 13 + 5 * 200));
    stdfs::current_path(previous);
  }

  qm::test::FakeService fake;
  qm::test::ServeApp app(
      {{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}});
  const stdfs::path log = app.data_dir() / qm::output::kContentLog.path;
  write_log(log, entries);

  std::vector<double> alone;
  for (int i = 0; i < 5; ++i) alone.push_back(tasks_at_once(app, 1));
  const double one = median(alone);
  struct Run {
    std::size_t tasks;
    int times;
  };
  for (const Run run : {Run{200, 3}, Run{1000, 1}}) {
    std::vector<double> answers;
    std::vector<double> runs;
    for (int i = 0; i < run.times; ++i) {
      SmallCommands small(app);
      runs.push_back(tasks_at_once(app, run.tasks));
      const std::vector<double> times = small.finish();
      if (small.errors() != 0) ++failures;
      answers.insert(answers.end(), times.begin(), times.end());
    }
    const double p99 = percentile(answers, 0.99);
    std::printf("%zu page tasks at once, entries to a log of %zu: %.3f s (median of %d); one task alone: %.4f s\n",
                run.tasks, entries, median(runs), run.times, one);
    std::printf(
        "  get_credentials meanwhile: %zu answers, p50 %.1f ms, p99 %.1f ms, max %.1f ms (goal p99 < 50 ms) %s\n",
        answers.size(), 1000 * percentile(answers, 0.5), 1000 * p99, 1000 * percentile(answers, 1.0),
        judge(p99 < 0.050));
  }

  const auto listed = qm::output::read_history(log.string(), "content");
  const std::size_t expected = entries + 5 + 3 * 200 + 1000;
  std::printf("log entries at the end: %zu of %zu %s\n", listed.size(), expected, judge(listed.size() == expected));
  std::printf("load average at the end: ");
  print_load_average();
  return failures == 0 ? 0 : 1;
}
