/*
 * Exercises the job store: a JSON array file of jobs that the job functions read, change and
 * rewrite with fixed keys first (job_id, url, label, payload, started_at, status) and further keys
 * after status in byte order. The tests check repeated ids, the rules for updating each key,
 * unknown keys surviving a rewrite, and a bad file failing every operation while staying byte for
 * byte as it was. They also check that changes made from threads and from coroutines on a
 * one-worker runtime are all kept. The program's in-memory copy, its journal and the file must
 * list the same jobs after every kind of change, after a hand edit, and after a child process is
 * killed partway through its writes.
 */
#include "quivermantle/jobs/job_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/pretty_records.hpp"
#include "platform/runtime/file_writer.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/output/interrupted_saves.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "tests/support/await.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/heavy_user.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::json::Value;

// These helpers read and plant the store's raw bytes directly, outside the job functions, so tests
// can compare exact text or start from hand-written content.
std::string store_text() { return qm::fs::read_file(qm::jobs::kJobStoreFile).value(); }
void write_store(const std::string& text) { qm::fs::write_file_atomic(qm::jobs::kJobStoreFile, text).value(); }

class JobStoreTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
};

// An empty store loads as no jobs; the first add writes the fixed key order with the payload's own
// keys sorted ("limit" before "url"), and removing the last job leaves "[]" in place of the file's
// content.
TEST_F(JobStoreTest, FirstJobCreatesTheFileInItsFixedForm) {
  EXPECT_TRUE(qm::jobs::load_jobs().value().empty());
  auto job =
      qm::jobs::add_job("j1", "https://a.com", Value{{"url", "https://a.com"}, {"limit", 5}}, std::nullopt).value();
  EXPECT_EQ(job.status, "pending");
  // started_at is checked only for its 19-character length, because its value depends on the clock
  // and is spliced into the expected text below.
  ASSERT_EQ(job.started_at.size(), 19u);
  EXPECT_EQ(store_text(),
            "[\n  {\n    \"job_id\": \"j1\",\n    \"url\": \"https://a.com\",\n    \"label\": null,\n"
            "    \"payload\": {\n      \"limit\": 5,\n      \"url\": \"https://a.com\"\n    },\n"
            "    \"started_at\": \"" +
                job.started_at + "\",\n    \"status\": \"pending\"\n  }\n]");
  qm::jobs::remove_jobs({"j1"}).value();
  EXPECT_EQ(store_text(), "[]");
}

// Both "dup" entries are kept in insertion order; get_job and update_job act on the first (older)
// one, and the id lookup is case-sensitive, so "DUP" finds nothing.
TEST_F(JobStoreTest, RepeatedIdsAreKeptAndTheOlderOneIsFoundAndUpdated) {
  qm::jobs::add_job("dup", "https://old", Value(), std::string("old")).value();
  qm::jobs::add_job("other", "https://x", Value(), std::nullopt).value();
  qm::jobs::add_job("dup", "https://new", Value(), std::string("new")).value();

  EXPECT_EQ(qm::jobs::get_job("dup").value()->url, "https://old");
  EXPECT_FALSE(qm::jobs::get_job("DUP").value().has_value());
  qm::jobs::update_job("dup", Value{{"status", "completed"}}).value();
  auto jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0].status, "completed");
  EXPECT_EQ(jobs[2].status, "pending");

  // Removal takes every job with a named id, in store order, and a name that matches nothing
  // ("missing") is skipped without error.
  auto removal = qm::jobs::remove_jobs({"dup", "missing"}).value();
  ASSERT_EQ(removal.removed.size(), 2u);
  EXPECT_EQ(removal.removed[0].url, "https://old");
  EXPECT_EQ(removal.removed[1].label, "new");
  EXPECT_TRUE(removal.still_named.empty());
  jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].job_id, "other");
}

TEST_F(JobStoreTest, UpdatesFollowTheirKeyRules) {
  qm::jobs::add_job("j", "https://a", Value(), std::string("mine")).value();
  struct Case {
    const char* name;
    Value updates;
    std::optional<std::string> label;
    std::string status;
  };
  // The cases run in order on the same job, each starting from the state the previous one left:
  // the label removed by the first case is still absent in the second, and "again" carries into
  // the fourth.
  const Case cases[] = {
      {"label that is not a text removes it", Value{{"label", nullptr}}, std::nullopt, "pending"},
      {"status that is not a text is ignored", Value{{"status", 3}}, std::nullopt, "pending"},
      {"a text label is set", Value{{"label", "again"}}, "again", "pending"},
      {"status and a further key", Value{{"page_count", 12}, {"status", "completed"}}, "again", "completed"},
  };
  for (const auto& c : cases) {
    qm::jobs::update_job("j", c.updates).value();
    auto job = *qm::jobs::get_job("j").value();
    EXPECT_EQ(job.label, c.label) << c.name;
    EXPECT_EQ(job.status, c.status) << c.name;
  }
  EXPECT_EQ(qm::jobs::get_job("j").value()->further.at("page_count"), Value(12));

  // Further keys follow "status" in byte order, whatever order they were set in.
  qm::jobs::update_job("j", Value{{"output_dir", "d"}}).value();
  qm::jobs::update_job("j", Value{{"error", "e"}}).value();
  // The fixed keys cannot be written a second time.
  qm::jobs::update_job("j", Value{{"job_id", "k"}, {"url", "u"}, {"payload", 1}, {"started_at", "s"}}).value();
  // Each key is searched for from where the previous one was found, so the loop passes only when
  // all nine keys appear in this order.
  const std::string text = store_text();
  const char* order[] = {"\"job_id\"", "\"url\"",   "\"label\"",      "\"payload\"",   "\"started_at\"",
                         "\"status\"", "\"error\"", "\"output_dir\"", "\"page_count\""};
  std::size_t at = 0;
  for (const char* key : order) {
    auto found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key;
    at = found;
  }
  // A second "job_id" would mean the attempted write of the fixed keys added a duplicate rather
  // than being ignored.
  EXPECT_EQ(text.find("\"job_id\"", text.find("\"job_id\"") + 1), std::string::npos);
  EXPECT_TRUE(qm::jobs::load_jobs().has_value());

  // An id that is not stored: success, and the content stays.
  qm::jobs::update_job("nobody", Value{{"status", "failed"}}).value();
  // The file is compared byte for byte, so even a rewrite that changed only the layout would fail
  // this check.
  EXPECT_EQ(store_text(), text);

  // A further key given null is taken away.
  qm::jobs::update_job("j", Value{{"output_dir", nullptr}}).value();
  EXPECT_FALSE(qm::jobs::get_job("j").value()->further.contains("output_dir"));
}

// A file with an unknown key ("completed_at") and no label is rewritten with label null in its
// fixed place and the unknown key kept after status.
TEST_F(JobStoreTest, UnknownKeysAndAMissingLabelSurviveARewrite) {
  write_store(R"([{"completed_at":"yesterday","status":"pending","job_id":"a","url":"u","payload":null,)"
              R"("started_at":"2025-01-01 00:00:00"}])");
  qm::jobs::update_job("a", Value{{"status", "errored"}}).value();
  EXPECT_EQ(store_text(),
            "[\n  {\n    \"job_id\": \"a\",\n    \"url\": \"u\",\n    \"label\": null,\n"
            "    \"payload\": null,\n    \"started_at\": \"2025-01-01 00:00:00\",\n"
            "    \"status\": \"errored\",\n    \"completed_at\": \"yesterday\"\n  }\n]");
}

// For every bad file, each operation fails, even remove_jobs with an empty list, and the file
// stays as written. An empty fragment always matches, because find("") returns 0.
TEST_F(JobStoreTest, ABadFileFailsEveryOperationAndStaysAsItWas) {
  struct Case {
    const char* name;
    std::string text;
    qm::api::ApiError::Kind kind;
    std::string fragment;
  };
  const Case cases[] = {
      {"empty file", "", qm::api::ApiError::Kind::Json, ""},
      {"missing started_at", R"([{"job_id":"a","url":"u","payload":null,"status":"pending"}])",
       qm::api::ApiError::Kind::Json, "started_at"},
      {"repeated key", R"([{"job_id":"a","job_id":"b","url":"u","payload":null,"started_at":"s","status":"p"}])",
       qm::api::ApiError::Kind::Json, "job_id"},
      {"not an array", R"({"job_id":"a"})", qm::api::ApiError::Kind::Json, ""},
      {"not UTF-8", "[\"\xff\"]", qm::api::ApiError::Kind::Io, qm::fs::kNotUtf8Text},
  };
  for (const auto& c : cases) {
    write_store(c.text);
    auto loaded = qm::jobs::load_jobs();
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error().kind, c.kind) << c.name;
    EXPECT_NE(qm::api::display_api_error(loaded.error()).find(c.fragment), std::string::npos)
        << c.name << ": " << qm::api::display_api_error(loaded.error());
    EXPECT_FALSE(qm::jobs::add_job("n", "u", Value(), std::nullopt)) << c.name;
    EXPECT_FALSE(qm::jobs::update_job("a", Value{{"status", "x"}})) << c.name;
    EXPECT_FALSE(qm::jobs::remove_jobs({})) << c.name;
    EXPECT_FALSE(qm::jobs::get_job("a")) << c.name;
    EXPECT_EQ(store_text(), c.text) << c.name;
  }
}

// There are 10 seeds, and 8 threads each add 10 jobs (80). Threads 5 to 7 each remove one seed
// (3), leaving 87 jobs. Threads 0 to 4 each write page_count 0 through 9 to their own seed, so the
// last value kept is 9.
TEST_F(JobStoreTest, ConcurrentChangesAreAllKept) {
  for (int i = 0; i < 10; ++i) qm::jobs::add_job("seed" + std::to_string(i), "u", Value(), std::nullopt).value();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        qm::jobs::add_job("t" + std::to_string(t) + "_" + std::to_string(i), "u", Value(), std::nullopt).value();
        if (t < 5) qm::jobs::update_job("seed" + std::to_string(t), Value{{"page_count", i}}).value();
      }
      if (t >= 5) qm::jobs::remove_jobs({"seed" + std::to_string(t)}).value();
    });
  }
  for (auto& thread : threads) thread.join();
  auto jobs = qm::jobs::load_jobs().value();
  EXPECT_EQ(jobs.size(), 10u + 80u - 3u);
  for (int t = 0; t < 5; ++t)
    EXPECT_EQ(qm::jobs::get_job("seed" + std::to_string(t)).value()->further.at("page_count"), 9);
}

// Tasks await their changes without holding a worker: one worker starts them all, and every change is kept
// once, each task told it was stored.
TEST_F(JobStoreTest, TasksAwaitTheirChangesAndAllAreKept) {
  constexpr int kTasks = 60;
  // With a single worker, every task must give up the thread while awaiting its change, or the
  // others could not start.
  qm::rt::Runtime runtime(1);
  std::atomic<int> stored = 0;
  for (int i = 0; i < kTasks; ++i) {
    qm::rt::spawn(
        runtime.executor(),
        [](int n, std::atomic<int>& ok) -> asio::awaitable<void> {
          const std::string id = "task" + std::to_string(n);
          auto adding = qm::jobs::add_job_async(id, "u", Value{{"n", n}}, std::nullopt);
          auto added = co_await std::move(adding);
          auto updating = qm::jobs::update_job_async(id, Value{{"status", "completed"}});
          auto updated = co_await std::move(updating);
          if (added && updated) ++ok;
        }(i, stored),
        [](const std::string&) {});
  }
  // Polls for at most 3000 × 2 ms, about 6 s, stopping as soon as all tasks report both changes
  // stored.
  for (int i = 0; i < 3000 && stored < kTasks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The file writer done with what it was handed, its last hand-over to the runtime included, before the
  // runtime goes.
  qm::rt::wait_delivery<int>(
      [](qm::rt::Deliver<int> deliver) { qm::rt::FileWriter::global().post([deliver] { deliver(0); }); });
  runtime.shutdown();
  EXPECT_EQ(stored.load(), kTasks);
  const auto jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kTasks));
  std::set<std::string> ids;
  for (const auto& job : jobs) {
    ids.insert(job.job_id);
    EXPECT_EQ(job.status, "completed") << job.job_id;
  }
  // Counting distinct ids checks that no task's add was lost or stored twice.
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kTasks));
}

// A change decided from the job as stored, as Cancel makes it: the job as it then stands, its further keys
// (given when it was added) kept; none for an id the store does not hold.
TEST_F(JobStoreTest, AChangeDecidedFromTheStoredJobYieldsTheJobAsItStands) {
  // The fifth argument gives further keys at add time; later checks show they survive a change
  // made through change_job_async.
  qm::jobs::add_job("a", "u", Value(), std::nullopt, {{"formats", Value::array({"html"})}}).value();
  qm::rt::Runtime runtime(1);
  // change_job_async passes the stored job to the callback and yields the job as it stands after
  // the callback; only a pending job becomes cancelled_by_user.
  auto cancel_unless_ended = [&](const std::string& id) {
    return qm::test::await(runtime.executor(), qm::jobs::change_job_async(id, [](qm::records::Job& job) {
                             if (job.status == "pending") job.status = "cancelled_by_user";
                           }));
  };
  const auto cancelled = cancel_unless_ended("a").value();
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, "cancelled_by_user");
  qm::jobs::update_job("a", Value{{"status", "completed"}}).value();
  const auto kept = cancel_unless_ended("a").value();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->status, "completed");
  EXPECT_EQ(kept->further.at("formats"), Value::array({"html"}));
  // An id that is not stored yields std::nullopt rather than an error, and the completed job is
  // left as it was.
  EXPECT_EQ(cancel_unless_ended("nobody").value(), std::nullopt);
  EXPECT_EQ(qm::jobs::get_job("a").value()->status, "completed");
  runtime.shutdown();
}

// The job list the slow way: the store read as jobs and written again compactly.
std::string listed_slowly(std::string_view text) {
  // This is a reference path: every job is parsed into a record and dumped compactly, for
  // comparison with list_jobs_json's output.
  qm::json::OrderedValue array = qm::json::OrderedValue::array();
  const auto jobs = qm::jobs::parse_jobs(text);
  for (const auto& job : jobs.value()) array.push_back(qm::records::job_to_json(job));
  return qm::json::dump(array);
}

// The program's copy of the store against its file: what a start reads (the file and its journal, which it
// then folds into the file) lists what the copy lists; with `folded`, the file alone once the journal is
// folded into it.
void expect_copy_is_file(const std::string& step, bool folded = false) {
  // The copy's listing is taken first. With `folded`, the journal is flushed into the file before
  // the store is reopened from disk, and the fresh listing must equal the copy's.
  const std::string copy = qm::jobs::list_jobs_json().value();
  if (folded) qm::jobs::flush_job_store().value();
  ASSERT_TRUE(qm::jobs::open_job_store()) << step;
  EXPECT_TRUE(qm::jobs::list_jobs_json().value() == copy) << step << ": the store read anew differs";
}

// A heavy user's store: every kind of change, the mending at start and a hand edit between runs leave the
// copy and the file the same, each change where it belongs.
TEST_F(JobStoreTest, AHeavyStoresCopyAndFileAgreeAfterEveryKindOfChange) {
  // Captures the ids of the first, middle and last of 50000 jobs, because later steps change or
  // remove them and check them by id.
  auto jobs = qm::test::heavy_jobs(50000);
  const std::string first = jobs[0].job_id;
  const std::string middle = jobs[25000].job_id;
  const std::string last = jobs.back().job_id;
  // The store is planted on disk and then opened, so the copy starts from the file rather than
  // from adds.
  write_store(qm::jobs::serialize_jobs(jobs));
  ASSERT_TRUE(qm::jobs::open_job_store());

  // Added, then crawls cut short: one whose folder holds its raw.json, one whose folder holds nothing.
  qm::jobs::add_job("new-whole", "https://a.test", Value{{"url", "https://a.test"}}, std::string("A")).value();
  qm::jobs::add_job("new-cut", "https://b.test", Value{{"url", "https://b.test"}}, std::nullopt).value();
  qm::jobs::update_job("new-whole", Value{{"output_dir", "whole_folder"}}).value();
  qm::jobs::update_job("new-cut", Value{{"output_dir", "cut_folder"}}).value();
  // whole_folder gets a raw.json with a completed result of 2 records, while cut_folder stays
  // empty; finish_interrupted_saves later uses these folders to mend the two jobs.
  qm::records::CrawlResult result;
  result.status = "completed";
  result.records.resize(2);
  result.records[0].url = "https://a.test/1";
  result.records[1].url = "https://a.test/2";
  fs::create_directories("output/crawls/whole_folder");
  fs::create_directories("output/crawls/cut_folder");
  qm::fs::write_file_atomic("output/crawls/whole_folder/raw.json", qm::records::serialize_crawl_result_pretty(result))
      .value();
  expect_copy_is_file("add");

  // Giving page_count null removes that further key in the same change that relabels the job and
  // sets its status.
  qm::jobs::update_job(middle, Value{{"label", "relabelled"}, {"status", "errored"}, {"page_count", nullptr}}).value();
  qm::rt::Runtime runtime(1);
  qm::test::await(runtime.executor(), qm::jobs::change_job_async(first,
                                                                 [](qm::records::Job& job) {
                                                                   job.further["note"] = job.url;
                                                                   job.further.erase("page_count");
                                                                 }))
      .value();
  runtime.shutdown();
  // This check flushes the journal first, so it checks the file on its own after the two updates.
  expect_copy_is_file("update", true);
  EXPECT_EQ(qm::jobs::get_job(middle).value()->label, "relabelled");
  EXPECT_FALSE(qm::jobs::get_job(middle).value()->further.contains("page_count"));
  EXPECT_EQ(qm::jobs::get_job(first).value()->further.at("note"), jobs[0].url);
  EXPECT_FALSE(qm::jobs::get_job(first).value()->further.contains("page_count"));

  // Of the three names given, only the last job and jobs[3] exist, so exactly 2 jobs are removed.
  const auto removal = qm::jobs::remove_jobs({last, jobs[3].job_id, "no-such-job"}).value();
  ASSERT_EQ(removal.removed.size(), 2u);
  expect_copy_is_file("remove");
  EXPECT_FALSE(qm::jobs::get_job(last).value());

  // After the mending, new-whole is completed with page_count 2 from its raw.json, and new-cut,
  // whose folder was empty, loses its output_dir.
  qm::output::finish_interrupted_saves();
  expect_copy_is_file("mend at start");
  const auto whole = qm::jobs::get_job("new-whole").value();
  EXPECT_EQ(whole->status, "completed");
  EXPECT_EQ(whole->further.at("page_count"), 2);
  EXPECT_FALSE(qm::jobs::get_job("new-cut").value()->further.contains("output_dir"));

  // A hand edit between runs: read at the next start, then changed on.
  std::string edited = store_text();
  const std::string from = "\"label\": \"relabelled\"";
  edited.replace(edited.find(from), from.size(), "\"label\": \"by hand\"");
  write_store(edited);
  ASSERT_TRUE(qm::jobs::open_job_store());
  EXPECT_TRUE(qm::jobs::list_jobs_json().value() == qm::jobs::list_jobs_json(edited).value());
  EXPECT_EQ(qm::jobs::get_job(middle).value()->label, "by hand");
  qm::jobs::update_job(middle, Value{{"status", "completed"}}).value();
  expect_copy_is_file("a change after a hand edit", true);
  // Counting job objects gives 50000 plus the 2 added minus the 2 removed.
  const std::string listed = qm::jobs::list_jobs_json().value();
  std::size_t count = 0;
  for (auto at = listed.find("{\"job_id\":"); at != std::string::npos; at = listed.find("{\"job_id\":", at + 1))
    ++count;
  EXPECT_EQ(count, 50000u);
}

// Kills at random moments while a process changes its store, in turn rewriting a small one whole and taking
// a large one's changes in its journal (folded in every so often): what the next start reads is a whole
// store, with each change the process was told was kept, once.
TEST_F(JobStoreTest, KillsDuringStoreWritesLeaveAWholeStoreWithEveryToldChange) {
#ifdef QM_FORK_WITH_THREADS_REFUSED
  GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a process with threads";
#endif
  // A fixed seed makes each run's kill delays the same.
  std::mt19937 random(4101);
  // One pass starts from an empty store and the other from 3000 jobs, covering both the small
  // store rewritten whole and the large one that takes its changes in a journal.
  for (const std::size_t seeded : {std::size_t{0}, std::size_t{3000}}) {
    SCOPED_TRACE(seeded);
    qm::test::write_heavy_store(qm::jobs::kJobStoreFile, seeded);
    // Removes a journal left by the previous pass, so it is not folded into the freshly written
    // store.
    fs::remove(qm::jobs::kJobJournalFile);
    ASSERT_TRUE(qm::jobs::open_job_store());
    std::map<std::string, int> told;  // each added job and the last count it was told it holds
    std::set<std::string> removed, maybe_removed;
    // There are at least 8 rounds; if nothing has been told yet, up to 16 are run.
    for (int round = 0; round < 8 || (told.empty() && round < 16); ++round) {
      const std::string told_file = "told_" + std::to_string(seeded) + "_" + std::to_string(round);
      int n = 0;  // the child's own count
      // Each delay is 5 to 60 ms and doubles with every round after round 7 (round 8 ×2, round 9
      // ×4), giving later rounds time for more changes before the kill.
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(5000, 60000)(random)) *
                         (1 << std::max(0, round - 7));
      ASSERT_TRUE(qm::test::kill_child_after(
          [&] {
            // Every three steps share one id, numbered n/3: step 0 adds the job, step 1 sets
            // page_count to n, and step 2 removes the job when n%4 == 0 and otherwise flushes the
            // store. For example, n=8 removes kill-r-2, while n=5 only flushes.
            const std::string id = "kill-" + std::to_string(round) + "-" + std::to_string(n / 3);
            std::string line;
            switch (n % 3) {
              case 0:
                qm::jobs::add_job(id, "https://site.test/", Value(nullptr), std::nullopt).value();
                line = "add " + id;
                break;
              case 1:
                qm::jobs::update_job(id, Value{{"page_count", n}}).value();
                line = "count " + id + " " + std::to_string(n);
                break;
              default:
                if (n % 4 == 0) {
                  qm::jobs::remove_jobs({id}).value();
                  line = "remove " + id;
                } else {
                  qm::jobs::flush_job_store().value();
                }
            }
            ++n;
            // A flush is not recorded, because it changes no job the checks look at.
            if (line.empty()) return;
            line += "\n";
            // A line is appended only after the change returned successfully, so every line in the
            // told file is a change the child was told was kept; O_APPEND adds each line to the
            // end of the file.
            const int fd = ::open(told_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
          },
          delay));
      std::ifstream lines(told_file);
      std::string last;
      // `last` ends as the id on the final line. A count line also carries the count, which is
      // read straight into told.
      for (std::string kind, id; lines >> kind >> id; last = id) {
        if (kind == "add") told[id] = -1;
        if (kind == "remove") removed.insert(id);
        if (kind == "count") lines >> told[id];
      }
      // The removal that may have followed the last change told is kept or not.
      if (!last.empty() && std::stoi(last.substr(last.rfind('-') + 1)) % 4 == 2) maybe_removed.insert(last);
      (void)qm::fs::remove_staging_leftovers(".");
      ASSERT_TRUE(qm::jobs::open_job_store()) << "round " << round;
      std::map<std::string, int> held;
      const auto jobs = qm::jobs::load_jobs().value();
      for (const auto& job : jobs) {
        if (!job.job_id.starts_with("kill-")) continue;
        EXPECT_EQ(held.count(job.job_id), 0u) << job.job_id << " held twice";
        // A job without page_count is recorded as -1, matching the -1 that an "add" line sets in
        // told.
        held[job.job_id] = job.further.contains("page_count") ? job.further.at("page_count").get<int>() : -1;
      }
      // A removed job must be absent. Any other job must be held once, with a count at least the
      // one told, because a later change may have landed without its line. A job that may have
      // been removed is checked only if it is still held.
      for (const auto& [id, count] : told) {
        if (removed.contains(id)) {
          EXPECT_EQ(held.count(id), 0u) << id << " was removed";
        } else if (!maybe_removed.contains(id) || held.count(id) == 1) {
          ASSERT_EQ(held.count(id), 1u) << id << " was added";
          EXPECT_GE(held[id], count) << id;
        }
      }
      expect_copy_is_file("round " + std::to_string(round));
    }
    // Each pass must have recorded at least one change, or the checks above would have had nothing
    // to compare.
    EXPECT_FALSE(told.empty());
  }
}

TEST(JobListTest, TheStoresOwnFormIsListedAsItStandsAndEveryFormAsItsJobsRead) {
  // The three jobs cover a quote in an id, a non-ASCII url, no label, an empty label, nested
  // payloads and further keys.
  std::vector<qm::records::Job> jobs(3);
  jobs[0] = {"j1",
             "https://a.com",
             std::nullopt,
             Value{{"url", "https://a.com"}, {"limit", 5}},
             "2025-01-01 10:00:00",
             "pending",
             {}};
  jobs[1] = {"j\"2\"",
             "https://caf\u00e9.example",
             std::string("mine"),
             Value(),
             "s",
             "completed",
             {{"output_dir", Value("d")}, {"page_count", Value(12)}}};
  jobs[2] = {"j3",
             "u",
             std::string(""),
             Value{{"b", {1.5, nullptr, true}}, {"a", Value::object()}},
             "s",
             "errored",
             {{"error", Value{{"code", 7}}}}};
  const std::string store = qm::jobs::serialize_jobs(jobs);
  std::string compact;
  // The store's own pretty text must pass compact_pretty_records for the job description;
  // `describe` is found through argument-dependent lookup on the Tag.
  EXPECT_TRUE(qm::json::compact_pretty_records(store, describe(qm::json::Tag<qm::records::Job>{}), compact));

  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"the store's own form", store},
      {"an empty store", "[]"},
      {"compact", listed_slowly(store)},
      {"no label",
       "[\n  {\n    \"job_id\": \"a\",\n    \"url\": \"u\",\n    \"payload\": null,\n"
       "    \"started_at\": \"s\",\n    \"status\": \"p\"\n  }\n]"},
      {"further keys out of order",
       "[\n  {\n    \"job_id\": \"a\",\n    \"url\": \"u\",\n    \"label\": null,\n"
       "    \"payload\": 1.0,\n    \"started_at\": \"s\",\n    \"status\": \"p\",\n"
       "    \"zeta\": 1,\n    \"alpha\": 2\n  }\n]"},
      {"keys in byte order", qm::json::dump(qm::json::parse(listed_slowly(store)).value(), qm::json::Style::Pretty)},
  };
  // Every way of writing the store (its own form, empty, compact, with a missing label, with
  // further keys out of order, with keys in byte order) must list exactly as the slow path reads
  // it.
  for (const auto& c : cases) {
    auto listed = qm::jobs::list_jobs_json(c.text);
    ASSERT_TRUE(listed) << c.name;
    EXPECT_EQ(*listed, listed_slowly(c.text)) << c.name;
  }
  EXPECT_EQ(*qm::jobs::list_jobs_json(store), listed_slowly(store));
  // A job that does not read fails the list however the store is written.
  for (const char* status : {"5", "null"}) {
    std::string bad = store;
    // The 9 bytes replaced are "pending" with its quotes, so the status becomes a number or null.
    // A job with such a status does not read, and listing must fail rather than pass the text
    // through.
    bad.replace(bad.find("\"pending\""), 9, status);
    EXPECT_FALSE(qm::jobs::list_jobs_json(bad)) << status;
  }
}

}  // namespace
