#pragma once

// The crawl job store: crawl_jobs.json in the working directory, one JSON array of Job records in the order
// the jobs were added. The program is its only writer (one process per data folder) and keeps it: the file
// is read when the store is opened (at start-up, or at the first use in a working directory) and every
// lookup, list and change works on the program's own copy, each job held as its compact text and found by
// its id, so that one job costs what that job costs however many the store holds.
//
// Changes are written by the file writer (platform/runtime/file_writer.hpp): those that arrive together
// are written together, and each is answered once it is on disk. A small store is rewritten whole (through a
// temporary file renamed over it). A large one takes each change as a line of its journal, crawl_jobs.journal
// beside it; the file writer folds the journal into crawl_jobs.json once the store has been quiet for a
// moment or the journal has grown, and opening the store folds in whatever a kill left there. So
// crawl_jobs.json is always a whole store, soon the current one, and a hand edit of it between runs is read
// at the next start.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "platform/json/tree.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::jobs {

using records::Job;

inline constexpr const char* kJobStoreFile = "crawl_jobs.json";
inline constexpr const char* kJobJournalFile = "crawl_jobs.journal";

// A job without its ending (has_ending) that names a result folder ("output_dir"): a crawl save that may have
// been cut short.
struct PendingSave {
  std::string job_id;
  std::string output_dir;
};

// Reads the store of the working directory anew, as a start does: crawl_jobs.json with the changes of its
// journal that the file lacks. Gives the jobs without their ending that name a folder, in file order; or the
// store's error, which every operation then gives until the file reads.
api::ApiResult<std::vector<PendingSave>> open_job_store();
// Waits until crawl_jobs.json holds every change that was answered (the journal folded into it).
api::ApiResult<void> flush_job_store();

// Every job in file order; an absent file is an empty store.
api::ApiResult<std::vector<Job>> load_jobs();
// The job list's answer: the compact JSON text of the list of every Job, in store order.
api::ApiResult<std::string> list_jobs_json();
// The same for a store's text (what opening a store of that text would list), or the error it would give.
api::ApiResult<std::string> list_jobs_json(std::string_view store_text);
// The operations that change the store wait for the file writer; a task awaits their _async forms instead.
// Appends a "pending" job started now (local time), with those further keys; a repeated id gives a second
// job.
api::ApiResult<Job> add_job(const std::string& job_id, const std::string& url, const json::Value& payload,
                            const std::optional<std::string>& label, const json::FurtherKeys& further = {});
// The same, awaited by a task without holding a thread.
asio::awaitable<api::ApiResult<Job>> add_job_async(std::string job_id, std::string url, json::Value payload,
                                                   std::optional<std::string> label, json::FurtherKeys further = {});
// The first job with exactly that id.
api::ApiResult<std::optional<Job>> get_job(const std::string& job_id);
// A command's error for a job id that the store does not hold.
std::string job_not_found_text(const std::string& job_id);
// A crawl the service accepted but the store could not keep: its id, so that it can still be found.
std::string unstored_job_text(const std::string& job_id, const api::ApiError& error);
// The job list's error for a store that exists but cannot be read: "Failed to read crawl jobs at
// crawl_jobs.json: " and the reason.
std::string unreadable_store_text(const api::ApiError& error);
// Applies the updates to the first job with that id: "label" (a text, else none), "status" (a text, else
// ignored), any other key among its further keys (null: that key taken away). Succeeds whether or not a job
// matched.
api::ApiResult<void> update_job(const std::string& job_id, const json::Value& updates);
asio::awaitable<api::ApiResult<void>> update_job_async(std::string job_id, json::Value updates);
// Changes the first job with that id as `change` decides from the job as stored, with no other change of the
// store between the two; kept as the updates of update_job that make it so (its fixed keys stay). Yields the
// job as it then stands, none when no job has the id.
asio::awaitable<api::ApiResult<std::optional<Job>>> change_job_async(std::string job_id,
                                                                     std::function<void(Job&)> change);
// Whether the job holds its ending: a terminal status other than a "failed" the program recorded itself (with
// its "error") when it could not follow the crawl; for "completed", its result folder named.
bool has_ending(const Job& job);
// What a removal leaves: the removed jobs as they were stored, in file order, and the result folders
// ("output_dir") among theirs that a job that stays names too.
struct Removal {
  std::vector<Job> removed;
  std::set<std::string> still_named;
};
// Removes every job whose id is listed.
api::ApiResult<Removal> remove_jobs(const std::vector<std::string>& job_ids);

// How a crawl save cut short ends: the jobs with that id that are still without their ending and name that
// folder become "completed" with the page count (and no "error"), or, without one, name no folder any more.
struct SaveEnd {
  std::string job_id;
  std::string output_dir;
  std::optional<std::uint64_t> page_count;
};
api::ApiResult<void> finish_saves(const std::vector<SaveEnd>& ends);
// Every result folder name ("output_dir" texts) that a job names.
api::ApiResult<std::set<std::string>> named_folders();

// The store's text for a list of jobs: pretty, two-space indentation, "[]" when empty.
std::string serialize_jobs(const std::vector<Job>& jobs);
// Reads the store's text; a bad element fails the whole read.
Expected<std::vector<Job>, std::string> parse_jobs(std::string_view text);

}  // namespace qm::jobs
