// The analyses of a stored crawl at real size (4,000 pages, about 90 MB of raw.json), asked of the program
// in serve mode as the front end asks them, the program started on the stored crawls. Baselines of the same
// run, over the same files: `grep -ci` (LC_ALL=C.UTF-8) for the search, `grep -c` for statistics and
// comparison, and a Python script that loads the JSON and searches it the plain way; the answers are checked
// against the baselines' counts. The search is also made in this process, straight through the analysis, so
// that what the command path adds shows, and over a crawl of the same size whose pages mix scripts (Turkish,
// German, Greek, Japanese), for an ASCII query and one outside ASCII. Also the anonymous memory each analysis
// adds to the program (RssAnon: not the pages of a mapped file), and how long a get_credentials sent during a
// search waits for its answer.
//
//   build/bench/crawl_analysis_bench [pages]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_timing.hpp"
#include "bench/process_status.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;
using namespace qm::bench;

constexpr int kRepeats = 5;
constexpr const char* kQuery = "Clearance";

// About 22 KB per page: html with the quotes and line breaks of real pages, markdown; one page in ten says
// the query word (in varying case), one in 50 has it in its URL only.
Value record(const std::string& site, std::size_t i) {
  const bool said = i % 10 == 3;
  const std::string url = site + (i % 50 == 7 ? "/clearance/" : "/page/") + std::to_string(i);
  std::string html = "<!doctype html>\n<html><head><title>Page " + std::to_string(i) + "</title></head><body>\n";
  while (html.size() < 18000) {
    html += "<div class=\"item\" data-id=\"" + std::to_string(html.size()) + "\"><a href=\"/product/" +
            std::to_string(i) + "\">Product listing</a> <span>Price: $19.99</span></div>\n";
  }
  html += "</body></html>";
  std::string markdown = "# Page " + std::to_string(i) + "\n\n";
  while (markdown.size() < 3000) {
    markdown += "- [Product listing](/product/" + std::to_string(i) + ") Price: $19.99\n";
    if (said && markdown.size() > 1500 && markdown.find("LEARANCE") == std::string::npos)
      markdown += "CLEARANCE sale\n";
  }
  return {{"url", url}, {"status", i % 17 == 0 ? "errored" : "completed"}, {"html", html}, {"markdown", markdown}};
}

// A page of a shop selling in several languages, about as large: each page in one of four scripts, half of
// them with a Turkish dotted capital I, the query word as on the plain pages, and one page in ten with
// "ÜRÜN" (the query outside ASCII) in capitals.
Value mixed_record(const std::string& site, std::size_t i) {
  static const char* const kLines[] = {
      "<p>\u0130ndirimli \u00fcr\u00fcnler: fiyat\u0131 d\u00fc\u015f\u00fck, kargo \u00fccretsiz</p>",
      "<p>Gr\u00f6\u00dfe w\u00e4hlen, Stra\u00dfe und Hausnummer, Gr\u00fc\u00dfe aus K\u00f6ln</p>",
      "<p>\u03a0\u03c1\u03bf\u03c3\u03c6\u03bf\u03c1\u03ac: \u03a4\u0399\u039c\u0397 \u03c0\u03c1"
      "\u03bf\u03ca\u03cc\u03bd\u03c4\u03bf\u03c2 \u03ba\u03b1\u03b9 \u0395\u039b\u039b\u0391\u03a3</p>",
      "<p>\u6771\u4eac\u306e\u30bb\u30fc\u30eb \u5546\u54c1\u4e00\u89a7 \u9001\u6599\u7121\u6599</p>",
  };
  Value page = record(site, i);
  const std::string line = std::string(kLines[i % 4]) + (i % 2 ? " \u0130stanbul" : "") + "\n";
  std::string html = page["html"].get<std::string>();
  std::string markdown = page["markdown"].get<std::string>();
  std::string mixed_html, mixed_markdown;
  for (std::size_t at = 0; at < html.size();) {
    const std::size_t next = html.find('\n', at + 600);
    const std::size_t end = next == std::string::npos ? html.size() : next + 1;
    mixed_html.append(html, at, end - at);
    if (end < html.size()) mixed_html += line;
    at = end;
  }
  for (std::size_t n = 0; n < 6; ++n) markdown += line;
  if (i % 10 == 5) markdown += "\u00dcR\u00dcN \u0130ND\u0130R\u0130M\u0130\n";
  page["html"] = mixed_html;
  page["markdown"] = markdown;
  return page;
}

// A crawl folder of the program's own form, and its job.
template <class Record>
stdfs::path store_crawl(const stdfs::path& data, const std::string& id, const std::string& site, std::size_t pages,
                        std::size_t first, Record record) {
  Value records = Value::array();
  for (std::size_t i = first; i < first + pages; ++i) records.push_back(record(site, i));
  auto parsed = qm::records::parse_crawl_result(qm::json::dump(
      Value{{"status", "completed"}, {"records", records}, {"total", pages}, {"browserSecondsUsed", 812.25}}));
  const stdfs::path folder = data / "output" / "crawls" / (id + "_folder");
  stdfs::create_directories(folder);
  qm::fs::write_file_atomic(folder / "raw.json", qm::records::serialize_crawl_result_pretty(*parsed)).value();
  return folder / "raw.json";
}

const char* kPython = R"(
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
q = sys.argv[2].lower()
hits = 0
for r in data.get("records", []):
    text = r.get("markdown") or r.get("html") or ""
    if q in r.get("url", "").lower() or q in text.lower():
        hits += 1
print(hits, len(data.get("records", [])))
)";

Value job(const std::string& id, const std::string& started_at) {
  return {{"job_id", id},
          {"url", "https://shop.test"},
          {"label", nullptr},
          {"payload", nullptr},
          {"started_at", started_at},
          {"status", "completed"},
          {"output_dir", id + "_folder"}};
}

// The most anonymous memory the program held while `run` ran, sampled.
double anon_peak(int pid, const std::function<void()>& run) {
  std::atomic<bool> done = false;
  double peak = status_bytes(pid, "RssAnon");
  std::thread sampler([&] {
    while (!done) peak = std::max(peak, status_bytes(pid, "RssAnon"));
  });
  run();
  done = true;
  sampler.join();
  return peak;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t pages = argc > 1 ? std::stoul(argv[1]) : 4000;
  stdfs::path raw_a, raw_b, raw_m;
  qm::test::ServeApp app({{"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}}, [&](const stdfs::path& data) {
    raw_a = store_crawl(data, "crawl-a", "https://shop.test", pages, 0, record);
    raw_b = store_crawl(data, "crawl-b", "https://shop.test", pages, pages / 4, record);
    raw_m = store_crawl(data, "crawl-m", "https://shop.test", pages, 0, mixed_record);
    qm::fs::write_file_atomic(
        data / qm::jobs::kJobStoreFile,
        qm::json::dump(Value::array({job("crawl-a", "2025-01-01 10:00:00"), job("crawl-b", "2025-01-01 11:00:00"),
                                     job("crawl-m", "2025-01-01 12:00:00")})))
        .value();
  });
  qm::test::TempDir scratch;
  const stdfs::path data = app.data_dir();
  const int pid = app.program().pid();
  (void)app.call("list_jobs", "{}");
  const double idle_anon = status_bytes(pid, "RssAnon");
  const stdfs::path script = scratch.path() / "search.py";
  std::ofstream(script) << kPython;
  std::printf("raw.json: %zu pages, %.0f MB\n", pages, static_cast<double>(stdfs::file_size(raw_a)) / 1e6);

  int failures = 0;
  auto judge = [&](bool ok) {
    if (!ok) ++failures;
    return ok ? "ok" : "MISSED";
  };
  // The anonymous memory each analysis adds, first of all (the program as it started), against the raw.json
  // it reads (the larger one for the comparison).
  struct Analysis {
    std::string command, args;
    stdfs::path reads;
  };
  const Analysis analyses[] = {
      {"search_results", R"({"jobId":"crawl-a","query":"clearance"})", raw_a},
      {"search_results", R"({"jobId":"crawl-m","query":"\u00fcr\u00fcn"})", raw_m},
      {"get_statistics", R"({"jobId":"crawl-m"})", raw_m},
      {"diff_crawls", R"({"jobA":"crawl-a","jobB":"crawl-b"})",
       stdfs::file_size(raw_a) > stdfs::file_size(raw_b) ? raw_a : raw_b},
  };
  for (const auto& [command, args, reads] : analyses) {
    const double before = status_bytes(pid, "RssAnon");
    const double added = anon_peak(pid,
                                   [&] {
                                     if (!app.call(command, args).ok()) throw std::runtime_error(command + " failed");
                                   }) -
                         before;
    const double share = added / static_cast<double>(stdfs::file_size(reads));
    std::printf("%s %s: RssAnon added %.1f MB = %.3f x raw.json (goal <= 0.25) %s\n", command.c_str(), args.c_str(),
                added / 1e6, share, judge(share <= 0.25));
  }
  std::printf("  RssAnon after them: %.1f MB (%.1f MB when started)\n", status_bytes(pid, "RssAnon") / 1e6,
              idle_anon / 1e6);

  // Each command asked kRepeats times (the file warm in the page cache, as for the baselines).
  auto timed_call = [&](const std::string& command, const std::string& args, Value& answer) {
    qm::test::ServeAnswer reply;
    const double seconds = median_seconds(kRepeats, [&] { reply = app.call(command, args); });
    if (!reply.ok()) throw std::runtime_error(command + " failed: " + reply.error());
    answer = reply.value;
    return seconds;
  };
  auto timed_shell = [&](const std::string& command, std::string& out) { return median_shell(kRepeats, command, out); };

  // Search.
  Value hits;
  const double search =
      timed_call("search_results", R"({"jobId":"crawl-a","query":")" + std::string(kQuery) + "\"}", hits);
  std::string grep_out, python_out;
  const double grep_ci = timed_shell("LC_ALL=C.UTF-8 grep -ci " + std::string(kQuery) + " " + quoted(raw_a), grep_out);
  const double python = shell("python3 " + quoted(script) + " " + quoted(raw_a) + " " + kQuery).second;
  python_out = shell("python3 " + quoted(script) + " " + quoted(raw_a) + " " + kQuery).first;
  const std::size_t python_hits = std::stoul(python_out);
  std::printf(
      "search_results: %.3f s (%zu hits); grep -ci: %.3f s (%s lines); python json.load + lower + find: %.3f s "
      "(%zu hits)\n",
      search, hits.size(), grep_ci, std::to_string(std::stoul(grep_out)).c_str(), python, python_hits);
  std::printf("  ratio to grep -ci %.2f (goal <= 3) %s; python / program %.1f (goal >= 8) %s; hits agree %s\n",
              search / grep_ci, judge(search / grep_ci <= 3.0), python / search, judge(python / search >= 8.0),
              judge(hits.size() == python_hits));
  // The same search in this process, from the program's working directory.
  const stdfs::path previous = stdfs::current_path();
  stdfs::current_path(data);
  std::size_t direct_hits = 0;
  const double direct = median_seconds(kRepeats, [&] {
    direct_hits = qm::output::search_in(*qm::output::open_crawl_result("crawl-a").value(), kQuery).value().size();
  });
  stdfs::current_path(previous);
  std::printf("  in this process: %.3f s (%zu hits); command path / in-process %.2f (goal <= 2) %s\n", direct,
              direct_hits, search / direct, judge(search / direct <= 2.0));

  // Search over pages that mix scripts, for a query in ASCII and one outside it.
  std::printf("mixed scripts: %.0f MB of raw.json\n", static_cast<double>(stdfs::file_size(raw_m)) / 1e6);
  for (const std::string& query : {std::string(kQuery), std::string("\u00dcr\u00fcn")}) {
    Value found;
    const double mixed = timed_call("search_results", R"({"jobId":"crawl-m","query":")" + query + "\"}", found);
    std::string lines;
    const double grep_mixed = timed_shell("LC_ALL=C.UTF-8 grep -ci '" + query + "' " + quoted(raw_m), lines);
    const std::size_t plain_hits =
        std::stoul(shell("LC_ALL=C.UTF-8 python3 " + quoted(script) + " " + quoted(raw_m) + " '" + query + "'").first);
    std::printf(
        "  search_results \"%s\": %.3f s (%zu hits); LC_ALL=C.UTF-8 grep -ci: %.3f s (%zu lines); ratio %.2f "
        "(goal <= 3) %s; hits agree with python %s\n",
        query.c_str(), mixed, found.size(), grep_mixed, std::stoul(lines), mixed / grep_mixed,
        judge(mixed / grep_mixed <= 3.0), judge(found.size() == plain_hits));
  }

  // Statistics.
  Value stats;
  const double statistics = timed_call("get_statistics", R"({"jobId":"crawl-a"})", stats);
  std::string count_out;
  const double grep_c = timed_shell("grep -c '^      \"url\": ' " + quoted(raw_a), count_out);
  const std::size_t url_lines = std::stoul(count_out);
  std::printf(
      "get_statistics: %.3f s (%s records); grep -c: %.3f s (%zu lines); ratio %.2f (goal <= 3) %s; counts "
      "agree %s\n",
      statistics, stats["total_records"].dump().c_str(), grep_c, url_lines, statistics / grep_c,
      judge(statistics / grep_c <= 3.0), judge(stats["total_records"] == url_lines));

  // Comparison.
  Value diff;
  const double compare = timed_call("diff_crawls", R"({"jobA":"crawl-a","jobB":"crawl-b"})", diff);
  const double grep_c2 = timed_shell("grep -c '^      \"url\": ' " + quoted(raw_a) + " " + quoted(raw_b), count_out);
  std::printf(
      "diff_crawls: %.3f s (%zu added, %zu removed, %zu common); grep -c over both files: %.3f s; ratio %.2f "
      "(goal <= 3) %s; counts agree %s\n",
      compare, diff["added"].size(), diff["removed"].size(), diff["common"].size(), grep_c2, compare / grep_c2,
      judge(compare / grep_c2 <= 3.0),
      judge(diff["count_a"] == url_lines && diff["common"].size() + diff["removed"].size() == url_lines));

  // A quick command alone, then sent while a search runs.
  std::vector<double> alone, waits;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = Clock::now();
    (void)app.call("get_credentials", "{}");
    alone.push_back(seconds_since(start));
  }
  for (int i = 0; i < kRepeats; ++i) {
    auto searching = std::async(std::launch::async, [&] {
      return app.call("search_results", R"({"jobId":"crawl-a","query":")" + std::string(kQuery) + "\"}");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = Clock::now();
    auto credentials = app.call("get_credentials", "{}");
    waits.push_back(seconds_since(start));
    if (!credentials.ok()) throw std::runtime_error("get_credentials failed: " + credentials.error());
    searching.get();
  }
  const double wait = median(waits) * 1000;
  std::printf("get_credentials sent during a search: answered in %.1f ms (goal < 50) %s; alone %.1f ms\n", wait,
              judge(wait < 50), median(alone) * 1000);
  return failures == 0 ? 0 : 1;
}
