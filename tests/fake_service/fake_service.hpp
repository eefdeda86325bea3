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
  std::string body;           // exact bytes
  bool rate_limited = false;  // answered 429 by the fill rate
  std::size_t in_flight = 0;  // service requests being answered when it arrived, itself included
  std::optional<std::string> header(std::string_view name) const;
  std::optional<std::string> query_value(std::string_view name) const;
};

// The service's rate limit as a fill rate: one request per `interval`, every other one answered 429 (with
// "Retry-After" when `retry_after`: `retry_after_value` when set, else the whole seconds until the next
// request would get through).
struct FakeRateLimit {
  std::chrono::milliseconds interval{500};
  bool retry_after = false;
  std::optional<std::chrono::seconds> retry_after_value = std::nullopt;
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
  // From now on every request to the service passes the fill rate first (none: no limit).
  void limit_rate(std::optional<FakeRateLimit> limit);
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
  std::optional<FakeRateLimit> rate_limit_;
  std::chrono::steady_clock::time_point next_allowed_;
  std::size_t in_flight_ = 0;
  std::vector<RecordedRequest> records_;
  std::size_t hold_count_ = 0;
  std::size_t arrived_since_hold_ = 0;
  FakeJobPlan job_plan_;
  std::map<std::string, Job> jobs_;
  std::size_t next_job_ = 1;
};

}  // namespace qm::test
