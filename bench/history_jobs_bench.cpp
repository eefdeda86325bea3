// The history logs and the job store at a heavy user's size: 100,000 entries in a log (about 19 MB) and
// 500,000 in another, and 50,000 jobs (about 30 MB). The lists are asked of the program in serve mode as the
// window asks them (dispatcher, answer and its HTTP write included), the program started on the files; appends
// are timed in this process, as the page tasks and the crawlers make them. Baselines of the same run, over the
// same files: `grep -c '"url"'` for a history list, `grep -c '"job_id"'` for the job list, `cp` of the log
// followed by `sync` for an append. The answers' counts are checked.
//
//   build/bench/history_jobs_bench [entries] [jobs] [large log entries]

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench/bench_timing.hpp"
#include "bench/serve_client.hpp"
#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/history_reader.hpp"
#include "quivermantle/output/history_writer.hpp"
#include "tests/support/log_append.hpp"
#include "src/commands/crawlers/result_files.hpp"
#include "tests/support/heavy_user.hpp"
#include "tests/support/serve_app.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::json::Value;
using qm::test::LogKind;
using namespace qm::bench;

constexpr int kRepeats = 5;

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
               const std::string& record_start, std::size_t count, double goal) {
  ServeClient::Reply reply;
  const double listed = median_seconds(kRepeats, [&] { reply = client.post(command); });
  if (reply.status != 200) throw std::runtime_error(command + " failed: " + std::string(reply.body));
  std::string grep_out;
  const double grep_c = median_shell(kRepeats, "grep -c '\"" + key + "\"' " + quoted(file), grep_out);
  const double ratio = listed / grep_c;
  std::printf(
      "%s: %zu records, %.1f MB: %.3f s; grep -c '\"%s\"': %.3f s; ratio %.2f (goal <= %.1f) %s; counts agree %s\n",
      command.c_str(), count, static_cast<double>(stdfs::file_size(file)) / 1e6, listed, key.c_str(), grep_c, ratio,
      goal, judge(ratio <= goal), judge(count_of(reply.body, record_start) == count));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t entries = argc > 1 ? std::stoul(argv[1]) : 100000;
  const std::size_t job_count = argc > 2 ? std::stoul(argv[2]) : 50000;
  const std::size_t large_entries = argc > 3 ? std::stoul(argv[3]) : 500000;

  // History lists: three kinds at `entries`, one at `large_entries`, and the job store, all in place before
  // the program starts.
  struct List {
    const char* command;
    const qm::output::HistoryLog& log;
    LogKind kind;
    std::size_t entries;
    double goal;
  };
  const List lists[] = {{"list_content_history", qm::output::kContentLog, LogKind::Page, entries, 2.5},
                        {"list_pdf_history", qm::output::kPdfLog, LogKind::Pdf, entries, 2.5},
                        {"list_crawler_history", qm::output::kCrawlerLog, LogKind::Crawler, entries, 2.5},
                        {"list_markdown_history", qm::output::kMarkdownLog, LogKind::Page, large_entries, 3.0}};
  qm::test::ServeApp app({{"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}}, [&](const stdfs::path& data) {
    for (const auto& list : lists) qm::test::write_heavy_log(data / list.log.path, list.kind, list.entries);
    qm::test::write_heavy_store(data / qm::jobs::kJobStoreFile, job_count);
  });
  ServeClient client(app.program().base_url(), app.program().token());
  const stdfs::path data = app.data_dir();
  for (const auto& list : lists) {
    time_list(client, list.command, data / list.log.path, "url", "{\"entry_type\":", list.entries, list.goal);
  }

  // The job list.
  time_list(client, "list_jobs", data / qm::jobs::kJobStoreFile, "job_id", "{\"job_id\":", job_count, 2.5);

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
         (void)qm::test::append_entry(qm::output::kContentLog, qm::test::heavy_page_url(i), file);
       }},
      {"append_crawler_log", qm::output::kCrawlerLog, LogKind::Crawler,
       [](std::size_t i) {
         (void)qm::app::crawlers::append_crawler_log("amazon_search", "usb hub",
                                                     "output/crawlers/amazon_search/n" + std::to_string(i), i);
       }},
  };
  for (const auto& append : appends) {
    const stdfs::path log = append.log.path;
    qm::test::write_heavy_log(log, append.kind, entries);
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
  return failures == 0 ? 0 : 1;
}
