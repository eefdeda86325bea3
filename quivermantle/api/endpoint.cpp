/*
 * Reads the account id and token from the environment after a .env load, builds the bearer
 * headers, and joins them with the configured base address into one client value per endpoint. The
 * base address is checked before any request goes out: https to any host, plain http only to a
 * loopback authority with an optional numeric port.
 */
#include "quivermantle/api/endpoint.hpp"

#include <algorithm>

#include "platform/base/text.hpp"
#include "platform/env/env.hpp"
#include "platform/http/client.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/api/settings.hpp"

namespace qm::api {
namespace {

// An absent, empty or non-UTF-8 value counts as missing.
bool usable(const std::optional<std::string>& value) { return value && !value->empty() && json::is_valid_utf8(*value); }

// The host of an http:// authority ("host", "host:port", "[v6]:port"), loopback only; no user part.
bool is_loopback_authority(std::string_view authority) {
  // Any "@" is refused, so a user part cannot make its text stand where the host is read.
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  std::string_view port;
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    // For "[::1]:8080" the port becomes ":8080" and the host "::1"; that is the only bracketed
    // host taken.
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (host != "::1") return false;
  } else {
    const auto colon = host.find(':');
    if (colon != std::string_view::npos) {
      // The port keeps its colon so the check below can tell "host:" (refused) from no port at
      // all.
      port = host.substr(colon);
      host = host.substr(0, colon);
    }
    if (!http::is_loopback_host(host)) return false;
  }
  if (port.empty()) return true;
  // ":8080" passes; ":" and a port with anything but ASCII digits, such as "]x" or ":80a", fail.
  // Only digits are checked, not the number's size.
  if (port.front() != ':' || port.size() == 1) return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_allowed_base_url(std::string_view address) {
  // An https address needs at least one character after the scheme; its host is not checked
  // further.
  if (text::starts_with_ignoring_case(address, "https://")) return address.size() > 8;
  if (!text::starts_with_ignoring_case(address, "http://")) return false;
  std::string_view rest = address.substr(7);
  return is_loopback_authority(rest.substr(0, rest.find_first_of("/?#")));
}

ApiResult<EndpointClient> new_endpoint_client(std::string_view endpoint) {
  auto credentials = load_credentials();
  if (!credentials) return unexpected(credentials.error());
  // The account id is one path segment: it can never reach another path of the service with the token.
  auto base = api_base_url();
  if (!base) return unexpected(std::move(base).error());
  std::string url = *base + "/client/v4/accounts/" + text::percent_encode(credentials->account_id) +
                    "/browser-rendering/" + std::string(endpoint);
  auto headers = build_headers(credentials->api_token);
  if (!headers) return unexpected(headers.error());
  return EndpointClient{std::move(url), std::move(*headers)};
}

ApiResult<std::string> api_base_url() {
  std::string base = settings::read(settings::kApiBaseUrl).value();
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!is_allowed_base_url(base)) {
    return unexpected(
        ApiError::request(std::string(settings::kApiBaseUrl.about.name) +
                          " must be an https:// address (plain http:// only to a loopback address): " + base));
  }
  return base;
}

env::DotenvOutcome load_dotenv_credentials() {
  // Only the credentials: where they are sent is the user's setting alone.
  return env::load_dotenv({settings::kAccountId.name, settings::kApiToken.name});
}

ApiResult<Credentials> load_credentials() {
  // The outcome is not looked at here; whatever the environment holds after the load is what is
  // checked.
  load_dotenv_credentials();
  auto [account_id, api_token] = env::get_pair(settings::kAccountId.name, settings::kApiToken.name);
  if (!usable(account_id) || !usable(api_token)) return unexpected(ApiError::missing_credentials());
  return Credentials{std::move(*account_id), std::move(*api_token)};
}

ApiResult<HeaderMap> build_headers(const std::string& api_token) {
  std::string authorization = "Bearer " + api_token;
  // A control byte other than tab, or DEL, anywhere in the token is refused before it can reach a
  // header line, and reported as missing credentials.
  for (char ch : authorization)
    if (const auto b = static_cast<unsigned char>(ch); (b < 0x20 && b != '\t') || b == 0x7F)
      return unexpected(ApiError::missing_credentials());
  return HeaderMap{{"Authorization", std::move(authorization)}, {"Content-Type", "application/json"}};
}

ApiResult<EndpointClient> new_crawl_client() { return new_endpoint_client("crawl"); }
ApiResult<EndpointClient> new_content_client() { return new_endpoint_client("content"); }

}  // namespace qm::api
