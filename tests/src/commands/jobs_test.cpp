// Job list, detail, deletion and the crawl analyses through the program's command table.

#include "src/commands/jobs.hpp"

#include <cerrno>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;
using qm::json::Value;
using qm::test::call_command;

// Same fixture shape as the history tests: a fresh work directory and an invoke handler, so the
// job store and output/ start absent for every test.
class JobCommandsTest : public ::testing::Test {
 protected:
  qm::test::TempWorkDir work;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(work.path());
  qm::desktop::CommandHandler handler = qm::app::make_invoke_handler(std::make_shared<qm::app::AppState>(), app);
};

// Before any store exists, list_jobs answers [] and a detail lookup answers job_not_found_text for
// the id.
TEST_F(JobCommandsTest, ListAndDetailAnswerTheStoredJobs) {
  EXPECT_EQ(call_command(handler, "list_jobs").text, "[]");
  EXPECT_EQ(call_command(handler, "get_job_detail", R"({"jobId":"x"})").text, qm::jobs::job_not_found_text("x"));

  // The hand-written store has keys in mixed order and the same job_id twice. The listing keeps
  // both jobs in file order and writes job_id, url, label, payload, started_at, status first, then
  // the remaining keys sorted. A missing label becomes null.
  qm::fs::write_file_atomic(qm::jobs::kJobStoreFile,
                            R"([{"status":"completed","page_count":2,"job_id":"a","url":"u","payload":{"url":"u"},)"
                            R"("started_at":"2025-01-01 10:00:00","label":"first","error":"e"},)"
                            R"({"job_id":"a","url":"v","payload":null,"started_at":"s","status":"pending"}])")
      .value();
  (void)qm::jobs::open_job_store();  // a hand edit is read at the next start
  // Detail for "a" answers the first stored job with that id, not the later pending one.
  const std::string first = R"({"job_id":"a","url":"u","label":"first","payload":{"url":"u"},)"
                            R"("started_at":"2025-01-01 10:00:00","status":"completed","error":"e","page_count":2})";
  auto listed = call_command(handler, "list_jobs");
  ASSERT_TRUE(listed.ok) << listed.text;
  EXPECT_EQ(
      listed.text,
      "[" + first + R"(,{"job_id":"a","url":"v","label":null,"payload":null,"started_at":"s","status":"pending"}])");
  EXPECT_EQ(call_command(handler, "get_job_detail", R"({"jobId":"a"})").text, first);

  // A truncated store makes both commands fail. Detail reports the read error, with the reader's
  // position, rather than not-found.
  qm::fs::write_file_atomic(qm::jobs::kJobStoreFile, "[").value();
  (void)qm::jobs::open_job_store();
  EXPECT_FALSE(call_command(handler, "list_jobs").ok);
  // Not "not found": the job may be in the store that cannot be read.
  auto unreadable = call_command(handler, "get_job_detail", R"({"jobId":"a"})");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.text,
            "Failed to read crawl jobs at crawl_jobs.json: EOF while parsing a list at line 1 column 1");
}

// Stores in any form list as they always have: the answer text, or the store's error named as the job list's.
TEST_F(JobCommandsTest, StoresInAnyFormListTheSameAnswer) {
  // For an ok case, answer is the full listing; otherwise it is the reason that follows the
  // crawl-jobs error prefix.
  struct Case {
    const char* name;
    std::string store;
    bool ok;
    std::string answer;  // the answer, or the reason the error gives
  };
  // Nested payload keys come back sorted. Numbers are normalised: 1E2 lists as 100.0, -0 as -0.0
  // and 1.5e300 as 1.5e+300, while the 30-digit integer keeps every digit. A repeated further key
  // keeps its last value, but a repeated status is an error. Errors count jobs from 1.
  const Case cases[] = {
      {"pretty, as the store writes it",
       "[\n  {\n    \"job_id\": \"a\",\n    \"url\": \"https://a.b\",\n    \"label\": null,\n    \"payload\": {\n"
       "      \"crawlPurposes\": [\n        \"search\"\n      ],\n      \"limit\": 5,\n      \"url\": \"https://a.b\"\n"
       "    },\n    \"started_at\": \"2025-01-01 10:00:00\",\n    \"status\": \"completed\",\n"
       "    \"output_dir\": \"a_folder\",\n    \"page_count\": 12\n  }\n]",
       true,
       "[{\"job_id\":\"a\",\"url\":\"https://"
       "a.b\",\"label\":null,\"payload\":{\"crawlPurposes\":[\"search\"],\"limit\":5,\"url\":\"https://"
       "a.b\"},\"started_at\":\"2025-01-01 "
       "10:00:00\",\"status\":\"completed\",\"output_dir\":\"a_folder\",\"page_count\":12}]"},
      {"compact, keys in any order, nested keys unsorted, no label",
       R"( [{"zeta":{"y":1,"x":[{"b":2,"a":1}]},"status":"s","payload":{"url":"u","limit":5,"a":null},"alpha":true,)"
       R"("started_at":"t","url":"u","job_id":"j"}] )",
       true,
       "[{\"job_id\":\"j\",\"url\":\"u\",\"label\":null,\"payload\":{\"a\":null,\"limit\":5,\"url\":\"u\"},\"started_"
       "at\":\"t\",\"status\":\"s\",\"alpha\":true,\"zeta\":{\"x\":[{\"a\":1,\"b\":2}],\"y\":1}}]"},
      {"escapes, non-ASCII and odd numbers",
       "[{\"job_id\":\"\\u006a\\/1\",\"url\":\"caf\xC3\xA9\\u00e9\\n\",\"label\":\"\\ud83d\\ude00\\u001F\",\"payload\":"
       "{\"f\":1.0,\"e\":1E2,\"z\":-0,\"big\":123456789012345678901234567890,\"tiny\":1.5e300,\"neg\":-7,"
       "\"k\\u00e9y\":\"v\"},\"started_at\":\"t\",\"status\":\"s\"}]",
       true,
       "[{\"job_id\":\"j/"
       "1\",\"url\":\"caf\xC3\xA9\xC3\xA9\\n\",\"label\":\"\xF0\x9F\x98\x80\\u001f\",\"payload\":{\"big\":"
       "123456789012345678901234567890,\"e\":100.0,\"f\":1.0,\"k\xC3\xA9y\":\"v\",\"neg\":-7,\"tiny\":1.5e+300,\"z\":-"
       "0.0},"
       "\"started_at\":\"t\",\"status\":\"s\"}]"},
      {"a repeated further key", R"([{"job_id":"j","url":"u","payload":1,"started_at":"t","status":"s","x":1,"x":2}])",
       true,
       "[{\"job_id\":\"j\",\"url\":\"u\",\"label\":null,\"payload\":1,\"started_at\":\"t\",\"status\":\"s\",\"x\":2}]"},
      {"a payload with a repeated key",
       R"([{"job_id":"j","url":"u","payload":{"a":1,"a":2},"started_at":"t","status":"s"}])", true,
       "[{\"job_id\":\"j\",\"url\":\"u\",\"label\":null,\"payload\":{\"a\":2},\"started_at\":\"t\",\"status\":\"s\"}]"},
      {"an empty store", "[]", true, "[]"},
      {"an empty file", "", false, "EOF while parsing a value at line 1 column 0"},
      {"not an array", R"({"job_id":"a"})", false, "invalid type: an object, expected a list of jobs"},
      {"an element that is not an object", R"([1])", false, "job 1: Job: expected an object, found 1"},
      {"a url that is a number", R"([{"job_id":"j","url":5,"payload":null,"started_at":"t","status":"s"}])", false,
       "job 1: Job: key \"url\": expected a string, found 5"},
      {"a label that is a number",
       R"([{"job_id":"j","url":"u","label":1,"payload":null,"started_at":"t","status":"s"}])", false,
       "job 1: Job: key \"label\": expected a string, found 1"},
      {"no payload", R"([{"job_id":"j","url":"u","started_at":"t","status":"s"}])", false,
       "job 1: Job: missing key \"payload\""},
      {"a repeated status", R"([{"job_id":"j","url":"u","payload":null,"started_at":"t","status":"s","status":"s"}])",
       false, "job 1: Job: repeated key \"status\""},
      {"the second job broken", R"([{"job_id":"j","url":"u","payload":null,"started_at":"t","status":"s"},{}])", false,
       "job 2: Job: missing key \"job_id\""},
      {"stray text after the array", "[] x", false, "trailing characters at line 1 column 4"},
      {"not UTF-8", "[\"\xFF\"]", false, qm::fs::kNotUtf8Text},
  };
  // Each case rewrites the store and reopens it, because a hand edit is read only when the store
  // is opened.
  for (const auto& c : cases) {
    qm::fs::write_file_atomic(qm::jobs::kJobStoreFile, c.store).value();
    (void)qm::jobs::open_job_store();
    auto listed = call_command(handler, "list_jobs");
    EXPECT_EQ(listed.ok, c.ok) << c.name;
    EXPECT_EQ(listed.text, c.ok ? c.answer : "Failed to read crawl jobs at crawl_jobs.json: " + c.answer) << c.name;
    // The same jobs as the store writes them list the same way.
    if (!c.ok) continue;
    // A store that loaded is written back through serialize_jobs and listed again. The answer must
    // not change, so the store's own form reads the same as any accepted form.
    qm::fs::write_file_atomic(qm::jobs::kJobStoreFile, qm::jobs::serialize_jobs(qm::jobs::load_jobs().value())).value();
    (void)qm::jobs::open_job_store();
    EXPECT_EQ(call_command(handler, "list_jobs").text, c.answer) << c.name << ", rewritten";
  }
  // A store that cannot be read fails the same way; a missing one lists no job.
  fs::remove(qm::jobs::kJobStoreFile);
  (void)qm::jobs::open_job_store();
  // A missing store lists [] rather than failing.
  EXPECT_EQ(call_command(handler, "list_jobs").text, "[]");
  // A directory at the store's path makes reading fail with the system's EISDIR text after the
  // usual prefix.
  fs::create_directory(qm::jobs::kJobStoreFile);
  (void)qm::jobs::open_job_store();
  auto unreadable = call_command(handler, "list_jobs");
  EXPECT_FALSE(unreadable.ok);
  EXPECT_EQ(unreadable.text, "Failed to read crawl jobs at crawl_jobs.json: " + qm::fs::error_text(EISDIR));
}

TEST_F(JobCommandsTest, DeleteRemovesJobsAndOnlyPlainNamedFolders) {
  // ".." is stored as a job id so the test can show that deleting it removes only the job, never
  // output's parent.
  for (const char* id : {"a", "b", "..", "c"}) qm::jobs::add_job(id, "u", Value(), std::nullopt).value();
  fs::create_directories("output/a/deep");
  fs::create_directories("output/b");
  qm::fs::write_file_atomic("output/a/deep/raw.json", "{}").value();

  // deleteFiles null counts as not deleting files: job a goes, but its folder and file stay.
  auto kept = call_command(handler, "delete_jobs", R"({"ids":["a"],"deleteFiles":null})");
  EXPECT_EQ(kept.text, "null");
  EXPECT_TRUE(fs::exists("output/a/deep/raw.json"));

  // Unknown ids are skipped without error. ".." loses only its job, output stays, and b's folder
  // goes with b.
  auto removed = call_command(handler, "delete_jobs", R"({"ids":["a","..","missing","b"],"deleteFiles":true})");
  EXPECT_EQ(removed.text, "null") << removed.text;
  EXPECT_TRUE(fs::exists("output/a/deep/raw.json"));  // its job was already gone: this call removed none
  EXPECT_FALSE(fs::exists("output/b"));
  EXPECT_TRUE(fs::exists("output"));
  auto jobs = qm::jobs::load_jobs().value();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].job_id, "c");

  // An empty id list succeeds. Ids that are not an array, or a deleteFiles that is not a boolean
  // or null, fail the whole call and leave job c stored.
  EXPECT_EQ(call_command(handler, "delete_jobs", R"({"ids":[]})").text, "null");
  EXPECT_FALSE(call_command(handler, "delete_jobs", R"({"ids":"c"})").ok);
  EXPECT_FALSE(call_command(handler, "delete_jobs", R"({"ids":["c"],"deleteFiles":"yes"})").ok);
  EXPECT_EQ(qm::jobs::load_jobs().value().size(), 1u);
}

TEST_F(JobCommandsTest, DeleteRemovesOnlyFoldersOfJobsItRemoved) {
  // crawls, crawlers, content, Snapshots and PDFS are the program's own folders. Of the stored
  // ids, only kept names a folder of its own.
  const std::vector<std::string> folders = {"crawls/saved", "crawlers", "content", "Snapshots",
                                            "PDFS",         "never",    "kept"};
  for (const auto& folder : folders) fs::create_directories("output/" + folder);
  for (const char* id : {"crawls", "CRAWLERS", "Snapshots", "PDFS", "kept"})
    qm::jobs::add_job(id, "u", Value(), std::nullopt).value();

  // All five stored jobs are removed. The ids content and never name no stored job, so they remove
  // nothing.
  auto answer =
      call_command(handler, "delete_jobs",
                   R"({"ids":["crawls","CRAWLERS","content","Snapshots","PDFS","never","kept"],"deleteFiles":true})");
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(qm::jobs::load_jobs().value().empty());
  // The program's own folders stay whatever the case of the id; an id that named no stored job removes nothing.
  for (const char* folder : {"crawls/saved", "crawlers", "content", "Snapshots", "PDFS", "never"})
    EXPECT_TRUE(fs::exists(std::string("output/") + folder)) << folder;
  EXPECT_FALSE(fs::exists("output/kept"));
}

// Result folders come from each job's output_dir and are looked up under output/crawls.
TEST_F(JobCommandsTest, DeleteWithFilesRemovesEachRemovedJobsResultFolder) {
  struct Stored {
    const char* id;
    const char* output_dir;
  };
  // "stay" is not deleted and shares its folder with "shared".
  const Stored stored[] = {{"done", "site_20250101_120000"},
                           {"dots", ".."},
                           {"escape", "../outside"},
                           {"shared", "both"},
                           {"stay", "both"},
                           {"gone", "never_made"}};
  // update_job sets output_dir after add_job; delete reads that value to find the result folder.
  for (const auto& s : stored) {
    qm::jobs::add_job(s.id, "u", Value(), std::nullopt).value();
    qm::jobs::update_job(s.id, Value{{"output_dir", s.output_dir}}).value();
  }
  for (const char* folder : {"crawls/site_20250101_120000/pages", "crawls/both", "outside"}) {
    fs::create_directories(std::string("output/") + folder);
  }
  qm::fs::write_file_atomic("output/crawls/site_20250101_120000/raw.json", "{}").value();

  // Without deleteFiles the result folder survives. The job is then stored again so the next call
  // can delete it with its files.
  EXPECT_EQ(call_command(handler, "delete_jobs", R"({"ids":["done"]})").text, "null");
  EXPECT_TRUE(fs::exists("output/crawls/site_20250101_120000/raw.json"));  // without "deleteFiles"
  qm::jobs::add_job("done", "u", Value(), std::nullopt).value();
  qm::jobs::update_job("done", Value{{"output_dir", "site_20250101_120000"}}).value();

  // done's folder goes. ".." and "../outside" are not plain names and stay. "both" stays because
  // stay still names it. never_made does not exist and raises no error.
  auto answer =
      call_command(handler, "delete_jobs", R"({"ids":["done","dots","escape","shared","gone"],"deleteFiles":true})");
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(fs::exists("output/crawls/site_20250101_120000"));
  // A folder that is no plain name, or that a job still names, stays, and so do output/ and output/crawls/.
  for (const char* folder : {"output/crawls/both", "output/outside", "output/crawls", "output"}) {
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
  }
  auto left = qm::jobs::load_jobs().value();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].job_id, "stay");
}

// A NUL ends a name for the system: an id "..\0x" would name the folder above output/, a result folder
// "ok\0x" another job's folder. An edited store with such names removes nothing but its jobs.
TEST_F(JobCommandsTest, DeleteWithFilesFollowsNoNameThatANulCutsShort) {
  // The length argument keeps the embedded NUL that constructing from the bare literal would cut
  // at.
  const std::string up("..\0x", 4);
  qm::jobs::add_job(up, "u", Value(), std::nullopt).value();
  // j's result folder would be cut short to "..", and k's to "ok", if the NUL ended the name.
  for (const auto& [id, dir] : {std::pair{"j", up}, std::pair{"k", std::string("ok\0x", 4)}}) {
    qm::jobs::add_job(id, "u", Value(), std::nullopt).value();
    qm::jobs::update_job(id, Value{{"output_dir", dir}}).value();
  }
  fs::create_directories("output/crawls/ok");
  fs::create_directories("output/content");
  qm::fs::write_file_atomic("output/crawls/ok/raw.json", "{}").value();
  qm::fs::write_file_atomic("output/content/page.html", "kept").value();

  auto answer = call_command(handler, "delete_jobs", R"({"ids":["..\u0000x","j","k"],"deleteFiles":true})");
  EXPECT_EQ(answer.text, "null");
  EXPECT_TRUE(qm::jobs::load_jobs().value().empty());
  for (const char* file : {"output/crawls/ok/raw.json", "output/content/page.html", qm::jobs::kJobStoreFile}) {
    EXPECT_TRUE(fs::exists(file)) << file;
  }
}

// A folder that cannot be removed does not stop the loop. Every id is tried, the jobs are removed,
// and the answer lists each failing id with its system reason in request order.
TEST_F(JobCommandsTest, FolderFailuresAreListedAfterEveryIdWasTried) {
  // Permission checks do not bind root, so the expected failures could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "root removes folders whatever their permissions";
  for (const char* id : {"x", "y", "z"}) {
    qm::jobs::add_job(id, "u", Value(), std::nullopt).value();
    fs::create_directories(std::string("output/") + id + "/inner");
  }
  // z's result folder under output/crawls fails in the same words.
  fs::remove_all("output/z");
  // z's only folder is under output/crawls, so its failure comes through the output_dir path
  // rather than output/z.
  fs::create_directories("output/crawls/zc/inner");
  qm::jobs::update_job("z", Value{{"output_dir", "zc"}}).value();
  // Read and execute without write on the folder make removing its contents fail with Permission
  // denied.
  fs::permissions("output/x", fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions("output/crawls/zc", fs::perms::owner_read | fs::perms::owner_exec);
  auto answer = call_command(handler, "delete_jobs", R"({"ids":["x","y","z"],"deleteFiles":true})");
  // Write permission is restored right after the call, before any expectation can end the test.
  fs::permissions("output/x", fs::perms::owner_all);
  fs::permissions("output/crawls/zc", fs::perms::owner_all);
  EXPECT_EQ(answer.text,
            "Jobs deleted but some output files could not be removed: x: Permission denied, "
            "z: Permission denied");
  EXPECT_FALSE(fs::exists("output/y"));
  EXPECT_TRUE(qm::jobs::load_jobs().value().empty());
}

TEST_F(JobCommandsTest, AnalysesAnswerCompactRecordsOrTheirNotFoundValues) {
  fs::create_directories("output/one");
  // The two records' texts, "Big PRICE here" (14 bytes) and "none" (4 bytes), give
  // total_content_size_bytes 18, which rounds to 0.0 MB. The second record has no status, so it
  // counts as unknown.
  qm::fs::write_file_atomic("output/one/raw.json",
                            R"({"status":"completed","browserSecondsUsed":3,"records":[)"
                            R"({"url":"https://s/a","status":"completed","markdown":"Big PRICE here"},)"
                            R"({"url":"https://s/price","html":"none"}]})")
      .value();
  // two's results are a single file directly under output, while one's are raw.json in a folder;
  // the analyses read both forms. bad.json is cut off mid-value.
  qm::fs::write_file_atomic("output/two.json", R"({"records":[{"url":"https://s/a"},{"url":"https://s/c"}]})").value();
  qm::fs::write_file_atomic("output/bad.json", "{\"records\":").value();

  EXPECT_EQ(call_command(handler, "get_statistics", R"({"jobId":"one"})").text,
            R"({"job_status":"completed","total_records":2,"status_breakdown":{"completed":1,"unknown":1},)"
            R"("total_content_size_bytes":18,"total_content_size_mb":0.0,"browser_seconds":3.0})");
  // Matching ignores case: "price" finds PRICE in the first record's markdown and the second
  // record's URL. The snippet comes from markdown only, so the second one is empty even though it
  // has html.
  EXPECT_EQ(call_command(handler, "search_results", R"({"jobId":"one","query":"price"})").text,
            R"([{"url":"https://s/a","snippet":"Big PRICE here"},{"url":"https://s/price","snippet":""}])");
  // added lists URLs only in B, removed lists those only in A, and common lists those in both; the
  // counts are each job's record totals.
  EXPECT_EQ(
      call_command(handler, "diff_crawls", R"({"jobA":"one","jobB":"two"})").text,
      R"({"added":["https://s/c"],"removed":["https://s/price"],"common":["https://s/a"],"count_a":2,"count_b":2})");

  // An unknown job gives each analysis's not-found value: null for statistics and diff, [] for
  // search.
  EXPECT_EQ(call_command(handler, "get_statistics", R"({"jobId":"none"})").text, "null");
  EXPECT_EQ(call_command(handler, "search_results", R"({"jobId":"none","query":"x"})").text, "[]");
  EXPECT_EQ(call_command(handler, "diff_crawls", R"({"jobA":"one","jobB":"none"})").text, "null");
  // A job whose file does not parse fails instead of answering not-found, even in a diff whose
  // other job is unknown.
  EXPECT_FALSE(call_command(handler, "get_statistics", R"({"jobId":"bad"})").ok);
  EXPECT_FALSE(call_command(handler, "diff_crawls", R"({"jobA":"none","jobB":"bad"})").ok);
  EXPECT_FALSE(call_command(handler, "search_results", R"({"jobId":"bad","query":""})").ok);
  // search_results without a query fails.
  EXPECT_FALSE(call_command(handler, "search_results", R"({"jobId":"one"})").ok);
}

}  // namespace
