// The history logs and the job store at a heavy user's size: 100,000 entries in a log (about 18 MB) and
// 10,000 jobs (about 5 MB). The lists are asked of the program in serve mode as the window asks them
// (dispatcher, answer and its HTTP write included); appends are timed in this process, as the page tasks
// and the crawlers make them. Baselines of the same run, over the same files: `grep -c '"url"'` for a
// history list, `grep -c '"job_id"'` for the job list, `cp` of the log followed by `sync` for an append.
// The answers' counts are checked.
//
//   build/bench/history_jobs_bench [entries] [jobs]

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_timing.hpp"
#include "bench/serve_client.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/history_log.hpp"
#include "src/commands/crawlers/result_files.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;
using namespace qm::bench;

constexpr int kRepeats = 5;

std::string stamp(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-%02zu-%02zu %02zu:%02zu:%02zu", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                (i * 7) % 60);
  return text;
}

std::string page_url(std::size_t i) {
  return "https://shop" + std::to_string(i % 40) + ".example.com/item-" + std::to_string(i) +
         "?p=" + std::to_string(i % 9);
}

// A log of the program's own form: a page kind's entries, the PDF log's with their payloads, or the
// crawler runs'.
enum class LogKind { Page, Pdf, Crawler };
Value log_entries(LogKind kind, std::size_t count) {
  Value list = Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    Value entry{{"timestamp", stamp(i)}, {"url", page_url(i)}};
    switch (kind) {
      case LogKind::Page:
        entry["filepath"] = "output/content/shop" + std::to_string(i % 40) + ".example.com_item-" + std::to_string(i) +
                            "_20250101_120000.html";
        break;
      case LogKind::Pdf:
        entry["filepath"] = "output/pdfs/item-" + std::to_string(i) + "_20250101_120000.pdf";
        entry["payload"] = {{"url", page_url(i)}, {"pdfOptions", {{"format", "a4"}}}};
        break;
      case LogKind::Crawler:
        entry["crawler_id"] = i % 2 ? "amazon_search" : "walmart_search";
        entry["filepath"] = "output/crawlers/amazon_search/amazon_search_20250101_1200" + std::to_string(i) + ".json";
        entry["item_count"] = i % 97;
        entry["url"] = "usb hub " + std::to_string(i);
        break;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

std::vector<qm::records::Job> jobs(std::size_t count) {
  std::vector<qm::records::Job> list;
  for (std::size_t i = 0; i < count; ++i) {
    qm::records::Job job;
    job.job_id = "c0ffee" + std::to_string(1000000 + i) + "-4a5b-9c8d-" + std::to_string(100000000000 + i);
    job.url = "https://site" + std::to_string(i) + ".example.org/";
    if (i % 3 == 0) job.label = "batch " + std::to_string(i / 100);
    job.payload = {{"url", job.url},
                   {"limit", 100},
                   {"depth", 3},
                   {"formats", {"markdown", "html"}},
                   {"crawlPurposes", {"search"}},
                   {"options", {{"includePatterns", {job.url + "docs/**"}}}}};
    job.started_at = stamp(i);
    job.status = i % 11 == 0 ? "errored" : "completed";
    if (job.status == "completed") {
      job.further["output_dir"] = "site" + std::to_string(i) + ".example.org_20250101_120000";
      job.further["page_count"] = i % 100;
    }
    list.push_back(std::move(job));
  }
  return list;
}

std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

int failures = 0;
const char* judge(bool ok) {
  if (!ok) ++failures;
  return ok ? "ok" : "MISSED";
}

// A list command against `grep -c` of its key over the file it reads; the answer holds `count` records,
// each starting with `record_start`.
void time_list(ServeClient& client, const std::string& command, const stdfs::path& file, const std::string& key,
               const std::string& record_start, std::size_t count) {
  ServeClient::Reply reply;
  const double listed = median_seconds(kRepeats, [&] { reply = client.post(command); });
  if (reply.status != 200) throw std::runtime_error(command + " failed: " + std::string(reply.body));
  std::string grep_out;
  const double grep_c = median_shell(kRepeats, "grep -c '\"" + key + "\"' " + quoted(file), grep_out);
  const double ratio = listed / grep_c;
  std::printf(
      "%s: %zu records, %.1f MB: %.3f s; grep -c '\"%s\"': %.3f s; ratio %.2f (goal <= 3) %s; counts agree %s\n",
      command.c_str(), count, static_cast<double>(stdfs::file_size(file)) / 1e6, listed, key.c_str(), grep_c, ratio,
      judge(ratio <= 3.0), judge(count_of(reply.body, record_start) == count));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 100000;
  const std::size_t job_count = argc > 2 ? std::stoul(argv[2]) : 10000;
  qm::test::ServeApp app({{"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}});
  ServeClient client(app.program().base_url(), app.program().token());
  const stdfs::path data = app.data_dir();

  // History lists.
  struct List {
    const char* command;
    const qm::output::HistoryLog& log;
    LogKind kind;
  };
  const List lists[] = {{"list_content_history", qm::output::kContentLog, LogKind::Page},
                        {"list_pdf_history", qm::output::kPdfLog, LogKind::Pdf},
                        {"list_crawler_history", qm::output::kCrawlerLog, LogKind::Crawler}};
  for (const auto& list : lists) {
    const stdfs::path log = data / list.log.path;
    stdfs::create_directories(log.parent_path());
    qm::fs::write_file_atomic(log, qm::json::dump(log_entries(list.kind, entries), qm::json::Style::Pretty)).value();
    time_list(client, list.command, log, "url", "{\"entry_type\":", entries);
  }

  // Appends, in this process with a working directory of its own, as the page tasks and the crawlers make them.
  qm::test::TempDir scratch;
  const stdfs::path previous = stdfs::current_path();
  stdfs::current_path(scratch.path());
  struct Append {
    const char* name;
    const qm::output::HistoryLog& log;
    LogKind kind;
    std::function<void(std::size_t)> append;
  };
  const Append appends[] = {
      {"append_log_entry", qm::output::kContentLog, LogKind::Page,
       [](std::size_t i) {
         const std::string file = "output/content/new_" + std::to_string(i) + ".html";
         qm::output::append_log_entry(qm::output::kContentLog, page_url(i), file);
       }},
      {"append_crawler_log", qm::output::kCrawlerLog, LogKind::Crawler,
       [](std::size_t i) {
         (void)qm::app::crawlers::append_crawler_log("amazon_search", "usb hub",
                                                     "output/crawlers/amazon_search/n" + std::to_string(i), i);
       }},
  };
  for (const auto& append : appends) {
    const stdfs::path log = append.log.path;
    stdfs::create_directories(log.parent_path());
    qm::fs::write_file_atomic(log, qm::json::dump(log_entries(append.kind, entries), qm::json::Style::Pretty)).value();
    std::size_t n = 0;
    const double appended = median_seconds(kRepeats, [&] { append.append(n++); });
    std::string out;
    const double cp_sync = median_shell(kRepeats, "cp " + quoted(log) + " copy.json && sync", out);
    const std::size_t listed = qm::output::read_history(std::string(append.log.path), append.log.kind).size();
    const double ratio = appended / cp_sync;
    std::printf("%s to a log of %zu entries: %.3f s; cp + sync: %.3f s; ratio %.2f (goal <= 2) %s; all kept %s\n",
                append.name, entries, appended, cp_sync, ratio, judge(ratio <= 2.0),
                judge(listed == entries + kRepeats + 1));
  }
  stdfs::current_path(previous);

  // The job list.
  const stdfs::path store = data / qm::jobs::kJobStoreFile;
  qm::fs::write_file_atomic(store, qm::jobs::serialize_jobs(jobs(job_count))).value();
  time_list(client, "list_jobs", store, "job_id", "{\"job_id\":", job_count);
  return failures == 0 ? 0 : 1;
}
