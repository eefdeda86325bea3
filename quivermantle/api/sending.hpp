#pragma once

// Every request to the rendering service goes out through here. The service lets an account's requests
// through at a rate it does not tell and answers 429 above it; such an answer did no work, so the request is
// sent again. One pacer per service address learns the pace from the answers, as at most `count` requests
// in any `window` (one per spacing for a fill rate, a burst for a bucket or a window): until the first
// refusal the requests go out 50 ms apart; after it, the requests let through just before it are the count,
// and the window is looked for between what was refused and what got through (halving the ratio while a
// refusal costs little, else probing down step by step from what got through). While requests get through
// the pace keeps probing below it now and then, and at once after a quiet time, so that a limit that rose
// or ended is followed within a few requests. A refusal's "Retry-After" (1 to 60 s) holds the request it
// answers and every request queued behind it, never cut short, after which they go out one per spacing;
// it is no spacing of what follows. A refusal of a request that went out when the pace had room (after a
// quiet time, or when a hold let it out) is not taken as a narrower rate. QUIVERMANTLE_REQUESTS_PER_SECOND,
// when set, is a pace the requests keep a few per cent under. Gaps count from when a request began to go out
// (the HTTP client's own delay and a new connection's set-up included), as the service sees them.
// Each refusal of a request charges its rate-limit budget (3 minutes) with the Retry-After it was told, else
// with the next step of a back-off of 2, 4, 8, 16, then 30 s; refusals of requests that went out before the
// pace was last set are not charged. A request whose budget is spent ends with its next 429 answer.
//
// Besides, a request that never went out (its connection failed first) is sent again; reads that may be
// repeated are also sent again after a dropped connection, a time-out or HTTP 500, 502, 503 or 504. Both
// take 3 more tries, 1, 2 and 4 s apart. Nothing else is sent twice.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"

namespace qm::api {

// Reported from the request's own task each time it begins to wait for the rate limit: how long it expects
// to wait from now.
using RateLimitObserver = std::function<void(std::chrono::milliseconds)>;

struct Patience {
  // For reads whose repetition does no harm: passing failures are tried again too.
  bool retry_passing_failures = false;
  RateLimitObserver on_rate_limit;
};

// The waits, from the settings: QUIVERMANTLE_WAIT_SCALE (a factor on every wait the program chooses or is
// told), QUIVERMANTLE_RATE_LIMIT_SECONDS (the budget, counted before the factor) and
// QUIVERMANTLE_REQUESTS_PER_SECOND (a pace given by the user).
struct WaitSettings {
  double time_scale = 0;
  std::chrono::milliseconds rate_limit_budget{0};
  std::chrono::microseconds given_spacing{0};  // 1 / QUIVERMANTLE_REQUESTS_PER_SECOND; 0 when unset
};
WaitSettings wait_settings();

// Whole seconds, rounded up and at least 1: how a wait for the rate limit is shown ("retry_in").
std::uint64_t retry_seconds(std::chrono::milliseconds wait);

// `wait` multiplied by the scale, rounded up to whole milliseconds.
std::chrono::milliseconds scaled(std::chrono::milliseconds wait, double scale);

// A "Retry-After" value as a delay from `now`: delta seconds or an HTTP date (a date gone by is no delay);
// none when it is neither.
std::optional<std::chrono::milliseconds> retry_after_delay(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

// One try at the request; called again for every try.
using Attempt = std::function<asio::awaitable<Expected<http::Response, http::Error>>()>;

// Runs the tries of the request to `url` through the pacer of its service address; yields the last outcome.
asio::awaitable<Expected<http::Response, http::Error>> send_patiently(std::string url, Attempt attempt,
                                                                      Patience patience);
asio::awaitable<Expected<http::Response, http::Error>> send_patiently(http::Client& client, http::Request request,
                                                                      Patience patience = {});

}  // namespace qm::api
