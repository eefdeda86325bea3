/*
 * Serves a fake of the rendering API over local HTTP for tests. handle maps each request path to
 * an endpoint name and records the request. It then picks the answer in a fixed order: the
 * FakeGate rate limit, a failing rule, a queued scripted answer, a sticky one, and otherwise a
 * built-in default for the endpoint. Crawl jobs live in jobs_ and step through a plan of statuses
 * as they are polled. Tests steer the fake by direct calls or by POSTing JSON under /__control/,
 * which control maps onto the same calls; every shared field is guarded by mutex_.
 */
#include "tests/fake_service/fake_service.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <stdexcept>

#include <sodium.h>

#include "platform/base/text.hpp"
#include "platform/desktop/plugins/updater.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::test {

namespace {

// Requests are routed by these fixed parts of the path; anything under kControlPrefix is answered
// before recording and never shows in requests().
constexpr std::string_view kAccountsPrefix = "/client/v4/accounts/";
constexpr std::string_view kRenderingSegment = "/browser-rendering/";
constexpr std::string_view kControlPrefix = "/__control/";

// Each name here is a page endpoint only when POSTed; any other name under the rendering segment
// routes nowhere unless it is crawl.
const std::vector<std::string> kPageEndpoints = {"content", "markdown", "links",      "scrape",
                                                 "json",    "snapshot", "screenshot", "pdf"};

// A 1x1 PNG and a minimal PDF: enough for file writers and type checks.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89"
    "\0\0\0\rIDATx\x9c"
    "c\xf8\x0f\0\x01\x01\x01\0\x18\xdd\x8d\xb0\0\0\0\0IEND\xae"
    "B`\x82",
    67);
// Built with an explicit length, like kPng, because the bytes hold zero characters that would
// otherwise end the string early.
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xff\xd9", 22);
const std::string kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
    "2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";

// Decodes standard padded Base64 with libsodium. The buffer starts at the input's size, which is
// never less than the decoded size, and is trimmed to the written length. Text that is not Base64
// gives nullopt.
std::optional<std::string> unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

http::ServerResponse json_response(std::uint16_t status, const json::Value& value) {
  return http::ServerResponse::text(status, json::dump(value), "application/json");
}

// The API's error envelope: success false, a null result, and exactly one error with the given
// code and message.
http::ServerResponse envelope_error(std::uint16_t status, int code, const std::string& message) {
  return json_response(status, {{"success", false},
                                {"result", nullptr},
                                {"errors", json::Value::array({{{"code", code}, {"message", message}}})},
                                {"messages", json::Value::array()}});
}

json::Value ok_envelope(json::Value result) {
  return {{"success", true},
          {"result", std::move(result)},
          {"errors", json::Value::array()},
          {"messages", json::Value::array()}};
}

// Falls back to about:blank when the payload has no string url, so the defaults still answer such
// a body.
std::string page_url(const json::Value& payload) {
  if (payload.is_object() && payload.contains("url") && payload["url"].is_string())
    return payload["url"].get<std::string>();
  return "about:blank";
}

// The page always links to /a and /b, matching the links and markdown defaults.
std::string page_html(const std::string& url) {
  return "<!DOCTYPE html><html><head><title>Fake page</title></head><body><h1>" + url +
         "</h1><a href=\"/a\">A</a><a href=\"/b\">B</a></body></html>";
}

}  // namespace

using Clock = FakeGate::Clock;

// Drops every phase starting at or after from before appending, so phases_ stays ordered by start
// and a later call replaces the scheduled future. A nullopt limit lifts the limit from that point.
void FakeGate::set(Clock::time_point from, std::optional<FakeRateLimit> limit) {
  std::erase_if(phases_, [&](const auto& phase) { return phase.first >= from; });
  phases_.emplace_back(from, limit);
}

// Forgets the phases, the last admission, the admission times and the token bucket (tokens_ -1
// marks it as never used), then starts the limit now. Clients added by share are kept.
void FakeGate::restart(std::optional<FakeRateLimit> limit) {
  phases_.clear();
  last_through_.reset();
  tokens_ = -1;
  through_.clear();
  set(Clock::now(), limit);
}

// others_next_ runs in step with others_ and holds each other client's next request time, starting
// at its from.
void FakeGate::share(FakeOtherClient other) {
  others_.push_back(other);
  others_next_.push_back(other.from);
}

// True while any phase carries a limit, whether past, current or future. handle skips the gate
// entirely otherwise, so requests are then not counted in through_.
bool FakeGate::limited() const {
  return std::any_of(phases_.begin(), phases_.end(), [](const auto& phase) { return phase.second.has_value(); });
}

// The last phase starting at or before now decides, and a nullopt phase clears the limit. This
// relies on phases_ being ordered by start. Example: phases at 0 s with a limit and at 5 s without
// one give no limit at 6 s.
const FakeRateLimit* FakeGate::limit_at(Clock::time_point now) const {
  const FakeRateLimit* limit = nullptr;
  for (const auto& [from, phase] : phases_) {
    if (from <= now) limit = phase ? &*phase : nullptr;
  }
  return limit;
}

// Three modes, tried in this order: a sliding window of window_count admissions per interval, a
// bucket of burst tokens refilled one per interval, or a minimum gap of interval after the last
// admission. Window example: count 3, interval 1 s, admissions at 0, 0.2 and 0.5 s; at 0.7 s the
// third-newest is 0 s, so the wait is 0 + 1 - 0.7 = 0.3 s.
Clock::duration FakeGate::until_through(const FakeRateLimit& limit, Clock::time_point now) const {
  if (limit.window_count > 0) {
    if (through_.size() < limit.window_count) return Clock::duration::zero();
    return std::max(Clock::duration::zero(), through_[through_.size() - limit.window_count] + limit.interval - now);
  }
  if (limit.burst > 1) {
    // A negative tokens_ means no admission has happened yet, so the bucket counts as full.
    if (tokens_ < 0) return Clock::duration::zero();
    const double elapsed = std::chrono::duration<double>(now - tokens_at_).count();
    const double interval = std::chrono::duration<double>(limit.interval).count();
    // Example: burst 4, interval 0.5 s, tokens_ 0.2 set at 1.0 s. At 1.2 s there are 0.2 + 0.4 =
    // 0.6 tokens, so the wait is 0.4 × 0.5 = 0.2 s.
    const double tokens = std::min(static_cast<double>(limit.burst), tokens_ + elapsed / interval);
    if (tokens >= 1) return Clock::duration::zero();
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>((1 - tokens) * interval));
  }
  if (!last_through_) return Clock::duration::zero();
  return std::max(Clock::duration::zero(), *last_through_ + limit.interval - now);
}

// Records one admission at now. With always set, the limit is not checked, which serve_others
// needs because the other clients' requests are counted whatever the limit says.
bool FakeGate::admit(Clock::time_point now, bool always) {
  const FakeRateLimit* limit = limit_at(now);
  if (!always && limit && until_through(*limit, now) > Clock::duration::zero()) return false;
  if (limit && limit->burst > 1) {
    const double full = static_cast<double>(limit->burst);
    const double elapsed = tokens_ < 0 ? 0 : std::chrono::duration<double>(now - tokens_at_).count();
    const double interval = std::chrono::duration<double>(limit->interval).count();
    // An unused bucket starts full; otherwise it refills by elapsed/interval, is capped at burst,
    // and then one token is spent.
    tokens_ = std::min(full, (tokens_ < 0 ? full : tokens_) + elapsed / interval) - 1;
    tokens_at_ = now;
  }
  last_through_ = now;
  through_.push_back(now);
  while (through_.size() > 1024) through_.pop_front();
  return true;
}

// Replays each other client's requests, one per period from its from and before its until, up to
// now. Their use of the shared limit is therefore counted before the current request is judged.
void FakeGate::serve_others(Clock::time_point now) {
  for (std::size_t i = 0; i < others_.size(); ++i) {
    while (others_next_[i] <= now && others_next_[i] < others_[i].until) {
      admit(others_next_[i], true);
      others_next_[i] += others_[i].period;
    }
  }
}

// Judges one real request. A zero wait admits it; otherwise it is refused without counting as an
// admission, and retry_after is set from the limit in this order: a fixed number of seconds, an
// HTTP date at now plus the wait rounded up to whole seconds, or the wait in whole seconds. With
// none of these, no header is given.
FakeGate::Verdict FakeGate::pass(Clock::time_point now) {
  serve_others(now);
  Verdict verdict;
  const FakeRateLimit* limit = limit_at(now);
  const Clock::duration wait = limit ? until_through(*limit, now) : Clock::duration::zero();
  if (wait == Clock::duration::zero()) {
    admit(now);
    return verdict;
  }
  verdict.through = false;
  if (limit->retry_after_value) {
    verdict.retry_after = std::to_string(limit->retry_after_value->count());
  } else if (limit->retry_after_date) {
    const auto when = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now() + wait);
    const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::time_point(when));
    std::tm parts{};
    ::gmtime_r(&at, &parts);
    std::array<char, 64> text{};
    std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &parts);
    verdict.retry_after = text.data();
  } else if (limit->retry_after) {
    // Rounded up, with 1 as the least. Example: a wait of 1.2 s gives "2", and one of 0.3 s gives
    // "1".
    verdict.retry_after = std::to_string(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(wait).count()));
  }
  return verdict;
}

// Estimates the best time for count requests on a copy of the gate, so the real one is untouched.
// Each request is tried every millisecond until admitted, giving up an hour after its try began,
// and it lasts answer. Example: 100 ms gap, three sequential requests, 50 ms answers. They are
// admitted at 0, 100 and 200 ms, and the last ends at 250 ms.
Clock::duration FakeGate::ideal(Clock::time_point start, std::size_t count, bool sequential,
                                Clock::duration answer) const {
  using namespace std::chrono_literals;
  FakeGate gate = *this;
  Clock::time_point at = start;
  Clock::time_point last = start;
  for (std::size_t i = 0; i < count; ++i) {
    const Clock::time_point give_up = at + 1h;
    while (true) {
      gate.serve_others(at);
      if (gate.admit(at) || at > give_up) break;
      at += 1ms;
    }
    last = at + answer;
    // Sequential requests start when the previous one ends; otherwise the next one is tried from
    // the previous admission time.
    if (sequential) at = last;
  }
  return last - start;
}

FakeAnswer FakeAnswer::json_text(std::uint16_t status, std::string body) {
  return of_type(status, "application/json", std::move(body));
}

FakeAnswer FakeAnswer::json(std::uint16_t status, const json::Value& value) {
  return json_text(status, json::dump(value));
}

// The content type becomes the first header, ahead of any added afterwards.
FakeAnswer FakeAnswer::of_type(std::uint16_t status, std::string content_type, std::string body) {
  FakeAnswer answer;
  answer.status = status;
  answer.headers.emplace_back("Content-Type", std::move(content_type));
  answer.body = std::move(body);
  return answer;
}

// Names match without regard to case, and the first matching header wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return std::nullopt;
}

// Unlike header, query names match exactly; the first match wins.
std::optional<std::string> RecordedRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

FakeService::FakeService() : FakeService(Options{}) {}

FakeService::FakeService(Options options) : options_(std::move(options)) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
  http::ServerOptions server_options;
  server_options.port = options_.port;
  auto server = http::Server::start(
      runtime_.executor(), [this](http::ServerRequest request) { return handle(std::move(request)); }, server_options);
  if (!server) throw std::runtime_error("fake service: " + server.error());
  server_ = std::move(*server);
}

// The server goes first, then the runtime whose executor it was started on.
FakeService::~FakeService() {
  server_.reset();
  runtime_.shutdown();
}

std::string FakeService::base_url() const { return server_->base_url(); }

std::string FakeService::endpoint_url(std::string_view account, std::string_view endpoint) const {
  return base_url() + std::string(kAccountsPrefix) + std::string(account) + std::string(kRenderingSegment) +
         std::string(endpoint);
}

// Queues times copies for the endpoint. Each request to it takes the oldest copy, and the queue is
// consulted before any sticky answer.
void FakeService::script(const std::string& endpoint, FakeAnswer answer, std::size_t times) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < times; ++i) queued_[endpoint].push_back(answer);
}

// Answers every request to the endpoint once its queue is empty, until reset or replaced.
void FakeService::script_always(const std::string& endpoint, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  sticky_[endpoint] = std::move(answer);
}

// Requests arriving after this call wait in handle until count of them have arrived. A later call
// with another count frees those waiting on the old one, and a count of zero holds nothing.
void FakeService::hold_until(std::size_t count) {
  std::lock_guard lock(mutex_);
  hold_count_ = count;
  arrived_since_hold_ = 0;
}

void FakeService::limit_rate(std::optional<FakeRateLimit> limit) {
  std::lock_guard lock(mutex_);
  gate_.restart(limit);
}

void FakeService::limit_rate_from(std::chrono::steady_clock::time_point from, std::optional<FakeRateLimit> limit) {
  std::lock_guard lock(mutex_);
  gate_.set(from, limit);
}

void FakeService::share_rate(FakeOtherClient other) {
  std::lock_guard lock(mutex_);
  gate_.share(other);
}

// The estimate starts from now and sees the live gate, including its current history and other
// clients.
std::chrono::steady_clock::duration FakeService::ideal_time(std::size_t count, bool sequential,
                                                            std::chrono::steady_clock::duration answer) const {
  std::lock_guard lock(mutex_);
  return gate_.ideal(std::chrono::steady_clock::now(), count, sequential, answer);
}

// Failing rules are checked before queued and sticky answers. The first one that applies answers
// the request, and a counted rule loses one use each time.
void FakeService::fail(const std::string& endpoint, std::string target_part, FakeAnswer answer, std::size_t times) {
  std::lock_guard lock(mutex_);
  failing_.push_back(Failing{endpoint, std::move(target_part), std::move(answer), times, std::nullopt});
}

// A timed rule applies until now plus span however often it answers; its count is left at 0 and is
// not used.
void FakeService::fail_for(const std::string& endpoint, std::string target_part, FakeAnswer answer,
                           std::chrono::milliseconds span) {
  std::lock_guard lock(mutex_);
  Failing failing{endpoint, std::move(target_part), std::move(answer), 0, std::chrono::steady_clock::now() + span};
  failing_.push_back(std::move(failing));
}

void FakeService::stop_failing() {
  std::lock_guard lock(mutex_);
  failing_.clear();
}

// target_part is matched as a substring of the request target, so an empty part matches every
// request to the endpoint.
bool FakeService::Failing::applies(const RecordedRequest& request, std::chrono::steady_clock::time_point now) const {
  const bool on = until ? now < *until : left > 0;
  return on && endpoint == request.endpoint && request.target.find(target_part) != std::string::npos;
}

void FakeService::set_job_plan(FakeJobPlan plan) {
  std::lock_guard lock(mutex_);
  job_plan_ = std::move(plan);
}

// Shares next_job_ with crawl requests, so ids from both stay distinct.
std::string FakeService::add_job(std::string url, FakeJobPlan plan) {
  std::lock_guard lock(mutex_);
  std::string id = "fake-job-" + std::to_string(next_job_++);
  jobs_[id] = Job{id, std::move(url), std::move(plan)};
  return id;
}

std::optional<std::string> FakeService::job_status(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(job_id);
  if (found == jobs_.end()) return std::nullopt;
  return status_now(found->second);
}

// Cancelled wins, and an empty plan reads as completed. Otherwise the status at status_index is
// used, held at the last one: statuses [queued, running, completed] at index 5 give completed.
std::string FakeService::status_now(const Job& job) {
  if (job.cancelled) return "cancelled_by_user";
  if (job.plan.statuses.empty()) return "completed";
  return job.plan.statuses[std::min(job.status_index, job.plan.statuses.size() - 1)];
}

// in_flight_ and next_job_ survive, so requests still being answered are counted correctly and job
// ids are never reused.
void FakeService::reset() {
  std::lock_guard lock(mutex_);
  queued_.clear();
  sticky_.clear();
  failing_.clear();
  gate_ = FakeGate{};
  records_.clear();
  hold_count_ = 0;
  arrived_since_hold_ = 0;
  job_plan_ = FakeJobPlan{};
  jobs_.clear();
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view endpoint) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : records_)
    if (r.endpoint == endpoint) out.push_back(r);
  return out;
}

std::size_t FakeService::connections_accepted() const { return server_->connections_accepted(); }

// Drop and CloseEarly both fill raw, and Drop leaves it empty. CloseEarly writes the head by hand
// with a Content-Length 100 bytes past the body, so the client sees the connection end before the
// body it was promised is complete.
http::ServerResponse FakeService::to_response(const FakeAnswer& answer) {
  http::ServerResponse response;
  response.status = answer.status;
  response.headers = answer.headers;
  response.body = answer.body;
  if (answer.breaks == FakeAnswer::Break::Drop) {
    response.raw = "";
  } else if (answer.breaks == FakeAnswer::Break::CloseEarly) {
    std::string raw = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
    for (const auto& [name, value] : answer.headers) raw += name + ": " + value + "\r\n";
    raw += "Content-Length: " + std::to_string(answer.body.size() + 100) + "\r\n\r\n" + answer.body;
    response.raw = std::move(raw);
  }
  return response;
}

// Control paths are answered before recording and bypass the gate, scripting, holds and the token
// check.
asio::awaitable<http::ServerResponse> FakeService::handle(http::ServerRequest request) {
  if (request.path.starts_with(kControlPrefix)) co_return answer_control(request);

  RecordedRequest record;
  record.at = std::chrono::steady_clock::now();
  record.method = request.method;
  record.path = request.path;
  record.target = request.target;
  record.query = request.query;
  record.headers = request.headers;
  record.body = request.body;

  // "/client/v4/accounts/{account}/browser-rendering/{endpoint}[/{job id}]"
  std::string_view path = request.path;
  // Example: GET .../browser-rendering/crawl/job%201 gives endpoint crawl_status with a
  // percent-decoded job id. A path that fits no pattern keeps an empty endpoint; it is still
  // recorded and the gate still judges it.
  if (path.starts_with(kAccountsPrefix)) {
    std::string_view rest = path.substr(kAccountsPrefix.size());
    auto slash = rest.find('/');
    if (slash != std::string_view::npos && rest.substr(slash).starts_with(kRenderingSegment)) {
      record.account = text::percent_decode(rest.substr(0, slash));
      std::string_view tail = rest.substr(slash + kRenderingSegment.size());
      auto job_slash = tail.find('/');
      std::string name(tail.substr(0, job_slash));
      bool is_page = std::find(kPageEndpoints.begin(), kPageEndpoints.end(), name) != kPageEndpoints.end();
      if (job_slash == std::string_view::npos) {
        if (is_page && request.method == "POST")
          record.endpoint = name;
        else if (name == "crawl" && request.method == "POST")
          record.endpoint = "crawl";
        else if (name == "crawl" && request.method == "GET")
          record.endpoint = "crawl_check";
      } else if (name == "crawl") {
        std::string_view job = tail.substr(job_slash + 1);
        // An empty job id, or one holding a further slash, routes nowhere.
        if (!job.empty() && job.find('/') == std::string_view::npos) {
          record.job_id = text::percent_decode(job);
          if (request.method == "GET")
            record.endpoint = "crawl_status";
          else if (request.method == "DELETE")
            record.endpoint = "crawl_cancel";
        }
      }
    }
  }

  // Counted from arrival to answer.
  struct InFlight {
    FakeService& service;
    // Runs when the coroutine ends by any path, including after a hold or a delay, so in_flight_
    // always falls back.
    ~InFlight() {
      std::lock_guard lock(service.mutex_);
      --service.in_flight_;
    }
  };
  std::optional<FakeAnswer> scripted;
  std::size_t hold = 0;
  {
    std::lock_guard lock(mutex_);
    // Counts this request among those not yet answered, itself included.
    record.in_flight = ++in_flight_;
    if (gate_.limited()) {
      FakeGate::Verdict verdict = gate_.pass(std::chrono::steady_clock::now());
      if (!verdict.through) {
        record.rate_limited = true;
        // A limited request gets a 429 in the API's envelope and uses up no failing rule or queued
        // answer.
        scripted = FakeAnswer::json(429, {{"success", false},
                                          {"result", nullptr},
                                          {"errors", json::Value::array({{{"code", 971},
                                                                          {"message",
                                                                           "Please wait and consider throttling "
                                                                           "your request speed"}}})},
                                          {"messages", json::Value::array()}});
        if (verdict.retry_after) scripted->headers.emplace_back("Retry-After", *verdict.retry_after);
      }
    }
    // Every request that is not a control request is recorded, including limited ones.
    records_.push_back(record);
    if (hold_count_ > 0) {
      ++arrived_since_hold_;
      // hold is copied under the lock so that the wait below can tell whether hold_until was
      // called again.
      hold = hold_count_;
    }
    const auto now = std::chrono::steady_clock::now();
    auto failing =
        std::find_if(failing_.begin(), failing_.end(), [&](const Failing& f) { return f.applies(record, now); });
    if (scripted) {
      // Limited: nothing else is used up.
    } else if (failing != failing_.end()) {
      scripted = failing->answer;
      // Only counted rules lose a use; timed ones run out by time.
      if (!failing->until) --failing->left;
    } else if (auto q = queued_.find(record.endpoint); q != queued_.end() && !q->second.empty()) {
      scripted = std::move(q->second.front());
      q->second.pop_front();
    } else if (auto s = sticky_.find(record.endpoint); s != sticky_.end()) {
      scripted = s->second;
    }
  }
  const InFlight in_flight{*this};
  // Held until enough requests are in (the wait ends with the server).
  while (hold > 0) {
    {
      std::lock_guard lock(mutex_);
      // The wait ends once enough requests have arrived, or once the hold has been replaced by
      // another count.
      if (hold_count_ != hold || arrived_since_hold_ >= hold) break;
    }
    co_await rt::sleep_for(std::chrono::milliseconds(2));
  }
  if (scripted) {
    if (scripted->delay.count() > 0) co_await rt::sleep_for(scripted->delay);
    co_return to_response(*scripted);
  }
  // Scripted answers skip the route and token checks; only default answers require a known
  // endpoint.
  if (record.endpoint.empty())
    co_return envelope_error(404, 7000, "No route for that URI: " + request.method + " " + request.path);
  // With a token set, a missing Authorization header or any value other than Bearer plus the token
  // gets a 401.
  if (!options_.token.empty() && record.header("Authorization") != "Bearer " + options_.token)
    co_return envelope_error(401, 10000, "Authentication error");
  co_return answer_default(record);
}

// Crawl endpoints go to answer_crawl; page endpoints need a JSON object body and answer with
// content built from its url.
http::ServerResponse FakeService::answer_default(const RecordedRequest& request) {
  const std::string& endpoint = request.endpoint;
  if (endpoint.starts_with("crawl")) return answer_crawl(request);

  auto payload = json::parse(request.body);
  if (!payload || !payload->is_object())
    return envelope_error(400, 1001,
                          "Invalid request body: " + (payload ? std::string("not an object") : payload.error()));
  const std::string url = page_url(*payload);
  const std::string html = page_html(url);

  if (endpoint == "screenshot") {
    // Only an explicit screenshotOptions type of jpeg gives a JPEG; anything else gives a PNG.
    bool jpeg = payload->contains("screenshotOptions") && (*payload)["screenshotOptions"].is_object() &&
                (*payload)["screenshotOptions"].value("type", "") == "jpeg";
    return http::ServerResponse::text(200, jpeg ? kJpeg : kPng, jpeg ? "image/jpeg" : "image/png");
  }
  if (endpoint == "pdf") return http::ServerResponse::text(200, kPdf, "application/pdf");

  json::Value result;
  json::Value answer = {{"success", true}, {"errors", json::Value::array()}};
  if (endpoint == "content") {
    result = html;
    answer["meta"] = {{"status", 200}, {"title", "Fake page"}};
  } else if (endpoint == "markdown") {
    result = "# " + url + "\n\n[A](/a) [B](/b)\n";
    answer["meta"] = {{"status", 200}, {"title", "Fake page"}};
  } else if (endpoint == "links") {
    result = json::Value::array({url + "/a", url + "/b"});
  } else if (endpoint == "scrape") {
    result = json::Value::array();
    if (payload->contains("elements") && (*payload)["elements"].is_array()) {
      for (const auto& element : (*payload)["elements"]) {
        std::string selector = element.is_object() ? element.value("selector", "") : "";
        result.push_back(
            {{"selector", selector},
             {"results",
              json::Value::array({{{"text", "Text of " + selector},
                                   {"html", "<b>" + selector + "</b>"},
                                   {"attributes", json::Value::array({{{"name", "class"}, {"value", "fake"}}})},
                                   {"height", 20.5},
                                   {"width", 100},
                                   {"top", 0},
                                   {"left", 8}}})}});
      }
    }
  } else if (endpoint == "json") {
    result = {{"title", "Fake page"}, {"url", url}};
  } else if (endpoint == "snapshot") {
    // The snapshot screenshot is kPng in Base64, encoded with the updater's helper.
    result = {{"screenshot", desktop::updater::encode_base64(kPng)}, {"content", html}};
  }
  answer["result"] = std::move(result);
  return json_response(200, answer);
}

// crawl_check always answers an empty list. crawl starts a job with a copy of the job_plan_
// current at that moment, so later set_job_plan calls do not change it.
http::ServerResponse FakeService::answer_crawl(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  if (request.endpoint == "crawl_check") return json_response(200, ok_envelope(json::Value::array()));
  if (request.endpoint == "crawl") {
    auto payload = json::parse(request.body);
    if (!payload || !payload->is_object() || !(*payload).contains("url"))
      return envelope_error(400, 1001, "Invalid crawl request");
    std::string id = "fake-job-" + std::to_string(next_job_++);
    jobs_[id] = Job{id, page_url(*payload), job_plan_};
    return json_response(200, ok_envelope(id));
  }
  auto found = jobs_.find(request.job_id);
  if (found == jobs_.end()) return envelope_error(404, 1002, "Crawl job not found");
  Job& job = found->second;
  if (request.endpoint == "crawl_cancel") {
    // Only a job whose status is not terminal is marked cancelled; the answer shows the status
    // after that.
    if (!records::TERMINAL_STATUSES.contains(status_now(job))) job.cancelled = true;
    return json_response(200, ok_envelope({{"id", job.id}, {"status", status_now(job)}}));
  }

  // Status: each plain status request moves the job one step on; record pages do not.
  std::string status = status_now(job);
  auto limit_text = request.query_value("limit");
  // The status is read before the step, so the first plain poll reports the plan's first status. A
  // request carrying limit reads records without moving the job.
  if (!limit_text && job.status_index + 1 < job.plan.statuses.size()) ++job.status_index;

  std::size_t limit = 100;
  if (limit_text) {
    try {
      limit = std::stoul(*limit_text);
    } catch (...) {
      return envelope_error(400, 1003, "Invalid limit");
    }
  }
  std::size_t start = 0;
  if (auto cursor = request.query_value("cursor")) {
    try {
      start = std::stoul(*cursor);
    } catch (...) {
      return envelope_error(400, 1004, "Invalid cursor");
    }
  }
  json::Value records = json::Value::array();
  // Records exist only once the job reads completed; before that, total and finished are 0.
  const std::size_t total = status == "completed" ? job.plan.record_count : 0;
  // Example: record_count 250 and limit 100. Cursor 100 gives pages 101 to 200 with the next
  // cursor "200"; cursor 200 gives pages 201 to 250 and no cursor.
  for (std::size_t i = start; i < total && i < start + limit; ++i) {
    std::string url = job.url + "/page-" + std::to_string(i + 1);
    records.push_back({{"url", url},
                       {"status", "completed"},
                       {"html", page_html(url)},
                       {"markdown", "# " + url + "\n"},
                       {"metadata", {{"status", 200}, {"title", "Page " + std::to_string(i + 1)}}}});
  }
  json::Value result = {{"id", job.id},   {"status", status},  {"browserSecondsUsed", 1.5},
                        {"total", total}, {"finished", total}, {"records", records}};
  if (start + limit < total) result["cursor"] = std::to_string(start + limit);
  return json_response(200, ok_envelope(result));
}

// Returns the text of the problem, or nullopt on success. A JSON value of the wrong type throws,
// and the catch below reports it as a bad argument.
std::optional<std::string> FakeService::control(std::string_view command, const json::Value& argument) {
  try {
    if (command == "reset") {
      reset();
      return std::nullopt;
    }
    if (command == "hold") {
      hold_until(argument.value("count", std::size_t{0}));
      return std::nullopt;
    }
    if (command == "job_plan") {
      FakeJobPlan plan;
      if (argument.contains("statuses")) plan.statuses = argument["statuses"].get<std::vector<std::string>>();
      plan.record_count = argument.value("record_count", plan.record_count);
      set_job_plan(std::move(plan));
      return std::nullopt;
    }
    if (command == "rate_limit") {
      if (!argument.contains("interval_ms")) {
        limit_rate(std::nullopt);
      } else {
        // Without interval_ms the limit is lifted. retry_after_seconds turns retry_after on and
        // fixes its value.
        FakeRateLimit limit{std::chrono::milliseconds(argument["interval_ms"].get<std::int64_t>()),
                            argument.value("retry_after", false), std::nullopt};
        if (argument.contains("retry_after_seconds")) {
          limit.retry_after = true;
          limit.retry_after_value = std::chrono::seconds(argument["retry_after_seconds"].get<std::int64_t>());
        }
        limit_rate(limit);
      }
      return std::nullopt;
    }
    if (command == "script" || command == "fail") {
      FakeAnswer answer;
      answer.status = argument.value("status", std::uint16_t{200});
      if (argument.contains("headers")) {
        for (const auto& [name, value] : argument["headers"].items())
          answer.headers.emplace_back(name, value.get<std::string>());
      }
      if (argument.contains("json")) {
        answer.body = json::dump(argument["json"]);
        // A JSON body gets its Content-Type only when the argument gives no headers of its own.
        if (!argument.contains("headers")) answer.headers.emplace_back("Content-Type", "application/json");
      } else if (argument.contains("body_base64")) {
        auto bytes = unbase64(argument["body_base64"].get<std::string>());
        if (!bytes) return "body_base64 is not Base64";
        answer.body = std::move(*bytes);
      } else {
        answer.body = argument.value("body", "");
      }
      answer.delay = std::chrono::milliseconds(argument.value("delay_ms", 0));
      std::string breaks = argument.value("break", "none");
      if (breaks == "close_early")
        answer.breaks = FakeAnswer::Break::CloseEarly;
      else if (breaks == "drop")
        answer.breaks = FakeAnswer::Break::Drop;
      else if (breaks != "none")
        return "break is none, close_early or drop";
      std::string endpoint = argument.value("endpoint", "");
      if (endpoint.empty()) return "endpoint is missing";
      const auto times = argument.value("times", std::size_t{1});
      // fail with for_ms sets a timed rule and ignores times; script with always sets a sticky
      // answer and likewise ignores times.
      if (command == "fail" && argument.contains("for_ms"))
        fail_for(endpoint, argument.value("target_part", ""), std::move(answer),
                 std::chrono::milliseconds(argument["for_ms"].get<std::int64_t>()));
      else if (command == "fail")
        fail(endpoint, argument.value("target_part", ""), std::move(answer), times);
      else if (argument.value("always", false))
        script_always(endpoint, std::move(answer));
      else
        script(endpoint, std::move(answer), times);
      return std::nullopt;
    }
    return "unknown control command: " + std::string(command);
  } catch (const std::exception& e) {
    return std::string("bad control argument: ") + e.what();
  }
}

// GET requests lists the recorded requests, each body both as text and in Base64. Every other
// command must be POSTed, and an empty body counts as an empty object.
http::ServerResponse FakeService::answer_control(const http::ServerRequest& request) {
  std::string command = request.path.substr(kControlPrefix.size());
  if (command == "requests" && request.method == "GET") {
    json::Value list = json::Value::array();
    for (const auto& r : requests()) {
      json::Value headers = json::Value::array();
      for (const auto& [name, value] : r.headers) headers.push_back({name, value});
      list.push_back({{"endpoint", r.endpoint},
                      {"account", r.account},
                      {"job_id", r.job_id},
                      {"method", r.method},
                      {"path", r.path},
                      {"target", r.target},
                      {"headers", headers},
                      {"body", r.body},
                      {"body_base64", desktop::updater::encode_base64(r.body)},
                      {"rate_limited", r.rate_limited}});
    }
    return json_response(200, list);
  }
  if (request.method != "POST") return http::ServerResponse::text(405, "POST a JSON argument\n");
  json::Value argument = json::Value::object();
  if (!request.body.empty()) {
    auto parsed = json::parse(request.body);
    if (!parsed) return http::ServerResponse::text(400, parsed.error() + "\n");
    argument = std::move(*parsed);
  }
  if (!argument.is_object()) return http::ServerResponse::text(400, "the argument is a JSON object\n");
  if (auto problem = control(command, argument)) return http::ServerResponse::text(400, *problem + "\n");
  return json_response(200, {{"ok", true}});
}

}  // namespace qm::test
