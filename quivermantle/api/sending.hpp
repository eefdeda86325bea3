#pragma once

// Every request to the rendering service goes out through here. The service limits how fast an account may
// call it and answers 429 above that: such an answer did no work, so the request waits and is sent again.
// The waiting lives in one gate per service address: a 429 closes it until its "Retry-After" (1 to 60 s)
// or a back-off (2, 4, 8, 16, then 30 s), after which requests pass one at a time until one is answered
// otherwise; then the gate opens again. A request that has waited out its own 429 answers for the rate-limit
// budget (3 minutes; time queued behind other requests does not count, nor a refusal met when the gate
// opened for the requests queued at it) ends with its last answer.
//
// Besides, a request that never went out (its connection failed first) is sent again; reads that may be
// repeated are also sent again after a dropped connection, a time-out or HTTP 500, 502, 503 or 504. Both
// take 3 more tries, 1, 2 and 4 s apart.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"

namespace qm::api {

// Reported from the request's own task each time it begins to wait for the rate limit: how long the gate
// stays closed from now.
using RateLimitObserver = std::function<void(std::chrono::milliseconds)>;

struct Patience {
  // For reads whose repetition does no harm: passing failures are tried again too.
  bool retry_passing_failures = false;
  RateLimitObserver on_rate_limit;
};

// The waits, from the environment: QUIVERMANTLE_WAIT_SCALE (a factor on every wait, default 1) and
// QUIVERMANTLE_RATE_LIMIT_SECONDS (the budget, counted before the factor; default 180).
struct WaitSettings {
  double time_scale = 1.0;
  std::chrono::milliseconds rate_limit_budget{180'000};
};
WaitSettings wait_settings();

// A "Retry-After" value as a delay from `now`: delta seconds or an HTTP date (a date gone by is no delay);
// none when it is neither.
std::optional<std::chrono::milliseconds> retry_after_delay(std::string_view value,
                                                           std::chrono::system_clock::time_point now);

// One try at the request; called again for every try.
using Attempt = std::function<asio::awaitable<Expected<http::Response, http::Error>>()>;

// Runs the tries of the request to `url` through the gate of its service address; yields the last outcome.
asio::awaitable<Expected<http::Response, http::Error>> send_patiently(std::string url, Attempt attempt,
                                                                      Patience patience);
asio::awaitable<Expected<http::Response, http::Error>> send_patiently(http::Client& client, http::Request request,
                                                                      Patience patience = {});

}  // namespace qm::api
