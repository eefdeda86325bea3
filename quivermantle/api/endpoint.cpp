#include "quivermantle/api/endpoint.hpp"

#include "platform/base/text.hpp"
#include "platform/env/env.hpp"
#include "platform/json/utf8.hpp"

namespace qm::api {
namespace {

constexpr const char* kDefaultBaseUrl = "https://api.cloudflare.com";

bool usable(const std::optional<std::string>& value) { return value && !value->empty() && json::is_valid_utf8(*value); }

}  // namespace

ApiResult<EndpointClient> new_endpoint_client(std::string_view endpoint) {
  auto credentials = load_credentials();
  if (!credentials) return unexpected(credentials.error());
  // The account id is one path segment: it can never reach another path of the service with the token.
  std::string url = api_base_url() + "/client/v4/accounts/" + text::percent_encode(credentials->account_id) +
                    "/browser-rendering/" + std::string(endpoint);
  auto headers = build_headers(credentials->api_token);
  if (!headers) return unexpected(headers.error());
  return EndpointClient{std::move(url), std::move(*headers)};
}

std::string api_base_url() {
  std::string base = env::get("QUIVERMANTLE_API_BASE_URL").value_or("");
  if (base.empty()) return kDefaultBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

ApiResult<Credentials> load_credentials() {
  env::load_dotenv();
  auto [account_id, api_token] = env::get_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  if (!usable(account_id) || !usable(api_token)) return unexpected(ApiError::missing_credentials());
  return Credentials{std::move(*account_id), std::move(*api_token)};
}

ApiResult<HeaderMap> build_headers(const std::string& api_token) {
  std::string authorization = "Bearer " + api_token;
  for (char ch : authorization)
    if (const auto b = static_cast<unsigned char>(ch); (b < 0x20 && b != '\t') || b == 0x7F)
      return unexpected(ApiError::missing_credentials());
  return HeaderMap{{"Authorization", std::move(authorization)}, {"Content-Type", "application/json"}};
}

ApiResult<EndpointClient> new_crawl_client() { return new_endpoint_client("crawl"); }
ApiResult<EndpointClient> new_content_client() { return new_endpoint_client("content"); }

}  // namespace qm::api
