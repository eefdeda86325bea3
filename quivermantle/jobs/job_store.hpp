#pragma once

// The crawl job store: crawl_jobs.json in the working directory, one JSON array of Job records in the
// order the jobs were added. Every operation reads the whole file; every change is made by the file writer
// (platform/runtime/file_writer.hpp), which applies the changes waiting for it, one after another, to one
// reading of the file and rewrites it whole once (through a temporary file renamed over it), so that no
// change is lost and a reader, which takes no lock, always reads a whole store.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/fs/loaded_file.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::jobs {

using records::Job;

inline constexpr const char* kJobStoreFile = "crawl_jobs.json";

// Every job in file order; an absent file is an empty store.
api::ApiResult<std::vector<Job>> load_jobs();
// The store's text as it stands, read under its lock; none for an absent store.
api::ApiResult<std::optional<fs::LoadedFile>> read_job_store();
// The jobs of a store's text as the compact JSON text of a list of Job objects (the job list's answer),
// written straight from the text where the store is in its own form; or the error that reading the text
// as the store gives. An absent store lists no job.
api::ApiResult<std::string> list_jobs_json(std::string_view store_text);
api::ApiResult<std::string> list_jobs_json(const std::optional<fs::LoadedFile>& store);
// Replaces the file's content with exactly these jobs. The operations that change the store wait for the
// file writer; a task awaits their _async forms instead.
api::ApiResult<void> save_jobs(const std::vector<Job>& jobs);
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
// Changes the first job with that id as `change` decides from the job as stored; yields the job as it then
// stands, none when no job has the id.
asio::awaitable<api::ApiResult<std::optional<Job>>> change_job_async(std::string job_id,
                                                                     std::function<void(Job&)> change);
// Whether the job holds its ending: a terminal status other than a "failed" the program recorded itself (with
// its "error") when it could not follow the crawl; for "completed", its result folder named.
bool has_ending(const Job& job);
// Any change of the list as it stands, written like the others (start-up's mending of interrupted saves).
api::ApiResult<void> change_jobs(const std::function<void(std::vector<Job>&)>& change);
// What a removal leaves: the removed jobs as they were stored and the jobs that stay, each in file order.
struct Removal {
  std::vector<Job> removed;
  std::vector<Job> remaining;
};
// Removes every job whose id is listed.
api::ApiResult<Removal> remove_jobs(const std::vector<std::string>& job_ids);

// The store's text for a list of jobs: pretty, two-space indentation, "[]" when empty.
std::string serialize_jobs(const std::vector<Job>& jobs);
// Reads the store's text; a bad element fails the whole read.
Expected<std::vector<Job>, std::string> parse_jobs(std::string_view text);

}  // namespace qm::jobs
