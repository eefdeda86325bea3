#include "quivermantle/api/sending.hpp"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <asio/experimental/awaitable_operators.hpp>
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
constexpr milliseconds kToldStep = 1s;  // a wait is told again once its end moves by this much

// The pace. The service is taken to let through at most `count` requests in any `window`; both are learnt.
constexpr milliseconds kFirstSpacing = 50ms;  // between requests while nothing is known of the pace
constexpr double kFirstGuess = 0.2;           // after a first refusal: this share of what its Retry-After allowed
constexpr double kGrow = 1.5;                 // a window refused when none is known to get through
constexpr double kFallGrow = 2;               // a window refused that got through before: the rate fell, or is shared
constexpr double kMargin = 1.03;              // above a refused window
constexpr double kClose = 1.15;               // bounds this close are close enough when a refusal costs a wait
constexpr double kFirstStep = 0.06;           // a probe below what got through; doubled while probes get through
constexpr double kMaxStep = 0.5;
constexpr std::size_t kProbeEvery = 8;     // requests through between probes, times a refusal's wait in windows
constexpr std::size_t kMaxSpread = 4;      // ... times this at most, doubled by each periodic probe refused
constexpr std::size_t kIdleWindows = 4;    // a request after this many quiet windows probes what follows
constexpr std::size_t kAheadAtLeast = 20;  // requests a probe is taken to serve, at least
constexpr std::size_t kSettle = 3;         // requests through at a window set after a fall, before a probe
// A pace that held before a fall is tried again at most this many requests apart.
constexpr std::size_t kMaxReturnEvery = 4 * kProbeEvery;
constexpr milliseconds kMaxQuietHold = 30s;
constexpr Clock::duration kSlack = 2ms;         // real time: a gap that got through is not sent a hair shorter
constexpr Clock::duration kReleaseSlack = 5ms;  // real time: how late a release may be and still be the pace's
constexpr std::size_t kSendsKept = 64;
constexpr double kGivenMargin = 1.04;  // QUIVERMANTLE_REQUESTS_PER_SECOND is kept this far under: the network jitters
constexpr std::size_t kMaxCount = kSendsKept / 2;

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

Duration scaled_by(milliseconds wait, const WaitSettings& settings) { return scaled(wait, settings.time_scale); }

// One request's way out.
struct Sent {
  enum class State { Out, Through, Refused };
  std::uint64_t id = 0;
  Clock::time_point at;
  State state = State::Out;
  std::uint64_t pace = 0;  // the pace it went out under
  bool probe = false;      // it tried a window below what got through
  bool paced = false;      // the pace let it out, not a hold and not its own arrival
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
  // (given on the first wait and kept, so that a request sent again keeps its place), as the pace allows
  // and never before a hold has passed. `refused` says that the request itself was refused last time.
  asio::awaitable<Sent> enter(std::uint64_t& ticket, const WaitSettings& settings, const RateLimitObserver& on_wait,
                              bool refused);
  // A 429 answer to the request: the pace it tells of (see the file's opening comment).
  Charge refused(const Sent& sent, std::optional<milliseconds> retry_after, const WaitSettings& settings);
  // Any other answer: the pace learns what got through.
  void answered(const Sent& sent, const WaitSettings& settings);
  // No answer at all: the request tells nothing of the pace.
  void unanswered(const Sent& sent);
  // The request went out later than the pace let it (the client's own delay, a new connection): the pace
  // counts from then.
  void left_at(Sent& sent, Clock::time_point at);

 private:
  // A request waiting in the queue; it leaves it when this ends, unless it went out.
  struct Leave {
    explicit Leave(Pacer& owner) : pacer(owner) {}
    Leave(const Leave&) = delete;
    Leave(Leave&&) = delete;
    Leave& operator=(Leave&&) = delete;
    Leave& operator=(const Leave&) = delete;
    ~Leave();
    Pacer& pacer;
    std::uint64_t ticket = 0;
  };
  // One look at the queue: the request went out, or waits (and may have a wait to tell).
  struct Turn {
    std::optional<Sent> sent;
    std::optional<milliseconds> report;
    std::optional<Duration> sleep;
    std::shared_ptr<Wakeup> wakeup;
    // Until the pace changes, or until the first in the queue is due.
    asio::awaitable<void> wait(const asio::any_io_executor& executor) const;
  };
  Turn take_turn(std::uint64_t& ticket, const WaitSettings& settings, bool refused, Leave& leave,
                 std::optional<Clock::time_point>& told_end, const asio::any_io_executor& executor);
  // How far apart the requests queued behind the first go.
  Duration each_after_due(const WaitSettings& settings) const;
  void wake_all();
  // The earliest moment the next request may go; `with_hold` adds the Retry-After hold.
  Clock::time_point due(const WaitSettings& settings, bool with_hold) const;
  // The request of `ticket`, first in the queue and due, goes out `now` (`refused`: it was refused before).
  Sent send(std::uint64_t ticket, Clock::time_point now, const WaitSettings& settings, bool refused);
  // Whether a request going out `now` goes when the pace lets it, not when a hold ends nor later.
  bool let_out_by_pace(Clock::time_point now, const WaitSettings& settings) const;
  // The `n`th latest request that went out before `before` and was not refused.
  std::optional<Clock::time_point> through_before(Clock::time_point before, std::size_t n) const;
  Sent* find(std::uint64_t id);
  // The first refusal: the pace is first set.
  void learn_first_refusal(const Sent& sent, Clock::time_point now, Duration hold, Duration first);
  // A refusal the pace had room for: held, but no narrower pace.
  void hold_for_another(Clock::time_point now, Duration hold, Duration first, const WaitSettings& settings);
  // Another client's requests may keep a beat that a refused request met just after one of them: after the
  // Retry-After, the next try comes half a spacing later, off that beat.
  void hold_off(Clock::time_point now, Duration hold);
  // How long that holds the requests after a refusal told to wait `hold` (none without a wait).
  Duration held_off(Duration hold) const {
    return hold > Duration::zero() ? hold + window_ / static_cast<std::int64_t>(2 * count_) : Duration::zero();
  }
  // What got through no longer does: the window widens from the gap refused (since `nth`).
  void learn_fall(Clock::time_point now, Duration hold, Clock::time_point nth);
  // What a refusal of a request that went out under the pace last set tells of the pace.
  void learn_refusal(const Sent& sent, Clock::time_point now, Duration hold, const WaitSettings& settings);
  // No limit is left to speak of: the pace starts anew.
  void forget_pace();
  // A request at a window on the way down got through (`probe`: one below what got through).
  void step_down(bool probe, bool below_refused);
  // What an answer other than a refusal tells of the pace.
  void learn_answer(const Sent& sent, const WaitSettings& settings);
  void set_window(Duration window, bool probing);
  void choose(bool periodic);
  bool close() const;
  // The requests a probe is taken to serve.
  std::int64_t ahead() const { return static_cast<std::int64_t>(std::max(queue_.size(), kAheadAtLeast)); }
  Waiters take_waiters() { return std::exchange(waiters_, {}); }

  std::mutex mutex_;
  bool known_ = false;               // a refusal has set the pace
  std::size_t count_ = 1;            // requests let through in any window
  Duration window_{0};               // the window the requests go at
  Duration refused_{0};              // a window the service refused
  std::optional<Duration> through_;  // a window the service let through; none known
  std::uint64_t pace_ = 0;           // counts the changes of the window
  bool probing_ = false;             // the window is below what got through
  bool descending_ = false;          // probes that get through go further
  bool periodic_ = false;            // ... only below what was refused, when the probes are periodic
  std::size_t spread_ = 1;           // periodic probes come this many times further apart
  bool guessing_ = false;            // the window is the first guess after a first refusal
  double step_ = kFirstStep;
  std::size_t streak_ = 0;                  // requests through at the window since it was set
  std::size_t settling_ = 0;                // requests through at the window before a probe may follow
  bool fell_ = false;                       // the window was raised by a fall
  bool excused_ = false;                    // a refusal while it settled was taken for another client's
  std::optional<Duration> before_fall_;     // the window that held before a fall: another client may have left
  std::size_t return_every_ = kProbeEvery;  // requests through between tries of it, doubled by each refused
  std::size_t since_fall_ = 0;              // requests through at the pace since the fall or the last try
  bool returning_ = false;                  // the window is the one that held before the fall
  double cost_ = 0;                         // a refusal's wait, in windows
  Duration last_hold_{0};
  std::size_t quiet_refusals_ = 0;
  Clock::time_point hold_until_;  // Retry-After
  bool smooth_ = false;           // after a hold, the queued requests go one per window / count
  std::deque<Sent> sends_;        // the latest requests that went out, oldest first
  std::uint64_t next_id_ = 1;
  std::uint64_t next_ticket_ = 1;
  std::map<std::uint64_t, Clock::time_point> queue_;  // the requests waiting, by ticket, with when they came
  Waiters waiters_;                                   // woken at every change
};

std::optional<Clock::time_point> Pacer::through_before(Clock::time_point before, std::size_t n) const {
  for (auto it = sends_.rbegin(); it != sends_.rend(); ++it) {
    if (it->state == Sent::State::Refused || it->at >= before) continue;
    if (--n == 0) return it->at;
  }
  return std::nullopt;
}

bool Pacer::let_out_by_pace(Clock::time_point now, const WaitSettings& settings) const {
  const Clock::time_point paced_due = due(settings, false);
  return paced_due > hold_until_ + kReleaseSlack && now - paced_due <= kReleaseSlack;
}

Clock::time_point Pacer::due(const WaitSettings& settings, bool with_hold) const {
  Clock::time_point at = with_hold ? hold_until_ : Clock::time_point::min();
  const auto latest = through_before(Clock::time_point::max(), 1);
  if (!latest) return at;
  if (settings.given_spacing > Duration::zero()) at = std::max(at, *latest + settings.given_spacing);
  if (!known_) return std::max(at, *latest + scaled_by(kFirstSpacing, settings));
  if (auto nth = through_before(Clock::time_point::max(), count_)) at = std::max(at, *nth + window_ + kSlack);
  if (smooth_) at = std::max(at, *latest + window_ / static_cast<std::int64_t>(count_));
  return at;
}

Sent* Pacer::find(std::uint64_t id) {
  auto found = std::find_if(sends_.begin(), sends_.end(), [id](const Sent& s) { return s.id == id; });
  return found == sends_.end() ? nullptr : &*found;
}

void Pacer::set_window(Duration window, bool probing) {
  window_ = std::max(window, Duration::zero());
  probing_ = probing;
  returning_ = false;
  descending_ = false;
  periodic_ = false;
  streak_ = 0;
  ++pace_;
}

bool Pacer::close() const { return through_ && *through_ <= times(refused_, cost_ > 0.5 ? kClose : kMargin * kMargin); }

void Pacer::choose(bool periodic) {
  if (!through_) return;
  const Duration below = times(*through_, 1 - step_);
  // After a fall, the first probe below what got through goes only where it saves the requests ahead more
  // than its refusal would cost them: the hold it would draw.
  if (fell_ && !periodic && (*through_ - below) * ahead() <= held_off(last_hold_)) {
    if (window_ != *through_ || probing_) set_window(*through_, false);
    return;
  }
  // A periodic probe goes below what got through, whatever was refused before: that may no longer hold; so
  // does the first probe after a fall (what was refused then may have been another client's share).
  if (periodic || fell_) {
    set_window(below, true);
    descending_ = true;
    periodic_ = !fell_;
    fell_ = false;
    return;
  }
  if (!close()) {
    // Halfway (in ratio) between what was refused and what got through, when that saves the requests ahead
    // more than a refusal would cost them.
    const auto halfway = std::chrono::duration_cast<Duration>(std::chrono::duration<double, Duration::period>(std::sqrt(
        static_cast<double>(std::max(refused_, Duration(1)).count()) * static_cast<double>(through_->count()))));
    const Duration probe = std::max(times(refused_, kMargin), halfway);
    if (probe < times(*through_, 0.999) && (*through_ - probe) * ahead() > last_hold_) {
      set_window(probe, true);
      return;
    }
  }
  if (window_ != *through_ || probing_) {
    set_window(*through_, false);
  }
}

Sent Pacer::send(std::uint64_t ticket, Clock::time_point now, const WaitSettings& settings, bool refused) {
  const auto latest = through_before(Clock::time_point::max(), 1);
  if (known_ && through_ && !probing_ && !refused && latest &&
      queue_.at(ticket) - *latest >= window_ * static_cast<std::int64_t>(kIdleWindows)) {
    // After a quiet time, the requests that follow probe below what got through.
    set_window(times(*through_, 1 - step_), true);
    descending_ = true;
  }
  const Sent sent{next_id_++, now, Sent::State::Out, pace_, probing_, latest && let_out_by_pace(now, settings)};
  sends_.push_back(sent);
  if (sends_.size() > kSendsKept) sends_.pop_front();
  queue_.erase(ticket);
  if (queue_.empty() && now >= hold_until_) smooth_ = false;
  return sent;
}

// However the wait ends, the request leaves the queue and the others look again.
Pacer::Leave::~Leave() {
  if (ticket == 0) return;
  Waiters waiters;
  {
    std::lock_guard lock(pacer.mutex_);
    pacer.queue_.erase(ticket);
    waiters = pacer.take_waiters();
  }
  wake(waiters);
}

void Pacer::wake_all() {
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    waiters = take_waiters();
  }
  wake(waiters);
}

Duration Pacer::each_after_due(const WaitSettings& settings) const {
  const Duration first = scaled_by(kFirstSpacing, settings);
  return std::max(known_ ? window_ / static_cast<std::int64_t>(count_) : first,
                  std::chrono::duration_cast<Duration>(settings.given_spacing));
}

Pacer::Turn Pacer::take_turn(std::uint64_t& ticket, const WaitSettings& settings, bool refused, Leave& leave,
                             std::optional<Clock::time_point>& told_end, const asio::any_io_executor& executor) {
  Turn turn;
  std::lock_guard lock(mutex_);
  const auto now = Clock::now();
  if (ticket == 0) ticket = next_ticket_++;
  queue_.emplace(ticket, now);
  leave.ticket = ticket;
  const Clock::time_point due = this->due(settings, true);
  const auto place = static_cast<std::int64_t>(std::distance(queue_.begin(), queue_.find(ticket)));
  if (place == 0 && now >= due) {
    turn.sent = send(ticket, now, settings, refused);
    leave.ticket = 0;
    return turn;
  }
  const Clock::time_point end = std::max(due, now) + each_after_due(settings) * place;
  // The first spacing, while nothing is known of a limit, is no wait for one.
  const bool paced = known_ || settings.given_spacing > Duration::zero();
  const bool limited = refused || hold_until_ > now || (paced && end - now >= kToldStep);
  if (limited && (!told_end || end - *told_end >= kToldStep || *told_end - end >= kToldStep)) {
    turn.report = std::chrono::ceil<milliseconds>(end - now);
    told_end = end;
  }
  // The first in the queue sleeps until it is due, or until the pace changes.
  if (place == 0) turn.sleep = due - now;
  turn.wakeup = std::make_shared<Wakeup>(executor, 1);
  waiters_.push_back(turn.wakeup);
  return turn;
}

asio::awaitable<void> Pacer::Turn::wait(const asio::any_io_executor& executor) const {
  if (sleep) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(executor, std::chrono::ceil<milliseconds>(*sleep));
    co_await (timer.async_wait(asio::use_awaitable) || wakeup->async_receive(asio::use_awaitable));
  } else {
    co_await wakeup->async_receive(asio::use_awaitable);
  }
}

asio::awaitable<Sent> Pacer::enter(std::uint64_t& ticket, const WaitSettings& settings,
                                   const RateLimitObserver& on_wait, bool refused) {
  Leave leave{*this};
  const auto executor = co_await asio::this_coro::executor;
  std::optional<Clock::time_point> told_end;
  while (true) {
    const Turn turn = take_turn(ticket, settings, refused, leave, told_end, executor);
    if (turn.sent) {
      wake_all();
      co_return *turn.sent;
    }
    if (turn.report && on_wait) {
      try {
        on_wait(*turn.report);
      } catch (...) {
        // Telling is no part of the request.
      }
    }
    co_await turn.wait(executor);
  }
}

Charge Pacer::refused(const Sent& sent, std::optional<milliseconds> retry_after, const WaitSettings& settings) {
  Charge charge;
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    if (Sent* kept = find(sent.id)) kept->state = Sent::State::Refused;
    Duration hold{0};
    if (retry_after) {
      const milliseconds told = std::clamp(*retry_after, kMinRetryAfter, kMaxRetryAfter);
      hold = scaled_by(told, settings);
      hold_until_ = std::max(hold_until_, now + hold);
      smooth_ = true;
      charge.retry_after = told;
    }
    waiters = take_waiters();
    // Requests that went out before the pace was last set are the burst it was set for: they change nothing.
    charge.counts = sent.pace == pace_;
    if (charge.counts) learn_refusal(sent, now, hold, settings);
  }
  wake(waiters);
  return charge;
}

void Pacer::learn_first_refusal(const Sent& sent, Clock::time_point now, Duration hold, Duration first) {
  // The requests let through just before it (at the first spacing) are as many as the service lets through
  // at once, and they took at least the time from the first of them.
  std::size_t burst = 0;
  std::optional<Clock::time_point> earliest;
  for (auto it = sends_.rbegin(); it != sends_.rend(); ++it) {
    if (it->state == Sent::State::Refused || it->at >= sent.at) continue;
    if (earliest && *earliest - it->at > 3 * first) break;
    earliest = it->at;
    ++burst;
  }
  known_ = true;
  count_ = std::clamp<std::size_t>(burst, 1, kMaxCount);
  refused_ = sent.at - earliest.value_or(sent.at);
  step_ = kFirstStep;
  if (hold > Duration::zero()) {
    // What the Retry-After allows is an upper bound, often a round figure well above the pace: the first
    // guess is well below it, and what got through is looked for downwards from there.
    through_ = now + hold - earliest.value_or(sent.at);
    cost_ = static_cast<double>(hold.count()) / static_cast<double>(through_->count());
    set_window(std::max(times(refused_, kMargin), times(*through_, kFirstGuess)), true);
    guessing_ = true;
  } else {
    through_.reset();
    cost_ = 0;
    set_window(times(std::max(refused_, first), kGrow), false);
  }
}

void Pacer::hold_for_another(Clock::time_point now, Duration hold, Duration first, const WaitSettings& settings) {
  // Without a Retry-After the requests hold a while; with one, off the beat of another's requests.
  if (hold == Duration::zero()) {
    ++quiet_refusals_;
    const Duration quiet = times(std::max(window_, first), std::pow(kGrow, static_cast<double>(quiet_refusals_)));
    hold_until_ = std::max(hold_until_, now + std::min(quiet, scaled_by(kMaxQuietHold, settings)));
  } else {
    hold_off(now, hold);
  }
}

void Pacer::hold_off(Clock::time_point now, Duration hold) {
  if (hold == Duration::zero()) return;
  hold_until_ = std::max(hold_until_, now + held_off(hold));
}

void Pacer::learn_fall(Clock::time_point now, Duration hold, Clock::time_point nth) {
  if (through_ && !guessing_ && (!before_fall_ || *through_ < *before_fall_)) {
    before_fall_ = *through_;
    return_every_ = kProbeEvery;
  }
  if (hold > Duration::zero()) {
    through_ = std::max(times(refused_, kMargin), now + hold - nth);
  } else {
    through_.reset();
  }
  set_window(through_ ? std::min(*through_, times(refused_, kFallGrow)) : times(refused_, kFallGrow), false);
  guessing_ = false;
  spread_ = 1;
  since_fall_ = 0;
  settling_ = kSettle;
  excused_ = false;
  fell_ = true;
  // Another client's requests may have taken the room.
  hold_off(now, hold);
}

void Pacer::learn_refusal(const Sent& sent, Clock::time_point now, Duration hold, const WaitSettings& settings) {
  const Duration first = scaled_by(kFirstSpacing, settings);
  last_hold_ = hold;
  if (!known_) {
    learn_first_refusal(sent, now, hold, first);
    return;
  }
  cost_ = static_cast<double>(hold.count()) / static_cast<double>(std::max(window_, first).count());
  const auto nth = through_before(sent.at, count_);
  // The first refusal while a window set after a fall settles is taken for another client's request, not
  // for a fall again.
  const bool excused = sent.paced && nth && hold > Duration::zero() && streak_ < settling_ && !excused_;
  if (excused) excused_ = true;
  if (!sent.paced || !nth || excused) {
    // Refused although the pace had room (after a quiet time, or when a hold let it out): not a narrower
    // rate, but another client's requests, maybe.
    hold_for_another(now, hold, first, settings);
    return;
  }
  if (sent.probe && returning_) {
    // The pace before the fall holds no more, for now: tried again later, and further apart.
    returning_ = false;
    return_every_ *= 2;
    since_fall_ = 0;
    if (return_every_ > kMaxReturnEvery) before_fall_.reset();
    if (through_) set_window(*through_, false);
    // Another client's requests may keep the same beat.
    hold_off(now, hold);
    return;
  }
  refused_ = sent.at - *nth;  // what was refused before may hold no longer
  step_ = kFirstStep;
  if (!sent.probe || !through_ || times(refused_, kMargin) >= *through_) {
    // What got through no longer does: the limit fell, or is still being looked for.
    learn_fall(now, hold, *nth);
    return;
  }
  if (guessing_) {
    // The first guess was short: what the Retry-After allowed, and downwards from there, in long steps.
    guessing_ = false;
    set_window(*through_, false);
    descending_ = true;
    step_ = 2 * kFirstStep;
    return;
  }
  // Periodic probes refused again and again: the limit holds, and they come further apart.
  if (periodic_) spread_ = std::min(kMaxSpread, spread_ * 2);
  choose(false);
  // Since a fall, another client may be taking part of the rate.
  if (before_fall_) hold_off(now, hold);
}

void Pacer::answered(const Sent& sent, const WaitSettings& settings) {
  Waiters waiters;
  {
    std::lock_guard lock(mutex_);
    const std::uint64_t pace = pace_;
    learn_answer(sent, settings);
    // A pace that changed may let the first request in the queue go sooner.
    if (pace_ != pace) waiters = take_waiters();
  }
  wake(waiters);
}

void Pacer::forget_pace() {
  known_ = false;
  before_fall_.reset();
  count_ = 1;
  through_.reset();
  refused_ = Duration::zero();
  guessing_ = false;
  set_window(Duration::zero(), false);
}

void Pacer::step_down(bool probe, bool below_refused) {
  // A probe got through: the next goes further below. A periodic probe goes on where it got through below
  // what was refused (the limit rose), or where the next saves the requests ahead more than a refusal
  // would cost them.
  const double step = probe ? std::min(kMaxStep, step_ * 2) : step_;
  const Duration next = times(*through_, 1 - step);
  if (periodic_ && probe) spread_ = 1;
  if (periodic_ && probe && !below_refused && (*through_ - next) * ahead() <= last_hold_) {
    set_window(*through_, false);
  } else {
    const bool periodic = periodic_;
    step_ = step;
    set_window(next, true);
    descending_ = true;
    periodic_ = periodic;
  }
  if (before_fall_ && window_ < *before_fall_ && *before_fall_ < *through_) {
    // A descent after a fall stops first at the pace that held before it.
    set_window(*before_fall_, true);
    returning_ = true;
    step_ = kFirstStep;
  }
}

void Pacer::learn_answer(const Sent& sent, const WaitSettings& settings) {
  if (Sent* kept = find(sent.id)) kept->state = Sent::State::Through;
  quiet_refusals_ = 0;
  if (!known_) return;
  const auto nth = through_before(sent.at, count_);
  if (!nth) return;
  const Duration gap = sent.at - *nth;
  const bool below_refused = gap < refused_;
  if (!through_ || gap < *through_) through_ = gap;
  if (*through_ < refused_) refused_ = times(*through_, 1 / (kMargin * kMargin));
  // Whether it went at the window: else it tried nothing.
  if (sent.pace != pace_ || gap > times(window_, 1.05) + kSlack + kReleaseSlack) return;
  if (*through_ < scaled_by(kFirstSpacing, settings) / 2) {
    // No limit is left to speak of: the pace starts anew.
    forget_pace();
    return;
  }
  if (guessing_) {
    guessing_ = false;
    descending_ = true;
  }
  ++streak_;
  ++since_fall_;
  // After a fall, a few requests go at the new window before anything below it is tried.
  if (streak_ < settling_) return;
  settling_ = 0;
  if (returning_ && sent.probe) {
    // The pace before the fall holds again.
    returning_ = false;
    before_fall_.reset();
  } else if (before_fall_ && !probing_ && since_fall_ >= return_every_ &&
             *before_fall_ < times(*through_, 1 - kFirstStep)) {
    set_window(*before_fall_, true);
    returning_ = true;
    return;
  }
  if (descending_) {
    // A window of several requests is tried by as many at it.
    if (streak_ >= count_) step_down(sent.probe, below_refused);
  } else {
    choose(static_cast<double>(streak_) >= static_cast<double>(kProbeEvery * spread_) * std::max(1.0, cost_));
  }
}

void Pacer::unanswered(const Sent& sent) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(sends_.begin(), sends_.end(), [&](const Sent& s) { return s.id == sent.id; });
  if (found != sends_.end()) sends_.erase(found);
}

void Pacer::left_at(Sent& sent, Clock::time_point at) {
  if (at <= sent.at) return;
  sent.at = at;
  std::lock_guard lock(mutex_);
  auto found = std::find_if(sends_.begin(), sends_.end(), [&](const Sent& s) { return s.id == sent.id; });
  if (found == sends_.end()) return;
  found->at = at;
  for (auto next = std::next(found); next != sends_.end() && next->at < found->at; ++found, ++next)
    std::iter_swap(found, next);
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
    waits.given_spacing = std::chrono::ceil<std::chrono::microseconds>(
        std::chrono::duration<double>(std::min(kGivenMargin / *rate, 3600.0)));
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

namespace {

std::optional<milliseconds> retry_after_of(const http::Response& answer) {
  auto header = answer.header("Retry-After");
  if (!header) return std::nullopt;
  return retry_after_delay(*header, std::chrono::system_clock::now());
}

}  // namespace

asio::awaitable<Outcome> send_patiently(std::string url, Attempt attempt, Patience patience) {
  const WaitSettings settings = wait_settings();
  Pacer& pacer = pacer_of(url);
  std::uint64_t ticket = 0;
  milliseconds waited{0};
  std::size_t passing_tries = 0;
  std::size_t own_refusals = 0;
  bool refused = false;
  while (true) {
    Sent sent = co_await pacer.enter(ticket, settings, patience.on_rate_limit, refused);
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
    if (outcome) {
      pacer.left_at(sent, outcome->sent_at);
    } else if (outcome.error().answer) {
      pacer.left_at(sent, outcome.error().answer->sent_at);
    }
    if (outcome && outcome->status == 429) {
      // The request's own refusals are charged what it is told to wait, else the back-off.
      const Charge charge = pacer.refused(sent, retry_after_of(*outcome), settings);
      if (charge.counts) {
        if (waited >= settings.rate_limit_budget) co_return outcome;
        waited += charge.retry_after.value_or(kBackoff[std::min(own_refusals++, std::size(kBackoff) - 1)]);
      }
      refused = true;
      continue;
    }
    refused = false;
    if (outcome || outcome.error().answer) {
      pacer.answered(sent, settings);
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
