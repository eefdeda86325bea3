#pragma once

// A fake of the rendering service on 127.0.0.1: the real paths under
// "/client/v4/accounts/{account}/browser-rendering/", scripted answers per endpoint, crawl jobs with
// record pages, and a record of every request. Also driven over HTTP through "/__control/..." (see main.cpp).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/server.hpp"
#include "platform/json/tree.hpp"
#include "platform/runtime/runtime.hpp"

namespace qm::test {

// One scripted answer.
struct FakeAnswer {
  std::uint16_t status = 200;
  http::Headers headers;
  std::string body;
  std::chrono::milliseconds delay{0};
  enum class Break {
    None,
    CloseEarly,  // the headers promise more body than is sent, then the connection closes
    Drop,        // the connection closes without an answer
  };
  Break breaks = Break::None;

  static FakeAnswer json_text(std::uint16_t status, std::string body);
  static FakeAnswer json(std::uint16_t status, const json::Value& value);
  static FakeAnswer of_type(std::uint16_t status, std::string content_type, std::string body);
};

struct RecordedRequest {
  std::string endpoint;  // "content" … "pdf", "crawl", "crawl_status", "crawl_cancel", "crawl_check", "" (unknown)
  std::string account;
  std::string job_id;  // decoded, for the crawl_status and crawl_cancel endpoints
  std::string method;
  std::string path;    // not decoded
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> query;
  http::Headers headers;
  std::string body;                          // exact bytes
  bool rate_limited = false;                 // answered 429 by the fill rate
  std::size_t in_flight = 0;                 // service requests being answered when it arrived, itself included
  std::chrono::steady_clock::time_point at;  // when it arrived
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
};

// The service's rate limit: one request per `interval` (a fixed fill rate), a bucket of `burst` requests
// refilled one per interval, or at most `window_count` requests in any `interval` (a window). Every other
// request is answered 429, with "Retry-After" when `retry_after`: `retry_after_value` when set, else when a
// request would get through, as the whole seconds until then (at least 1) or, with `retry_after_date`, as
// an HTTP date rounded up to the second.
struct FakeRateLimit {
  std::chrono::milliseconds interval{500};
  bool retry_after = false;
  std::optional<std::chrono::seconds> retry_after_value = std::nullopt;
  bool retry_after_date = false;
  std::size_t burst = 1;
  std::size_t window_count = 0;
};

// Another client of the same account: a request every `period` from `from` until `until`, which the gate
// lets through whatever came before it (its share of the rate is its own) and counts against ours.
struct FakeOtherClient {
  std::chrono::milliseconds period{1000};
  std::chrono::steady_clock::time_point from;
  std::chrono::steady_clock::time_point until;
};

// The gate every request to the service passes, with its limits over time and the other clients it serves.
class FakeGate {
 public:
  using Clock = std::chrono::steady_clock;
  // From `from` on, `limit` holds (none: no limit). What the gate let through so far still counts.
  void set(Clock::time_point from, std::optional<FakeRateLimit> limit);
  // From now on `limit` holds, as a gate that has let nothing through yet.
  void restart(std::optional<FakeRateLimit> limit);
  void share(FakeOtherClient other);
  bool limited() const;

  struct Verdict {
    bool through = true;
    std::optional<std::string> retry_after;  // the header of a refusal
  };
  Verdict pass(Clock::time_point now);

  // The least time `count` requests take from `start` through this gate as it stands: each sent as soon as
  // the gate lets it through, one after another (when `sequential`, each once the one before it has been
  // answered, `answer` after it went); up to the last answer.
  Clock::duration ideal(Clock::time_point start, std::size_t count, bool sequential, Clock::duration answer) const;

 private:
  const FakeRateLimit* limit_at(Clock::time_point now) const;
  bool admit(Clock::time_point now, bool always = false);
  Clock::duration until_through(const FakeRateLimit& limit, Clock::time_point now) const;
  void serve_others(Clock::time_point now);

  std::vector<std::pair<Clock::time_point, std::optional<FakeRateLimit>>> phases_;
  std::vector<FakeOtherClient> others_;
  std::vector<Clock::time_point> others_next_;
  std::optional<Clock::time_point> last_through_;
  double tokens_ = -1;  // a bucket's, once it has one
  Clock::time_point tokens_at_;
  std::deque<Clock::time_point> through_;  // a window's
};

// How a crawl job created on the fake behaves.
struct FakeJobPlan {
  // Statuses given by successive status requests; the last one stays.
  std::vector<std::string> statuses{"running", "completed"};
  std::size_t record_count = 3;
};

class FakeService {
 public:
  struct Options {
    std::uint16_t port = 0;
    std::string token;  // when set, requests must carry "Bearer <token>"
  };
  FakeService();
  explicit FakeService(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // The service's base address (what QUIVERMANTLE_API_BASE_URL takes).
  std::string base_url() const;
  std::string endpoint_url(std::string_view account, std::string_view endpoint) const;

  // The next `times` requests to `endpoint` get `answer`, in the order scripted.
  void script(const std::string& endpoint, FakeAnswer answer, std::size_t times = 1);
  // Every request to `endpoint` gets `answer` once the queued answers are used up.
  void script_always(const std::string& endpoint, FakeAnswer answer);
  // Requests wait until `count` requests have arrived since this call (0: no holding).
  void hold_until(std::size_t count);
  // From now on every request to the service passes the rate limit first (none: no limit), as a limit
  // that has let nothing through yet; from `from` on, with what the last one let through still counted.
  void limit_rate(std::optional<FakeRateLimit> limit);
  void limit_rate_from(std::chrono::steady_clock::time_point from, std::optional<FakeRateLimit> limit);
  // Another client shares the rate limit.
  void share_rate(FakeOtherClient other);
  // The least time `count` requests would take from now through the rate limit (FakeGate::ideal).
  std::chrono::steady_clock::duration ideal_time(std::size_t count, bool sequential,
                                                 std::chrono::steady_clock::duration answer) const;
  // The next `times` requests to `endpoint` whose target (path and query) holds `target_part` get
  // `answer`, before any scripted answer.
  void fail(const std::string& endpoint, std::string target_part, FakeAnswer answer, std::size_t times);
  // The same for every such request during `span` from now.
  void fail_for(const std::string& endpoint, std::string target_part, FakeAnswer answer,
                std::chrono::milliseconds span);
  // Ends every failing set by fail() and fail_for().
  void stop_failing();
  void set_job_plan(FakeJobPlan plan);
  // Adds a job as if created by a crawl request; returns its id.
  std::string add_job(std::string url, FakeJobPlan plan);
  // A job's status as it stands; a cancellation ends only a job that has not ended.
  std::optional<std::string> job_status(const std::string& job_id) const;
  // Forgets scripts, records, jobs and holds.
  void reset();

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view endpoint) const;
  std::size_t connections_accepted() const;

  // Applies one control command (the JSON forms that "/__control/..." takes); an error text when refused.
  std::optional<std::string> control(std::string_view command, const json::Value& argument);

 private:
  struct Job {
    std::string id;
    std::string url;
    FakeJobPlan plan;
    std::size_t status_index = 0;
    bool cancelled = false;
  };
  // What a status request would answer now, without moving the job on.
  static std::string status_now(const Job& job);
  asio::awaitable<http::ServerResponse> handle(http::ServerRequest request);
  http::ServerResponse answer_default(const RecordedRequest& request);
  http::ServerResponse answer_crawl(const RecordedRequest& request);
  http::ServerResponse answer_control(const http::ServerRequest& request);
  static http::ServerResponse to_response(const FakeAnswer& answer);

  Options options_;
  rt::Runtime runtime_{2};
  std::unique_ptr<http::Server> server_;

  mutable std::mutex mutex_;
  std::map<std::string, std::deque<FakeAnswer>> queued_;
  std::map<std::string, FakeAnswer> sticky_;
  struct Failing {
    std::string endpoint;
    std::string target_part;
    FakeAnswer answer;
    std::size_t left = 0;
    std::optional<std::chrono::steady_clock::time_point> until;  // instead of a count
    bool applies(const RecordedRequest& request, std::chrono::steady_clock::time_point now) const;
  };
  std::vector<Failing> failing_;
  FakeGate gate_;
  std::size_t in_flight_ = 0;
  std::vector<RecordedRequest> records_;
  std::size_t hold_count_ = 0;
  std::size_t arrived_since_hold_ = 0;
  FakeJobPlan job_plan_;
  std::map<std::string, Job> jobs_;
  std::size_t next_job_ = 1;
};

}  // namespace qm::test
