// Saving completed crawls at real size, end to end: the program in serve mode watches a crawl of the fake
// service and writes its result folder. Baselines of the same run: `dd conv=fsync` of the same raw.json
// bytes (10,000 records, no page files) and `cp -r` of the finished folder followed by `sync` (2,500
// records with html and markdown page files). Also the program's memory: its peak above the idle process
// and what it keeps after each save.
//
//   build/bench/crawl_save_bench [records] [rounds]

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fs/atomic_file.hpp"
#include "tests/fake_service/fake_service.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qm::json::Value;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Runs a shell command and gives the seconds it took.
double timed_shell(const std::string& command) {
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  if (status != 0) std::fprintf(stderr, "baseline failed (%d): %s\n", status, command.c_str());
  return seconds_since(start);
}

std::string quoted(const stdfs::path& path) { return "'" + path.string() + "'"; }

// A kB figure of /proc/<pid>/status, in MB (-1 when missing).
double status_mb(int pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::strtod(line.c_str() + key.size() + 1, nullptr) / 1024.0;
  }
  return -1;
}

void reset_peak(int pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// About 20 KB of html and 2 KB of markdown for page i, with the quotes and line breaks of real pages.
Value record(const std::string& site, std::size_t i) {
  const std::string url = site + "/page-" + std::to_string(i);
  std::string html = "<!doctype html>\n<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
  while (html.size() < 20000) {
    html += "<div class=\"item\" data-id=\"" + std::to_string(html.size()) + "\"><a href=\"/product/" +
            std::to_string(i) + "\">Product listing</a> <span>Price: $19.99</span></div>\n";
  }
  html += "</body></html>";
  std::string markdown = "# Page " + std::to_string(i) + "\n\n";
  while (markdown.size() < 2000) markdown += "- [Product listing](/product/" + std::to_string(i) + ") Price: $19.99\n";
  return {{"url", url},
          {"status", "completed"},
          {"html", html},
          {"markdown", markdown},
          {"metadata", {{"status", 200}, {"title", "Page " + std::to_string(i)}}}};
}

// Scripts one crawl on the fake: the id, a "completed" status answer, then the record pages of 100.
void script_crawl(qm::test::FakeService& fake, const std::string& id, std::size_t count) {
  fake.script("crawl", qm::test::FakeAnswer::json(200, {{"success", true}, {"result", id}}));
  const Value status = {
      {"status", "completed"},     {"id", id},     {"total", count}, {"finished", count}, {"browserSecondsUsed", 321.5},
      {"records", Value::array()}, {"cursor", "0"}};
  fake.script("crawl_status", qm::test::FakeAnswer::json(200, {{"success", true}, {"result", status}}));
  for (std::size_t start = 0; start < count; start += 100) {
    Value records = Value::array();
    for (std::size_t i = start; i < std::min(count, start + 100); ++i)
      records.push_back(record("https://shop.test", i));
    Value page = {{"status", "completed"}, {"records", std::move(records)}, {"total", count}};
    if (start + 100 < count) page["cursor"] = std::to_string(start + 100);
    fake.script("crawl_status", qm::test::FakeAnswer::json(200, {{"success", true}, {"result", page}}));
  }
}

struct Saved {
  double seconds = 0;
  stdfs::path folder;
};

// Starts a watched crawl and waits for its end.
Saved save(const qm::test::ServeApp& app, const std::string& id, const std::string& formats) {
  const auto start = Clock::now();
  auto answer =
      app.call("start_crawl", R"({"payload":{"url":"https://shop.test"},"wait":true,"formats":)" + formats + "}");
  if (!answer.ok()) throw std::runtime_error("start_crawl failed: " + answer.error());
  auto done = app.wait_events(
      [&](const qm::test::ServeEvent& e) { return e.name == "crawl-complete" && e.payload.value("job_id", "") == id; },
      1, std::chrono::minutes(10));
  Saved saved;
  saved.seconds = seconds_since(start);
  if (done.empty()) throw std::runtime_error("no crawl-complete for " + id);
  if (done[0].payload.contains("error")) throw std::runtime_error(done[0].payload.dump());
  auto detail = app.call("get_job_detail", R"({"jobId":")" + id + "\"}");
  saved.folder = app.data_dir() / "output" / "crawls" / detail.value["output_dir"].get<std::string>();
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::stoul(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  qm::test::FakeService fake;
  qm::test::ServeApp app(
      {{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}});
  qm::test::TempDir scratch;
  const int pid = app.program().pid();
  (void)app.call("list_jobs", "{}");
  const double idle_mb = status_mb(pid, "VmRSS");
  std::printf("program idle: %.1f MB RSS\n", idle_mb);

  int failures = 0;
  auto judge = [&](bool ok) {
    if (!ok) ++failures;
    return ok ? "ok" : "MISSED";
  };

  // 1. Large crawls without page files, against dd conv=fsync of the same bytes; the median ratio is judged
  // (the disk is shared with whatever else the machine does).
  std::vector<double> ratios;
  for (int round = 1; round <= rounds; ++round) {
    const std::string id = "big-" + std::to_string(round);
    script_crawl(fake, id, count);
    reset_peak(pid);
    const Saved saved = save(app, id, "[]");
    const stdfs::path raw = saved.folder / "raw.json";
    const double raw_mb = static_cast<double>(stdfs::file_size(raw)) / 1e6;
    const double peak_mb = status_mb(pid, "VmHWM");
    const double after_mb = status_mb(pid, "VmRSS");
    const double dd = timed_shell("dd if=" + quoted(raw) + " of=" + quoted(scratch.path() / "dd.out") +
                                  " bs=1M conv=fsync status=none");
    const double ratio = saved.seconds / dd;
    const double peak_share = (peak_mb - idle_mb) / (raw_mb / 1.048576);
    const double kept_mb = after_mb - idle_mb;
    ratios.push_back(ratio);
    std::printf("save %zu records (raw.json %.0f MB), round %d: %.2f s; dd conv=fsync: %.2f s; ratio %.2f\n", count,
                raw_mb, round, saved.seconds, dd, ratio);
    std::printf(
        "  peak RSS %.0f MB above idle = %.2f x raw.json (goal <= 0.5) %s; after the save %.0f MB above idle "
        "(goal <= 50) %s\n",
        peak_mb - idle_mb, peak_share, judge(peak_share <= 0.5), kept_mb, judge(kept_mb <= 50));
    stdfs::remove(scratch.path() / "dd.out");
    stdfs::remove_all(saved.folder);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("  median ratio to dd conv=fsync: %.2f (goal <= 2) %s\n", median, judge(median <= 2.0));

  // 2. Page files: 2,500 records with html and markdown, against cp -r of a finished folder and sync. The
  // one sync of each side also flushes whatever else the machine has written, so the two take turns (each
  // after the other's sync) and the medians are compared.
  {
    script_crawl(fake, "pages-0", 2500);
    const stdfs::path sample = save(app, "pages-0", R"(["html","markdown"])").folder;
    std::vector<double> ours, copies;
    for (int round = 1; round <= 3; ++round) {
      copies.push_back(timed_shell("cp -r " + quoted(sample) + " " + quoted(scratch.path() / "copy") + " && sync"));
      stdfs::remove_all(scratch.path() / "copy");
      const std::string id = "pages-" + std::to_string(round);
      script_crawl(fake, id, 2500);
      const Saved saved = save(app, id, R"(["html","markdown"])");
      ours.push_back(saved.seconds);
      stdfs::remove_all(saved.folder);
      std::printf("save 2500 records with html and markdown page files, round %d: %.2f s; cp -r + sync: %.2f s\n",
                  round, ours.back(), copies.back());
    }
    std::sort(ours.begin(), ours.end());
    std::sort(copies.begin(), copies.end());
    const double ratio = ours[1] / copies[1];
    std::printf("  medians: %.2f s against %.2f s; ratio %.2f (goal <= 3) %s\n", ours[1], copies[1], ratio,
                judge(ratio <= 3.0));
  }
  return failures == 0 ? 0 : 1;
}
