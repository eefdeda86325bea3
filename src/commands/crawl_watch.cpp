#include "src/commands/crawl_watch.hpp"

#include <malloc.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/record_paging.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::app {

namespace {

using records::CrawlResult;

// Time between a handled status answer and the next status request.
constexpr std::chrono::milliseconds kCrawlPollInterval{3000};

CrawlEnd failed_end(std::string text) {
  CrawlEnd end;
  end.kind = CrawlEnd::Kind::Failed;
  end.status = "failed";
  end.error = std::move(text);
  return end;
}

// A failure that was passing ended the watch only because the service could not be read for too long.
std::string ending_text(const api::ApiError& error) {
  return error.passing ? api::HoldOn::gave_up_text(error) : api::failure_in_words(error);
}

CrawlEnd failed_end(const api::ApiError& error) { return failed_end(ending_text(error)); }

CrawlEnd failure_status_end(std::string status) {
  CrawlEnd end;
  end.kind = CrawlEnd::Kind::FailureStatus;
  end.status = std::move(status);
  return end;
}

CrawlEnd not_saved_end(std::string_view why, const api::ApiError& error) {
  CrawlEnd end;
  end.kind = CrawlEnd::Kind::NotSaved;
  end.status = "failed";
  end.error = std::string(why) + ending_text(error);
  return end;
}

CrawlEnd saved_end(const output::CrawlFolderWriter& folder) {
  CrawlEnd end;
  end.kind = CrawlEnd::Kind::Saved;
  end.status = "completed";
  end.page_count = folder.count();
  end.output_dir = folder.name();
  return end;
}

// A completed crawl's end: its record pages fetched and written as they arrive into its result folder, the
// ending status answer's own time and further keys kept ("total" the count of the records). Records that
// cannot all be had, or a folder that cannot be written whole, fail the crawl instead and the folder is
// removed. The memory the pages took goes back to the system.
asio::awaitable<CrawlEnd> save_completed(http::ClientPtr client, WatchedCrawl watched, CrawlResult last_answer,
                                         api::Patience patience, api::HoldOn& hold) {
  auto folder = output::CrawlFolderWriter::create(watched.url, watched.label, watched.formats, last_answer.status);
  std::optional<api::ApiError> failure;
  std::optional<CrawlEnd> end;
  if (!folder) {
    failure = folder.error();
  } else {
    // Named in the job before anything is written, so that start-up can finish a save a kill cut short.
    auto naming = jobs::update_job_async(watched.job_id, json::Value{{"output_dir", folder->name()}});
    best_effort_store(co_await std::move(naming));
    const bool page_texts = folder->wants_page_texts();
    api::RecordPageVisitor write_page = [&](const records::RecordPage& page) {
      if (auto added = folder->add(page); !added) failure = std::move(added).error();
      return !failure;
    };
    auto fetching =
        api::fetch_crawl_records(client, watched.job_id, page_texts, std::move(write_page), std::move(patience), hold);
    auto status = co_await std::move(fetching);
    if (!status && !failure) {
      end = not_saved_end("Failed to fetch the crawl's records: ", status.error());
    } else if (status) {
      CrawlResult& to_save = last_answer;  // its own records are not written
      to_save.status = std::move(*status);
      to_save.total = folder->count();
      to_save.cursor.reset();
      if (auto written = folder->finish(to_save); !written) failure = std::move(written).error();
    }
  }
  if (failure) end = not_saved_end("Failed to save the crawl results: ", *failure);
  if (!end) {
    end = saved_end(*folder);
  } else if (folder) {
    folder->discard();
  }
  ::malloc_trim(0);
  co_return std::move(*end);
}

// The job's record of the end: its status, with the error or the saved folder and its count. An ending the
// service told takes away the error of an earlier watch that could not follow the crawl.
json::Value job_update(const CrawlEnd& end) {
  json::Value update{{"status", end.status}};
  if (end.error) update["error"] = *end.error;
  if (end.kind == CrawlEnd::Kind::Saved || end.kind == CrawlEnd::Kind::FailureStatus) update["error"] = nullptr;
  if (end.kind == CrawlEnd::Kind::Saved) {
    update["output_dir"] = end.output_dir;
    update["page_count"] = end.page_count;
  } else if (end.kind == CrawlEnd::Kind::NotSaved) {
    update["output_dir"] = nullptr;  // its folder was named before it was written, and is gone
  }
  return update;
}

// The watcher's own events: "crawl-status" after every answer, while a request waits for the rate limit
// (with "retry_in" beside the status last answered) and while the watch holds on through a failure (with
// "not_answering", the failure in a few words, and "next_try_in"), one "crawl-complete" at the end.
class CrawlEvents final : public CrawlReporter {
 public:
  CrawlEvents(AppHandlePtr app, std::string job_id) : app_(std::move(app)), job_id_(std::move(job_id)) {}

  void answered(const std::string& status) override {
    app_->emit("crawl-status", json::Value{{"job_id", job_id_}, {"status", status}});
  }
  void rate_limited(std::chrono::milliseconds wait, const std::string& last_status) override {
    app_->emit("crawl-status",
               json::Value{{"job_id", job_id_}, {"retry_in", retry_seconds(wait)}, {"status", last_status}});
  }
  void not_answering(const std::string& failure, std::chrono::milliseconds next_try,
                     const std::string& last_status) override {
    app_->emit("crawl-status", json::Value{{"job_id", job_id_},
                                           {"next_try_in", retry_seconds(next_try)},
                                           {"not_answering", failure},
                                           {"status", last_status}});
  }
  void ended(const CrawlEnd& end) override {
    json::Value payload{{"job_id", job_id_}, {"status", end.status}};
    if (end.error) payload["error"] = *end.error;
    if (end.kind == CrawlEnd::Kind::Saved) payload["page_count"] = end.page_count;
    app_->emit("crawl-complete", payload);
  }

 private:
  AppHandlePtr app_;
  std::string job_id_;
};

std::mutex& watches_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: a watch may end at exit
  return *mutex;
}

std::map<std::string, std::size_t>& watches() {
  static auto* held = new std::map<std::string, std::size_t>;
  return *held;
}

}  // namespace

std::optional<WatchClaim> WatchClaim::take(const std::string& job_id) {
  std::lock_guard lock(watches_mutex());
  std::size_t& count = watches()[job_id];
  if (count > 0) return std::nullopt;
  ++count;
  return WatchClaim(job_id);
}

WatchClaim WatchClaim::share(const std::string& job_id) {
  std::lock_guard lock(watches_mutex());
  ++watches()[job_id];
  return WatchClaim(job_id);
}

WatchClaim::WatchClaim(WatchClaim&& other) noexcept : job_id_(std::exchange(other.job_id_, {})) {}

WatchClaim::~WatchClaim() {
  if (job_id_.empty()) return;
  std::lock_guard lock(watches_mutex());
  auto found = watches().find(job_id_);
  if (found != watches().end() && --found->second == 0) watches().erase(found);
}

asio::awaitable<void> watch_crawl(http::ClientPtr client, api::EndpointClient crawl, WatchedCrawl watched,
                                  std::unique_ptr<CrawlReporter> reporter, std::optional<WatchClaim> claim) {
  if (!claim) claim.emplace(WatchClaim::share(watched.job_id));
  std::string status;
  const api::Patience patience{true, [&](std::chrono::milliseconds wait) { reporter->rate_limited(wait, status); }};
  reporter->waiting();
  api::HoldOn hold([&](const api::ApiError& failure, std::chrono::milliseconds next_try) {
    reporter->not_answering(api::failure_briefly(failure), next_try, status);
  });
  std::optional<CrawlEnd> end;
  while (!end) {
    auto answer = co_await api::get_crawl(*client, crawl, watched.job_id, patience);
    if (!answer) {
      if (co_await hold.pause_after(answer.error())) continue;
      end = failed_end(answer.error());
      break;
    }
    hold.answered();
    status = answer->status;
    reporter->answered(status);
    if (!records::TERMINAL_STATUSES.contains(status)) {
      co_await rt::sleep_for(kCrawlPollInterval);
    } else if (records::FAILURE_STATUSES.contains(status)) {
      end = failure_status_end(status);
    } else {
      end = co_await save_completed(client, watched, std::move(*answer), patience, hold);
    }
  }
  const bool early = end->kind == CrawlEnd::Kind::Failed || end->kind == CrawlEnd::Kind::FailureStatus;
  const bool tell_first = early && reporter->tells_early_end_first();
  if (tell_first) reporter->ended(*end);
  auto storing = jobs::update_job_async(watched.job_id, job_update(*end));
  best_effort_store(co_await std::move(storing));
  if (!tell_first) reporter->ended(*end);
}

asio::awaitable<void> poll_crawl_job(AppHandlePtr app, http::ClientPtr client, std::string job_id, std::string url,
                                     std::optional<std::string> label, std::optional<std::vector<std::string>> formats,
                                     std::optional<WatchClaim> claim) {
  auto reporter = std::make_unique<CrawlEvents>(app, job_id);
  auto crawl = api::new_crawl_client();
  if (!crawl) {
    reporter->ended(failed_end(crawl.error()));  // not recorded: the job stays as it is
    co_return;
  }
  WatchedCrawl watched{std::move(job_id), std::move(url), std::move(label), std::move(formats)};
  co_await watch_crawl(std::move(client), std::move(*crawl), std::move(watched), std::move(reporter), std::move(claim));
}

void spawn_crawl_watcher(const AppHandlePtr& app, http::ClientPtr client, WatchedCrawl watched,
                         std::optional<WatchClaim> claim) {
  const std::string job_id = watched.job_id;
  app->spawn(poll_crawl_job(app, std::move(client), std::move(watched.job_id), std::move(watched.url),
                            std::move(watched.label), std::move(watched.formats), std::move(claim)),
             [app, job_id](const std::string& failure) { CrawlEvents(app, job_id).ended(failed_end(failure)); });
}

json::FurtherKeys job_formats_keys(const std::optional<std::vector<std::string>>& formats) {
  if (!formats || formats->empty()) return {};
  return {{kJobFormatsKey, json::Value(*formats)}};
}

std::optional<std::vector<std::string>> stored_formats(const records::Job& job) {
  auto found = job.further.find(kJobFormatsKey);
  if (found == job.further.end() || !found->second.is_array()) return std::nullopt;
  std::vector<std::string> formats;
  for (const auto& format : found->second) {
    if (format.is_string()) formats.push_back(format.get<std::string>());
  }
  return formats;
}

void take_ending(const AppHandlePtr& app, http::ClientPtr client, const records::Job& job, const std::string& status) {
  if (!records::TERMINAL_STATUSES.contains(status)) return;
  // Cancel stores what the user asked for; a crawl that completed first has the service's word.
  const bool asked_cancel = job.status == "cancelled_by_user" && status == "completed";
  if (jobs::has_ending(job) && !asked_cancel) return;
  if (records::FAILURE_STATUSES.contains(status)) {
    if (!WatchClaim::take(job.job_id)) return;  // the watch records it
    best_effort_store(jobs::update_job(job.job_id, json::Value{{"error", nullptr}, {"status", status}}));
    return;
  }
  auto claim = WatchClaim::take(job.job_id);
  if (!claim) return;
  spawn_crawl_watcher(app, std::move(client), WatchedCrawl{job.job_id, job.url, job.label, stored_formats(job)},
                      std::move(claim));
}

}  // namespace qm::app
