#include "quivermantle/jobs/job_store.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/pretty_records.hpp"
#include "platform/json/record.hpp"
#include "platform/runtime/file_writer.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::jobs {

namespace {

// The store's bytes; none when there is no file.
api::ApiResult<std::optional<fs::LoadedFile>> read_unlocked() {
  std::error_code ec;
  (void)std::filesystem::status(kJobStoreFile, ec);
  if (ec) return std::optional<fs::LoadedFile>();
  auto file = fs::LoadedFile::read(kJobStoreFile);
  if (!file) return unexpected(api::ApiError::io(std::move(file).error()));
  return std::optional<fs::LoadedFile>(std::move(*file));
}

api::ApiResult<std::vector<Job>> jobs_of_text(std::string_view text) {
  if (auto utf8 = fs::check_utf8(text); !utf8) return unexpected(api::ApiError::io(std::move(utf8).error()));
  auto jobs = parse_jobs(text);
  if (!jobs) return unexpected(api::ApiError::json_error(jobs.error()));
  return std::move(*jobs);
}

api::ApiResult<std::vector<Job>> load_unlocked() {
  auto text = read_unlocked();
  if (!text) return unexpected(std::move(text).error());
  if (!*text) return std::vector<Job>{};
  return jobs_of_text((*text)->text());
}

// The compact text of the jobs of a store in the form the store writes, walked as it stands: each element
// a job as Job's declaration reads and writes it; none for a text in any other form.
std::optional<std::string> compact_store_text(std::string_view text) {
  std::string compact;
  fs::reserve_large(compact, text.size());
  if (!json::compact_pretty_records(text, records::describe(json::Tag<Job>{}), compact)) return std::nullopt;
  return compact;
}

std::string jobs_text(const std::vector<Job>& jobs, json::Style style) {
  json::OrderedValue array = json::OrderedValue::array();
  for (const auto& job : jobs) array.push_back(records::job_to_json(job));
  return json::dump(array, style);
}

api::ApiResult<void> save_unlocked(const std::vector<Job>& jobs) {
  auto written = fs::write_file_atomic(kJobStoreFile, serialize_jobs(jobs));
  if (!written) return unexpected(api::ApiError::io(written.error()));
  return {};
}

}  // namespace

std::string serialize_jobs(const std::vector<Job>& jobs) { return jobs_text(jobs, json::Style::Pretty); }

Expected<std::vector<Job>, std::string> parse_jobs(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return unexpected(std::move(tree).error());
  if (!tree->is_array())
    return unexpected("invalid type: " + json::describe_found(*tree) + ", expected a list of jobs");
  std::vector<Job> jobs;
  jobs.reserve(tree->items.size());
  for (std::size_t i = 0; i < tree->items.size(); ++i) {
    auto job = records::read_job(tree->items[i]);
    if (!job) return unexpected("job " + std::to_string(i + 1) + ": " + job.error());
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

api::ApiResult<std::vector<Job>> load_jobs() { return load_unlocked(); }

api::ApiResult<std::optional<fs::LoadedFile>> read_job_store() { return read_unlocked(); }

api::ApiResult<std::string> list_jobs_json(const std::optional<fs::LoadedFile>& store) {
  if (!store) return std::string("[]");
  return list_jobs_json(store->text());
}

api::ApiResult<std::string> list_jobs_json(std::string_view store_text) {
  if (auto compact = compact_store_text(store_text)) return std::move(*compact);
  auto jobs = jobs_of_text(store_text);
  if (!jobs) return unexpected(std::move(jobs).error());
  return jobs_text(*jobs, json::Style::Compact);
}

namespace {

// A change of the store waiting for the file writer: applied to the list as it stands, then told whether
// the list was read and written (its own result is in what `apply` captured).
struct Change {
  std::function<void(std::vector<Job>&)> apply;
  rt::Deliver<api::ApiResult<void>> deliver;
};

struct ChangeQueue {
  std::mutex mutex;
  std::vector<Change> waiting;
  bool flush_posted = false;
};

ChangeQueue& change_queue() {
  static auto* queue = new ChangeQueue();  // never destroyed, like the file writer that takes its changes
  return *queue;
}

// On the file writer: every change waiting, applied in turn to one reading of the store and written with
// one rewrite. A store that cannot be read fails them all and is not written.
void flush_changes() {
  ChangeQueue& queue = change_queue();
  std::vector<Change> changes;
  {
    std::lock_guard guard(queue.mutex);
    changes.swap(queue.waiting);
    queue.flush_posted = false;
  }
  if (changes.empty()) return;
  api::ApiResult<void> outcome;
  try {
    auto jobs = load_unlocked();
    if (!jobs) {
      outcome = unexpected(std::move(jobs).error());
    } else {
      for (auto& change : changes) change.apply(*jobs);
      outcome = save_unlocked(*jobs);
    }
  } catch (const std::exception& error) {
    outcome = unexpected(api::ApiError::io(error.what()));
  }
  for (auto& change : changes) change.deliver(outcome);
}

std::function<void(rt::Deliver<api::ApiResult<void>>)> starter(std::function<void(std::vector<Job>&)> apply) {
  return [apply = std::move(apply)](rt::Deliver<api::ApiResult<void>> deliver) {
    ChangeQueue& queue = change_queue();
    bool post = false;
    {
      std::lock_guard guard(queue.mutex);
      queue.waiting.push_back(Change{apply, std::move(deliver)});
      post = !std::exchange(queue.flush_posted, true);
    }
    if (post) rt::FileWriter::global().post(flush_changes);
  };
}

api::ApiResult<void> change_waiting(std::function<void(std::vector<Job>&)> apply) {
  if (rt::FileWriter::global().on_writer_thread()) {
    auto jobs = load_unlocked();
    if (!jobs) return unexpected(std::move(jobs).error());
    apply(*jobs);
    return save_unlocked(*jobs);
  }
  return rt::wait_delivery<api::ApiResult<void>>(starter(std::move(apply)));
}

Job new_job(const std::string& job_id, const std::string& url, const json::Value& payload,
            const std::optional<std::string>& label, const json::FurtherKeys& further) {
  Job job;
  job.job_id = job_id;
  job.url = url;
  job.label = label;
  job.payload = payload;
  job.started_at = time_text::local_time_text();
  job.status = "pending";
  job.further = further;
  return job;
}

void apply_updates(std::vector<Job>& jobs, const std::string& job_id, const json::Value& updates) {
  for (auto& job : jobs) {
    if (job.job_id != job_id) continue;
    if (updates.is_object()) {
      for (const auto& [key, value] : updates.items()) {
        if (key == "label") {
          job.label = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
        } else if (key == "status") {
          if (value.is_string()) job.status = value.get<std::string>();
        } else if (key == "job_id" || key == "url" || key == "payload" || key == "started_at") {
          continue;  // fixed once added; a further key of the same name would make the file unreadable
        } else if (value.is_null()) {
          job.further.erase(key);
        } else {
          job.further[key] = value;
        }
      }
    }
    break;
  }
}

}  // namespace

api::ApiResult<void> save_jobs(const std::vector<Job>& jobs) {
  return change_waiting([jobs](std::vector<Job>& stored) { stored = jobs; });
}

api::ApiResult<void> change_jobs(const std::function<void(std::vector<Job>&)>& change) {
  return change_waiting(change);
}

api::ApiResult<Job> add_job(const std::string& job_id, const std::string& url, const json::Value& payload,
                            const std::optional<std::string>& label, const json::FurtherKeys& further) {
  Job job = new_job(job_id, url, payload, label, further);
  auto added = change_waiting([job](std::vector<Job>& jobs) { jobs.push_back(job); });
  if (!added) return unexpected(std::move(added).error());
  return job;
}

asio::awaitable<api::ApiResult<Job>> add_job_async(std::string job_id, std::string url, json::Value payload,
                                                   std::optional<std::string> label, json::FurtherKeys further) {
  Job job = new_job(job_id, url, payload, label, further);
  auto adding =
      rt::await_delivery<api::ApiResult<void>>(starter([job](std::vector<Job>& jobs) { jobs.push_back(job); }));
  auto added = co_await std::move(adding);
  if (!added) co_return unexpected(std::move(added).error());
  co_return job;
}

api::ApiResult<std::optional<Job>> get_job(const std::string& job_id) {
  auto jobs = load_unlocked();
  if (!jobs) return unexpected(std::move(jobs).error());
  for (auto& job : *jobs) {
    if (job.job_id == job_id) return std::optional<Job>(std::move(job));
  }
  return std::optional<Job>();
}

std::string job_not_found_text(const std::string& job_id) {
  return "Job '" + job_id + "' was not found. It may have been deleted.";
}

std::string unstored_job_text(const std::string& job_id, const api::ApiError& error) {
  return "The service started crawl job " + job_id + ", but it could not be stored: " + api::display_api_error(error);
}

std::string unreadable_store_text(const api::ApiError& error) {
  return std::string("Failed to read crawl jobs at ") + kJobStoreFile + ": " + api::display_api_error(error);
}

api::ApiResult<void> update_job(const std::string& job_id, const json::Value& updates) {
  return change_waiting([job_id, updates](std::vector<Job>& jobs) { apply_updates(jobs, job_id, updates); });
}

asio::awaitable<api::ApiResult<void>> update_job_async(std::string job_id, json::Value updates) {
  auto updating = rt::await_delivery<api::ApiResult<void>>(
      starter([job_id, updates](std::vector<Job>& jobs) { apply_updates(jobs, job_id, updates); }));
  co_return co_await std::move(updating);
}

asio::awaitable<api::ApiResult<std::optional<Job>>> change_job_async(std::string job_id,
                                                                     std::function<void(Job&)> change) {
  auto changed = std::make_shared<std::optional<Job>>();
  auto changing = rt::await_delivery<api::ApiResult<void>>(
      starter([job_id = std::move(job_id), change = std::move(change), changed](std::vector<Job>& jobs) {
        auto job = std::ranges::find(jobs, job_id, &Job::job_id);
        if (job == jobs.end()) return;
        change(*job);
        *changed = *job;
      }));
  auto done = co_await std::move(changing);
  if (!done) co_return unexpected(std::move(done).error());
  co_return std::move(*changed);
}

bool has_ending(const Job& job) {
  if (!records::TERMINAL_STATUSES.contains(job.status)) return false;
  if (job.status == "failed" && job.further.contains("error")) return false;
  return job.status != "completed" || job.further.contains("output_dir");
}

api::ApiResult<Removal> remove_jobs(const std::vector<std::string>& job_ids) {
  const std::set<std::string> gone(job_ids.begin(), job_ids.end());
  auto removal = std::make_shared<Removal>();
  auto removed = change_waiting([gone, removal](std::vector<Job>& jobs) {
    *removal = Removal{};
    for (auto& job : jobs) (gone.contains(job.job_id) ? removal->removed : removal->remaining).push_back(job);
    jobs = removal->remaining;
  });
  if (!removed) return unexpected(std::move(removed).error());
  return std::move(*removal);
}

}  // namespace qm::jobs
