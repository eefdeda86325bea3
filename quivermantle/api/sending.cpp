#include "quivermantle/api/sending.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "platform/env/env.hpp"
#include "platform/runtime/runtime.hpp"

namespace qm::api {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using Outcome = Expected<http::Response, http::Error>;
using namespace std::chrono_literals;

constexpr milliseconds kBackoff[] = {2s, 4s, 8s, 16s, 30s};  // the last one repeats
constexpr milliseconds kMinRetryAfter = 1s;  // "0" or a date gone by must not send the request again at once
constexpr milliseconds kMaxRetryAfter = 60s;
constexpr milliseconds kPassingRetryDelays[] = {1s, 2s, 4s};
constexpr std::uint64_t kMaxDeltaSeconds = std::uint64_t{24} * 60 * 60;

milliseconds scaled(milliseconds wait, double scale) {
  return std::chrono::ceil<milliseconds>(
      std::chrono::duration<double, std::milli>(static_cast<double>(wait.count()) * scale));
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The scheme and authority of a URL: the requests to one service share its gate.
std::string service_address(std::string_view url) {
  const auto scheme = url.find("://");
  const auto end = url.find_first_of("/?#", scheme == std::string_view::npos ? 0 : scheme + 3);
  return std::string(url.substr(0, end));
}

using Wakeup = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
using Waiters = std::vector<std::shared_ptr<Wakeup>>;

void wake(const Waiters& waiters) {
  for (const auto& waiter : waiters) waiter->try_send(asio::error_code(), true);
}

class Gate {
 public:
  // Waits until the request may go out: at once while the gate is open; else in the order of `ticket`
  // (given on the first wait and kept, so that a request sent again keeps its place), one at a time once
  // the gate's time is up. True for the one request let through while the service is limiting.
  asio::awaitable<bool> enter(std::uint64_t& ticket, const RateLimitObserver& on_wait);
  // A 429 answer: the gate closes for its "Retry-After", else for the next back-off. Yields the wait
  // charged to the request, before scaling.
  milliseconds rate_limited(bool let_through, std::optional<milliseconds> retry_after, double scale);
  // Any other end of a try. An answer to the request let through opens the gate.
  void done(bool let_through, bool answered);

 private:
  std::mutex mutex_;
  bool limited_ = false;
  Clock::time_point closed_until_;
  bool let_through_ = false;  // the one request passed while limited is out
  std::size_t backoff_step_ = 0;
  std::uint64_t next_ticket_ = 1;
  std::set<std::uint64_t> queue_;  // the tickets of the requests waiting, oldest first
  Waiters waiters_;                // woken at every change
};

asio::awaitable<bool> Gate::enter(std::uint64_t& ticket, const RateLimitObserver& on_wait) {
  // However the wait ends, the request leaves the queue and the others look again.
  struct Leave {
    Gate& gate;
    std::uint64_t ticket = 0;
    ~Leave() {
      if (ticket == 0) return;
      Waiters waiters;
      {
        std::lock_guard lock(gate.mutex_);
        gate.queue_.erase(ticket);
        waiters = std::exchange(gate.waiters_, {});
      }
      wake(waiters);
    }
  } leave{*this};
  const auto executor = co_await asio::this_coro::executor;
  Clock::time_point told;
  while (true) {
    bool pass = false;
    bool let_through = false;
    std::optional<Clock::duration> report;
    std::optional<Clock::duration> sleep;
    std::shared_ptr<Wakeup> wakeup;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      if (!limited_) {
        pass = true;
      } else {
        if (ticket == 0) ticket = next_ticket_++;
        queue_.insert(ticket);
        leave.ticket = ticket;
        const bool first = *queue_.begin() == ticket;
        if (first && !let_through_ && now >= closed_until_) {
          pass = let_through = let_through_ = true;
        } else {
          if (closed_until_ > now && closed_until_ != told) report = closed_until_ - now;
          told = closed_until_;
          if (first && !let_through_) {
            sleep = closed_until_ - now;
          } else {
            wakeup = std::make_shared<Wakeup>(executor, 1);
            waiters_.push_back(wakeup);
          }
        }
      }
    }
    if (pass) co_return let_through;
    if (report && on_wait) {
      try {
        on_wait(std::chrono::ceil<milliseconds>(*report));
      } catch (...) {
        // Telling is no part of the request.
      }
    }
    if (sleep) {
      co_await rt::sleep_for(std::chrono::ceil<milliseconds>(*sleep));
    } else {
      co_await wakeup->async_receive(asio::use_awaitable);
    }
  }
}

milliseconds Gate::rate_limited(bool let_through, std::optional<milliseconds> retry_after, double scale) {
  milliseconds own;
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    // A request sent before another's 429 closed the gate adds nothing to the back-off.
    const bool closed = limited_ && !let_through && closed_until_ > now;
    if (retry_after) {
      own = std::clamp(*retry_after, kMinRetryAfter, kMaxRetryAfter);
    } else if (closed) {
      own = kBackoff[std::min(backoff_step_ == 0 ? 0 : backoff_step_ - 1, std::size(kBackoff) - 1)];
    } else {
      own = kBackoff[std::min(backoff_step_++, std::size(kBackoff) - 1)];
    }
    if (retry_after || !closed) closed_until_ = std::max(closed_until_, now + scaled(own, scale));
    limited_ = true;
    if (let_through) let_through_ = false;
    waiters = std::exchange(waiters_, {});
  }
  wake(waiters);
  return own;
}

void Gate::done(bool let_through, bool answered) {
  if (!let_through) return;
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    let_through_ = false;
    if (answered) {
      limited_ = false;
      backoff_step_ = 0;
    }
    waiters = std::exchange(waiters_, {});
  }
  wake(waiters);
}

Gate& gate_of(const std::string& url) {
  // Never destroyed: a task still running at exit must not find its gate gone.
  static auto* mutex = new std::mutex;
  static auto* gates = new std::map<std::string, std::unique_ptr<Gate>>;
  std::lock_guard lock(*mutex);
  auto& gate = (*gates)[service_address(url)];
  if (!gate) gate = std::make_unique<Gate>();
  return *gate;
}

bool worth_another_try(const Outcome& outcome, const Patience& patience) {
  if (outcome) {
    const auto status = outcome->status;
    return patience.retry_passing_failures && (status == 500 || status == 502 || status == 503 || status == 504);
  }
  const http::Error& error = outcome.error();
  return error.passing && (!error.request_sent || patience.retry_passing_failures);
}

template <class Number>
std::optional<Number> number_in(std::string_view text) {
  Number value{};
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (problem != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

WaitSettings wait_settings() {
  WaitSettings settings;
  if (auto text = env::get("QUIVERMANTLE_WAIT_SCALE")) {
    if (auto scale = number_in<double>(*text); scale && std::isfinite(*scale) && *scale >= 0)
      settings.time_scale = *scale;
  }
  if (auto text = env::get("QUIVERMANTLE_RATE_LIMIT_SECONDS")) {
    if (auto seconds = number_in<std::uint32_t>(*text)) settings.rate_limit_budget = std::chrono::seconds(*seconds);
  }
  return settings;
}

std::optional<milliseconds> retry_after_delay(std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const auto seconds = number_in<std::uint64_t>(value).value_or(kMaxDeltaSeconds);
    return std::chrono::seconds(std::min(seconds, kMaxDeltaSeconds));
  }
  // IMF-fixdate, then the two obsolete forms HTTP still accepts.
  const std::string text(value);
  for (const char* format : {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm parts{};
    const char* end = ::strptime(text.c_str(), format, &parts);
    if (end == nullptr || *end != '\0') continue;
    const std::time_t at = ::timegm(&parts);
    if (at == static_cast<std::time_t>(-1)) continue;
    const auto when = std::chrono::system_clock::from_time_t(at);
    return when > now ? std::chrono::ceil<milliseconds>(when - now) : milliseconds(0);
  }
  return std::nullopt;
}

asio::awaitable<Outcome> send_patiently(std::string url, Attempt attempt, Patience patience) {
  const WaitSettings settings = wait_settings();
  Gate& gate = gate_of(url);
  std::uint64_t ticket = 0;
  milliseconds waited{0};
  std::size_t passing_tries = 0;
  while (true) {
    const bool let_through = co_await gate.enter(ticket, patience.on_rate_limit);
    // A try that ends by an exception must not leave the gate waiting for its answer.
    struct Ending {
      Gate& gate;
      bool let_through;
      bool reported = false;
      ~Ending() {
        if (!reported) gate.done(let_through, false);
      }
    } ending{gate, let_through};
    Outcome outcome = co_await attempt();
    ending.reported = true;
    if (outcome && outcome->status == 429) {
      std::optional<milliseconds> retry_after;
      if (auto header = outcome->header("Retry-After"))
        retry_after = retry_after_delay(*header, std::chrono::system_clock::now());
      const milliseconds own = gate.rate_limited(let_through, retry_after, settings.time_scale);
      // A request that had queued and went out when the gate opened for everybody was refused for the
      // request let through before it: time queued behind others, not counted. The one let through, and
      // one that never queued, pay for their refusals.
      if (let_through || ticket == 0) {
        if (waited >= settings.rate_limit_budget) co_return outcome;
        waited += own;
      }
      continue;
    }
    gate.done(let_through, outcome.has_value() || outcome.error().answer.has_value());
    if (passing_tries < std::size(kPassingRetryDelays) && worth_another_try(outcome, patience)) {
      co_await rt::sleep_for(scaled(kPassingRetryDelays[passing_tries++], settings.time_scale));
      continue;
    }
    co_return outcome;
  }
}

asio::awaitable<Outcome> send_patiently(http::Client& client, http::Request request, Patience patience) {
  std::string url = request.url;
  Attempt attempt = [&client, &request] { return client.send(request); };
  co_return co_await send_patiently(std::move(url), std::move(attempt), std::move(patience));
}

}  // namespace qm::api
