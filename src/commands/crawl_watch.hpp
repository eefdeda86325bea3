#pragma once

// Following a crawl job of the service to its end: a status request at once and a poll interval after
// each answer until the status is terminal; for a completed crawl, its records written into a result folder
// as they arrive; then the end recorded in the job, once. What happens on the way is told through a
// reporter, one per event family: the watcher's own "crawl-status" and "crawl-complete" (here), the batch
// crawl's "batch-progress" steps (beside the batch).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/records/reports.hpp"
#include "src/dispatch/app_state.hpp"

namespace qm::app {

using api::retry_seconds;

// A job-store write for a crawl the service has accepted, its failure dropped here: the crawl runs at the
// service whatever the store answers, and the crawl's events tell the user how it stands.
template <class T>
void best_effort_store(const api::ApiResult<T>& stored) {
  (void)stored;
}

// How a watched crawl ended, as its job records it and its reporter tells it.
struct CrawlEnd {
  enum class Kind {
    Failed,         // no crawl client, a failed status request or a failed watch: "failed" with the error
    FailureStatus,  // the service ended the crawl with one of the failure statuses
    NotSaved,       // completed, but its records could not all be had or written: "failed" with the error
    Saved,          // completed, its result folder written
  };
  Kind kind = Kind::Failed;
  std::string status;  // "failed", the failure status, or "completed"
  std::optional<std::string> error;
  std::size_t page_count = 0;  // Saved: the records written
  std::string output_dir;      // Saved: the folder's name in output/crawls
};

// What a watched crawl tells on its way, from the watch's own task.
class CrawlReporter {
 public:
  virtual ~CrawlReporter() = default;
  // Before the first status request.
  virtual void waiting() {}
  // After every status answer, the terminal one too.
  virtual void answered(const std::string& /*status*/) {}
  // Each time one of the watch's requests begins to wait for the rate limit, with the status last
  // answered ("" before the first answer).
  virtual void rate_limited(std::chrono::milliseconds wait, const std::string& last_status) = 0;
  // Each time the watch holds on through a passing failure of the service (`failure` in a few words, "HTTP
  // 502"), with the time until the next try and the status last answered.
  virtual void not_answering(const std::string& failure, std::chrono::milliseconds next_try,
                             const std::string& last_status) = 0;
  // Once, at the end.
  virtual void ended(const CrawlEnd& end) = 0;
  // Whether an end before any records (Failed, FailureStatus) is told before the job records it; the end of
  // a completed crawl is recorded first whatever this says.
  virtual bool tells_early_end_first() const { return false; }
};

// A watch of a job in this program, from its start to its end.
class WatchClaim {
 public:
  // The job, when no watch holds it yet.
  static std::optional<WatchClaim> take(const std::string& job_id);
  // The job, held by this watch whether or not another holds it too.
  static WatchClaim share(const std::string& job_id);
  WatchClaim(WatchClaim&& other) noexcept;
  WatchClaim& operator=(WatchClaim&&) = delete;
  WatchClaim(const WatchClaim&) = delete;
  WatchClaim& operator=(const WatchClaim&) = delete;
  ~WatchClaim();

 private:
  explicit WatchClaim(std::string job_id) : job_id_(std::move(job_id)) {}
  std::string job_id_;  // "" once moved from
};

struct WatchedCrawl {
  std::string job_id;
  std::string url;  // the crawl's start URL, which names its result folder
  std::optional<std::string> label;
  std::optional<std::vector<std::string>> formats;  // the page files of its result folder
};

// Follows the job with `crawl` until the service reports a terminal status, holding on through passing
// failures (api::HoldOn); records its end in the job and tells `reporter` along the way. It holds `claim`, or a
// claim of its own.
asio::awaitable<void> watch_crawl(http::ClientPtr client, api::EndpointClient crawl, WatchedCrawl watched,
                                  std::unique_ptr<CrawlReporter> reporter,
                                  std::optional<WatchClaim> claim = std::nullopt);

// The watcher of one job, with a crawl client made now: "crawl-status" after every status answer, while a
// request waits for the rate limit and while the watch holds on through a failure, then one
// "crawl-complete".
asio::awaitable<void> poll_crawl_job(AppHandlePtr app, http::ClientPtr client, std::string job_id, std::string url,
                                     std::optional<std::string> label, std::optional<std::vector<std::string>> formats,
                                     std::optional<WatchClaim> claim = std::nullopt);

// Starts that watcher as a task nobody holds; a failure that escapes it still ends it with one
// "crawl-complete".
void spawn_crawl_watcher(const AppHandlePtr& app, http::ClientPtr client, WatchedCrawl watched,
                         std::optional<WatchClaim> claim = std::nullopt);

// The page formats a job was started with, kept in the job for every save of its crawl: its further key
// "formats", a list of texts; none for a job started without them.
inline constexpr const char* kJobFormatsKey = "formats";
json::FurtherKeys job_formats_keys(const std::optional<std::vector<std::string>>& formats);
std::optional<std::vector<std::string>> stored_formats(const records::Job& job);

// Brings a crawl home once the service has told `status` (from Check Status or Cancel) and the stored job
// has no ending, or holds the "cancelled_by_user" that Cancel stored and the service says "completed": a
// failure status is recorded in the job; for "completed", a watcher of the job is started with the job's
// formats (its records fetched and saved, its progress and "crawl-complete" told as for any watched crawl)
// unless a watch of the job already runs in the program. Nothing for a status that is not terminal.
void take_ending(const AppHandlePtr& app, http::ClientPtr client, const records::Job& job, const std::string& status);

}  // namespace qm::app
