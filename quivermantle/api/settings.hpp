#pragma once

// The program's settings, the variables of the environment it reads: one row each, with its default and
// what it means (README.md's list is made from kSettings), and the one place their text is read. A new
// setting is a row here, listed in kSettings, and its use.

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm::settings {

// A setting as the README lists it.
struct About {
  // A family of settings holds "<KEY>" where each member's key goes (see member_name).
  std::string_view name;
  // The value when the setting is unset or its text is refused, as a text of the setting; none when unset
  // means "not given".
  std::optional<std::string_view> fallback;
  std::string_view meaning;
};

// A setting read as a T: `value_of` gives the value a text stands for, or refuses the text.
template <class T>
struct Setting {
  About about;
  std::optional<T> (*value_of)(std::string_view text);
};

// The readings the settings use.
std::optional<std::string> filled_text(std::string_view text);             // any text but ""
std::optional<double> non_negative_number(std::string_view text);          // a finite decimal, 0 or more
std::optional<double> positive_number(std::string_view text);              // a finite decimal above 0
std::optional<std::chrono::seconds> whole_seconds(std::string_view text);  // whole seconds, 0 to 2^32 - 1

// The credentials, read with their .env file where the client is made (see api::load_credentials).
inline constexpr About kAccountId{"CF_ACCOUNT_ID", std::nullopt,
                                  "The account id the requests are made for, when none is saved on the settings "
                                  "screen; a `.env` file may give it."};
inline constexpr About kApiToken{"CF_API_TOKEN", std::nullopt,
                                 "The API token the requests carry, when none is saved on the settings screen; a "
                                 "`.env` file may give it."};

inline constexpr Setting<std::string> kApiBaseUrl{
    {"QUIVERMANTLE_API_BASE_URL", "https://api.cloudflare.com",
     "Another address of the rendering service, from the environment only: an `https://` address, or a plain "
     "`http://` one on this machine (127.0.0.1, `[::1]` or `localhost`)."},
    &filled_text};
inline constexpr Setting<double> kRequestsPerSecond{
    {"QUIVERMANTLE_REQUESTS_PER_SECOND", std::nullopt,
     "A pace the program keeps a few per cent under, for when the plan's rate is known, so that it is not refused "
     "at all."},
    &positive_number};
inline constexpr Setting<std::chrono::seconds> kRateLimitSeconds{
    {"QUIVERMANTLE_RATE_LIMIT_SECONDS", "180",
     "A request whose own waits for the rate limit have reached this many seconds takes its next refusal as its "
     "answer."},
    &whole_seconds};
inline constexpr Setting<double> kWaitScale{
    {"QUIVERMANTLE_WAIT_SCALE", "1",
     "Multiplies every wait the program chooses or is told and every pause before a try again."},
    &non_negative_number};
inline constexpr Setting<std::string> kWalmartHost{
    {"QUIVERMANTLE_WALMART_HOST", "www.walmart.com", "The host the Walmart search asks."}, &filled_text};
inline constexpr Setting<std::string> kAmazonHost{
    {"QUIVERMANTLE_AMAZON_HOST_<KEY>", std::nullopt,
     "The host the Amazon search asks for the marketplace of that key (upper case, \".\" as \"_\", e.g. `CO_UK`), "
     "instead of the marketplace's own."},
    &filled_text};

// Every setting, in the README's order.
inline constexpr std::array kSettings{
    kAccountId,       kApiToken,          kApiBaseUrl.about, kRequestsPerSecond.about, kRateLimitSeconds.about,
    kWaitScale.about, kWalmartHost.about, kAmazonHost.about,
};

// The name of a family's member: `key` in upper case with "." as "_" where the name holds "<KEY>".
std::string member_name(const About& about, std::string_view key);

// The setting's text in the environment, none when unset; of the member `key` for a family.
std::optional<std::string> set_text(const About& about, std::string_view key = {});

// The setting's value: its text in the environment when set and taken, else its fallback; none when it has
// neither.
template <class T>
std::optional<T> read(const Setting<T>& setting, std::string_view key = {}) {
  if (auto text = set_text(setting.about, key))
    if (auto value = setting.value_of(*text)) return value;
  if (setting.about.fallback) return setting.value_of(*setting.about.fallback);
  return std::nullopt;
}

}  // namespace qm::settings
