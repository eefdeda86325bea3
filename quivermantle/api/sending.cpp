#include "quivermantle/api/sending.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/experimental/concurrent_channel.hpp>

#include "platform/base/text.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/settings.hpp"

namespace qm::api {

namespace {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using std::chrono::milliseconds;
using Outcome = Expected<http::Response, http::Error>;
using namespace std::chrono_literals;

constexpr milliseconds kBackoff[] = {2s, 4s, 8s, 16s, 30s};  // the last one repeats
constexpr milliseconds kMinRetryAfter = 1s;  // "0" or a date gone by must not send the request again at once
constexpr milliseconds kMaxRetryAfter = 60s;
constexpr milliseconds kPassingRetryDelays[] = {1s, 2s, 4s};
constexpr std::uint64_t kMaxDeltaSeconds = std::uint64_t{24} * 60 * 60;
constexpr milliseconds kSmallestGuess = 500ms;  // the least spacing a refused gap is doubled from
constexpr double kFloorMargin = 1.02;           // the spacing stays this far above the longest refused gap
constexpr double kCloseEnough = 1.15;           // a spacing that got through this close to a refused one is kept
constexpr double kGuessRelax = 0.7;             // a guessed spacing after each request that got through
constexpr double kRelax = 0.95;                 // a spacing that got through, after each kRelaxStreak requests that did
constexpr std::size_t kRelaxStreak = 4;
constexpr std::size_t kSendsKept = 64;
constexpr milliseconds kToldStep = 1s;  // a wait is told again once its end moves by this much

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The scheme and authority of a URL: the requests to one service share its pacer.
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

Duration times(Duration d, double factor) {
  return std::chrono::duration_cast<Duration>(
      std::chrono::duration<double, Duration::period>(static_cast<double>(d.count()) * factor));
}

// One request's way out: its id and the moment it went.
struct Sent {
  std::uint64_t id = 0;
  Clock::time_point at;
  bool answered = false;  // got through (not refused)
};

// What a refusal tells the refused request: whether it went out under the pace last set (else it was one of
// a burst, which the pace was set for) and the answer's Retry-After as waited for.
struct Charge {
  bool counts = false;
  std::optional<milliseconds> retry_after;
};

class Pacer {
 public:
  // Waits until the request may go out: at once while nothing holds it; else in the order of `ticket`
  // (given on the first wait and kept, so that a request sent again keeps its place), one per spacing and
  // never before a hold has passed. `refused` says that the request itself was refused last time.
  asio::awaitable<Sent> enter(std::uint64_t& ticket, const WaitSettings& settings, const RateLimitObserver& on_wait,
                              bool refused);
  // A 429 answer to the request: the pace it tells of (see the file's opening comment).
  Charge refused(const Sent& sent, std::optional<milliseconds> retry_after, const WaitSettings& settings);
  // Any other answer: the pace relaxes.
  void answered(const Sent& sent);
  // No answer at all: the request tells nothing of the pace.
  void unanswered(const Sent& sent);

 private:
  Duration floor() const { return times(longest_refused_, kFloorMargin); }
  void forget(std::uint64_t id);
  Waiters take_waiters() { return std::exchange(waiters_, {}); }

  std::mutex mutex_;
  Duration spacing_{0};          // between two requests going out; 0: none
  bool measured_ = false;        // the spacing is one that got through, not a guess
  Duration longest_refused_{0};  // the longest gap after a request that got through the service refused
  Clock::time_point last_sent_;
  Clock::time_point hold_until_;  // Retry-After
  Clock::time_point paced_at_;    // when a refusal last set the spacing
  std::size_t backoff_step_ = 0;
  std::size_t streak_ = 0;  // requests that got through since the last refusal
  std::deque<Sent> out_;    // the latest requests that went out and were not refused, oldest first
  std::uint64_t next_id_ = 1;
  std::uint64_t next_ticket_ = 1;
  std::set<std::uint64_t> queue_;  // the tickets of the requests waiting, oldest first
  Waiters waiters_;                // woken at every change
};

asio::awaitable<Sent> Pacer::enter(std::uint64_t& ticket, const WaitSettings& settings,
                                   const RateLimitObserver& on_wait, bool refused) {
  // However the wait ends, the request leaves the queue and the others look again.
  struct Leave {
    Pacer& pacer;
    std::uint64_t ticket = 0;
    ~Leave() {
      if (ticket == 0) return;
      Waiters waiters;
      {
        std::lock_guard lock(pacer.mutex_);
        pacer.queue_.erase(ticket);
        waiters = pacer.take_waiters();
      }
      wake(waiters);
    }
  } leave{*this};
  const auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> told_end;
  while (true) {
    std::optional<Sent> sent;
    std::optional<milliseconds> report;
    std::optional<Duration> sleep;
    std::shared_ptr<Wakeup> wakeup;
    {
      std::lock_guard lock(mutex_);
      const auto now = Clock::now();
      if (ticket == 0) ticket = next_ticket_++;
      queue_.insert(ticket);
      leave.ticket = ticket;
      const Duration spacing = std::max(spacing_, std::chrono::duration_cast<Duration>(settings.given_spacing));
      Clock::time_point due = hold_until_;
      if (spacing > Duration::zero()) due = std::max(due, last_sent_ + spacing);
      const auto place = static_cast<std::int64_t>(std::distance(queue_.begin(), queue_.find(ticket)));
      if (place == 0 && now >= due) {
        last_sent_ = now;
        sent = Sent{next_id_++, now};
        out_.push_back(*sent);
        if (out_.size() > kSendsKept) out_.pop_front();
      } else {
        const Clock::time_point end = std::max(due, now) + spacing * place;
        const bool limited = refused || hold_until_ > now || end - now >= kToldStep;
        if (limited && (!told_end || end - *told_end >= kToldStep || *told_end - end >= kToldStep)) {
          report = std::chrono::ceil<milliseconds>(end - now);
          told_end = end;
        }
        if (place == 0) {
          sleep = due - now;
        } else {
          wakeup = std::make_shared<Wakeup>(executor, 1);
          waiters_.push_back(wakeup);
        }
      }
    }
    if (sent) co_return *sent;
    if (report && on_wait) {
      try {
        on_wait(*report);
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

void Pacer::forget(std::uint64_t id) {
  auto found = std::find_if(out_.begin(), out_.end(), [id](const Sent& s) { return s.id == id; });
  if (found != out_.end()) out_.erase(found);
}

Charge Pacer::refused(const Sent& sent, std::optional<milliseconds> retry_after, const WaitSettings& settings) {
  Charge charge;
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    forget(sent.id);
    // The spacing counts from the latest request that went out and was not refused.
    if (!out_.empty()) last_sent_ = out_.back().at;
    // The request that went out before it and was not refused left too short a gap; the least gap between
    // two requests before it that both got through is a spacing the service took.
    std::optional<Duration> gap;
    std::optional<Duration> through;
    std::optional<Clock::time_point> later;
    for (auto it = out_.rbegin(); it != out_.rend(); ++it) {
      if (it->at >= sent.at) continue;
      if (!gap) gap = sent.at - it->at;
      if (!it->answered) continue;
      if (later && *later - it->at > *gap && (!through || *later - it->at < *through)) through = *later - it->at;
      later = it->at;
    }
    std::optional<milliseconds> told;
    if (retry_after) {
      told = std::clamp(*retry_after, kMinRetryAfter, kMaxRetryAfter);
      hold_until_ = std::max(hold_until_, now + scaled(*told, settings.time_scale));
      charge.retry_after = told;
    }
    if (gap) longest_refused_ = std::max(longest_refused_, *gap);
    // Requests that went out before the pace was last set are the burst it was set for: they change nothing.
    if (sent.at >= paced_at_) {
      paced_at_ = now;
      streak_ = 0;
      Duration next;
      measured_ = through.has_value();
      if (through) {
        next = *through;
      } else if (told) {
        next = scaled(*told, settings.time_scale);
      } else if (gap) {
        next = 2 * std::max({*gap, spacing_, Duration(scaled(kSmallestGuess, settings.time_scale))});
      } else {
        next = scaled(kBackoff[std::min(backoff_step_++, std::size(kBackoff) - 1)], settings.time_scale);
      }
      spacing_ = std::max(next, floor());
      charge.counts = true;
    }
    waiters = take_waiters();
  }
  wake(waiters);
  return charge;
}

void Pacer::answered(const Sent& sent) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(out_.begin(), out_.end(), [&](const Sent& s) { return s.id == sent.id; });
  if (found != out_.end()) found->answered = true;
  backoff_step_ = 0;
  if (spacing_ == Duration::zero()) return;
  const Duration least = floor();
  if (!measured_) {
    // A guess comes down quickly: halfway to the longest refused gap, or by a third.
    spacing_ = std::max(
        least, longest_refused_ > Duration::zero() ? (spacing_ + longest_refused_) / 2 : times(spacing_, kGuessRelax));
    if (least == Duration::zero() && spacing_ < 1ms) spacing_ = Duration::zero();
  } else if (++streak_ % kRelaxStreak == 0 && spacing_ > times(longest_refused_, kCloseEnough)) {
    // A spacing that got through comes down slowly towards the longest refused one.
    spacing_ = std::max(least, times(spacing_, kRelax));
  }
}

void Pacer::unanswered(const Sent& sent) {
  std::lock_guard lock(mutex_);
  forget(sent.id);
}

Pacer& pacer_of(const std::string& url) {
  // Never destroyed: a task still running at exit must not find its pacer gone.
  static auto* mutex = new std::mutex;
  static auto* pacers = new std::map<std::string, std::unique_ptr<Pacer>>;
  std::lock_guard lock(*mutex);
  auto& pacer = (*pacers)[service_address(url)];
  if (!pacer) pacer = std::make_unique<Pacer>();
  return *pacer;
}

bool worth_another_try(const Outcome& outcome, const Patience& patience) {
  if (outcome) {
    const auto status = outcome->status;
    return patience.retry_passing_failures && (status == 500 || status == 502 || status == 503 || status == 504);
  }
  const http::Error& error = outcome.error();
  return error.passing && (!error.request_sent || patience.retry_passing_failures);
}

}  // namespace

WaitSettings wait_settings() {
  WaitSettings waits;
  waits.time_scale = settings::read(settings::kWaitScale).value();
  waits.rate_limit_budget = settings::read(settings::kRateLimitSeconds).value();
  if (auto rate = settings::read(settings::kRequestsPerSecond))
    waits.given_spacing =
        std::chrono::ceil<std::chrono::microseconds>(std::chrono::duration<double>(std::min(1.0 / *rate, 3600.0)));
  return waits;
}

std::uint64_t retry_seconds(milliseconds wait) {
  return static_cast<std::uint64_t>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(wait).count()));
}

milliseconds scaled(milliseconds wait, double scale) {
  return std::chrono::ceil<milliseconds>(
      std::chrono::duration<double, std::milli>(static_cast<double>(wait.count()) * scale));
}

std::optional<milliseconds> retry_after_delay(std::string_view value, std::chrono::system_clock::time_point now) {
  value = trimmed(value);
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const auto seconds = text::whole_number<std::uint64_t>(value).value_or(kMaxDeltaSeconds);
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
  Pacer& pacer = pacer_of(url);
  std::uint64_t ticket = 0;
  milliseconds waited{0};
  std::size_t passing_tries = 0;
  std::size_t own_refusals = 0;
  bool refused = false;
  while (true) {
    const Sent sent = co_await pacer.enter(ticket, settings, patience.on_rate_limit, refused);
    // A try that ends by an exception tells the pacer nothing.
    struct Ending {
      Pacer& pacer;
      const Sent& sent;
      bool reported = false;
      ~Ending() {
        if (!reported) pacer.unanswered(sent);
      }
    } ending{pacer, sent};
    Outcome outcome = co_await attempt();
    ending.reported = true;
    if (outcome && outcome->status == 429) {
      std::optional<milliseconds> retry_after;
      if (auto header = outcome->header("Retry-After"))
        retry_after = retry_after_delay(*header, std::chrono::system_clock::now());
      // The request's own refusals are charged what it is told to wait, else the back-off.
      const Charge charge = pacer.refused(sent, retry_after, settings);
      if (charge.counts) {
        if (waited >= settings.rate_limit_budget) co_return outcome;
        waited += charge.retry_after.value_or(kBackoff[std::min(own_refusals++, std::size(kBackoff) - 1)]);
      }
      refused = true;
      continue;
    }
    refused = false;
    if (outcome || outcome.error().answer) {
      pacer.answered(sent);
    } else {
      pacer.unanswered(sent);
    }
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
