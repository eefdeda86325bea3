#include "quivermantle/output/interrupted_saves.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::json::Value;
using qm::records::CrawlRecord;
using qm::records::CrawlResult;

void write(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  qm::fs::write_file_atomic(path, text).value();
}

CrawlResult result_of(std::size_t records) {
  CrawlResult result;
  result.status = "completed";
  for (std::size_t i = 0; i < records; ++i) {
    CrawlRecord record;
    record.url = "https://site.test/page-" + std::to_string(i);
    record.html = "<p>" + std::string(3000, 'h') + "</p>";
    record.markdown = "# page " + std::to_string(i) + "\n" + std::string(3000, 'm');
    result.records.push_back(std::move(record));
  }
  result.total = records;
  return result;
}

// A crawl's save as the watcher makes it: the folder named in the job before anything is written, the
// records, raw.json last, then the job told. The folder's name.
std::string save(const std::string& job_id, const std::string& url, const CrawlResult& result) {
  auto folder = qm::output::CrawlFolderWriter::create(url, std::nullopt, std::vector<std::string>{"html", "markdown"},
                                                      result.status)
                    .value();
  qm::jobs::update_job(job_id, Value{{"output_dir", folder.name()}}).value();
  qm::records::RecordPage page;
  page.assign(result.records);
  folder.add(page).value();
  folder.finish(result).value();
  qm::jobs::update_job(job_id, Value{{"page_count", result.records.size()}, {"status", "completed"}}).value();
  return folder.name();
}

std::string combined_md(const CrawlResult& result) {
  std::string text;
  for (const auto& record : result.records) text += "# " + record.url + "\n\n" + *record.markdown + "\n\n---\n\n";
  return text;
}

std::optional<std::uint64_t> records_in(const fs::path& raw) {
  auto file = qm::fs::OpenFile::open(raw);
  if (!file) return std::nullopt;
  auto stats = qm::output::statistics_of(qm::output::CrawlSource{raw, std::move(*file)});
  if (!stats) return std::nullopt;
  return stats->total_records;
}

class InterruptedSaves : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
};

TEST_F(InterruptedSaves, StartUpFinishesWhatAKillCutShort) {
  const std::string big = "123456789012345678901234567890";
  write("crawl_jobs.json", R"([
    {"job_id": "raw-written", "url": "u", "payload": {"n": )" +
                               big + R"(}, "started_at": "s", "status": "pending",
     "output_dir": "a_1"},
    {"job_id": "cut-short", "url": "u", "payload": null, "started_at": "s", "status": "pending", "output_dir": "b_1"},
    {"job_id": "done", "url": "u", "payload": null, "started_at": "s", "status": "completed", "output_dir": "c_1",
     "page_count": 9},
    {"job_id": "never-watched", "url": "u", "payload": null, "started_at": "s", "status": "pending"},
    {"job_id": "rescued", "url": "u", "payload": null, "started_at": "s", "status": "failed", "error": "gave up",
     "output_dir": "d_1"},
    {"job_id": "rescue-cut-short", "url": "u", "payload": null, "started_at": "s", "status": "failed",
     "error": "gave up", "output_dir": "e_1"}
  ])");
  // raw.json written, the job not told yet.
  write("output/crawls/a_1/raw.json", qm::records::serialize_crawl_result_pretty(result_of(3)));
  write("output/crawls/a_1/pages/page-0.md", "# page");
  // Cut short before raw.json, the job naming the folder; and before the job named it.
  write("output/crawls/b_1/pages/page-0.md", "# page");
  write("output/crawls/b_1/pages/empty.html", "");
  write("output/crawls/orphan_1/pages/page-0.md", "");
  // A whole folder no job names (its job deleted, its files kept), and a completed job's folder.
  write("output/crawls/kept_1/raw.json", qm::records::serialize_crawl_result_pretty(result_of(1)));
  write("output/crawls/c_1/combined.md", "x");
  // The same two cuts of a save that Check Status began after the job's watch gave up.
  write("output/crawls/d_1/raw.json", qm::records::serialize_crawl_result_pretty(result_of(2)));
  write("output/crawls/e_1/pages/page-0.md", "# page");

  const auto finished = qm::output::finish_interrupted_saves();
  EXPECT_EQ(finished.completed, 2u);
  EXPECT_EQ(finished.removed, 3u);

  const auto jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[0].status, "completed");
  EXPECT_EQ(jobs[0].further.at("output_dir"), "a_1");
  EXPECT_EQ(jobs[0].further.at("page_count"), 3);
  EXPECT_EQ(jobs[1].status, "pending");
  EXPECT_FALSE(jobs[1].further.contains("output_dir"));
  EXPECT_EQ(jobs[2].further.at("page_count"), 9);
  EXPECT_EQ(jobs[3].status, "pending");
  EXPECT_EQ(jobs[4].status, "completed");
  EXPECT_EQ(jobs[4].further.at("page_count"), 2);
  EXPECT_FALSE(jobs[4].further.contains("error"));
  EXPECT_EQ(jobs[5].status, "failed");
  EXPECT_EQ(jobs[5].further.at("error"), "gave up");
  EXPECT_FALSE(jobs[5].further.contains("output_dir"));
  EXPECT_FALSE(fs::exists("output/crawls/e_1"));
  EXPECT_NE(qm::fs::read_file("crawl_jobs.json").value().find("\"n\": " + big + "\n"), std::string::npos);

  EXPECT_TRUE(fs::exists("output/crawls/a_1/pages/page-0.md"));
  EXPECT_FALSE(fs::exists("output/crawls/b_1"));
  EXPECT_FALSE(fs::exists("output/crawls/orphan_1"));
  EXPECT_TRUE(fs::exists("output/crawls/kept_1/raw.json"));
  EXPECT_TRUE(fs::exists("output/crawls/c_1/combined.md"));

  // Nothing is left to do the second time.
  const auto again = qm::output::finish_interrupted_saves();
  EXPECT_EQ(again.completed + again.removed, 0u);
}

TEST_F(InterruptedSaves, NothingIsRemovedWhileTheStoreCannotBeRead) {
  write("crawl_jobs.json", "[{");
  write("output/crawls/a_1/pages/page-0.md", "# page");
  const auto finished = qm::output::finish_interrupted_saves();
  EXPECT_EQ(finished.completed + finished.removed, 0u);
  EXPECT_TRUE(fs::exists("output/crawls/a_1/pages/page-0.md"));
}

// Kills at random moments while crawls are saved: after start-up's mending every job that was told it
// completed is completed with its folder, no job is pending with a folder, and every folder left holds a
// whole raw.json with the job's page count.
TEST_F(InterruptedSaves, KillsDuringCrawlSavesLeaveOnlyWholeFolders) {
#ifdef QM_FORK_WITH_THREADS_REFUSED
  GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a process with threads";
#endif
  std::mt19937 random(1217);
  std::set<std::string> reported;
  // On a loaded machine every child can be killed before its first report: while none has reported, the
  // rounds go on, each waiting twice as long as the one before.
  for (int round = 0; round < 24 || (reported.empty() && round < 32); ++round) {
    const std::string told = "told_" + std::to_string(round);
    int n = 0;  // the child's own count
    const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 100000)(random)) *
                       (1 << std::max(0, round - 23));
    ASSERT_TRUE(qm::test::kill_child_after(
        [&] {
          const std::string id = "job-" + std::to_string(round) + "-" + std::to_string(n++);
          qm::jobs::add_job(id, "https://site.test/", Value(nullptr), std::nullopt).value();
          save(id, "https://site.test/" + id, result_of(1 + static_cast<std::size_t>(n % 4)));
          const int fd = ::open(told.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
          const std::string line = id + "\n";
          (void)!::write(fd, line.data(), line.size());
          ::close(fd);
        },
        delay));
    std::ifstream lines(told);
    for (std::string line; std::getline(lines, line);) reported.insert(line);
    (void)qm::fs::remove_staging_leftovers(".");
    qm::output::finish_interrupted_saves();

    auto jobs = qm::jobs::load_jobs();
    ASSERT_TRUE(jobs) << "round " << round;
    std::set<std::string> named;
    std::set<std::string> completed;
    for (const auto& job : *jobs) {
      auto folder = qm::output::crawl_folder_of(job);
      if (job.status == "pending") {
        EXPECT_FALSE(folder) << job.job_id;
        continue;
      }
      EXPECT_EQ(job.status, "completed");
      completed.insert(job.job_id);
      ASSERT_TRUE(folder) << job.job_id;
      named.insert(folder->filename().string());
      const auto count = job.further.at("page_count").get<std::uint64_t>();
      EXPECT_EQ(records_in(*folder / "raw.json"), count) << job.job_id;
      // Its page files and combined document, as a save that was not cut short writes them.
      std::size_t pages = 0;
      for (const auto& page : fs::directory_iterator(*folder / "pages")) pages += page.is_regular_file() ? 1u : 0u;
      EXPECT_EQ(pages, 2 * count) << job.job_id;
      EXPECT_EQ(qm::fs::read_file(*folder / "combined.md").value(), combined_md(result_of(count))) << job.job_id;
    }
    for (const auto& id : reported) EXPECT_TRUE(completed.contains(id)) << id;
    if (fs::exists("output/crawls")) {
      for (const auto& entry : fs::directory_iterator("output/crawls")) {
        EXPECT_TRUE(named.contains(entry.path().filename().string())) << entry.path();
        EXPECT_TRUE(fs::is_regular_file(entry.path() / "raw.json")) << entry.path();
      }
    }
  }
  EXPECT_GT(reported.size(), 0u);
}

}  // namespace
