#pragma once

// Credentials from the environment and one client value per endpoint of the rendering service.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env/env.hpp"
#include "quivermantle/api/error.hpp"

namespace qm::api {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

struct EndpointClient {
  std::string url;
  HeaderMap headers;  // Authorization "Bearer {}", then Content-Type "application/json"
};

struct Credentials {
  std::string account_id;
  std::string api_token;
};

// The service's base address, without a closing "/": the setting QUIVERMANTLE_API_BASE_URL. Only an
// https:// address is taken, or a plain http:// one whose host is a loopback address (127.0.0.0/8, [::1],
// localhost); any other is refused with a Request error.
ApiResult<std::string> api_base_url();
// Whether `address` is one the token may be sent to by the rule above.
bool is_allowed_base_url(std::string_view address);

// Fills CF_ACCOUNT_ID and CF_API_TOKEN where the environment lacks them, from a ".env" file the loader
// trusts: what was read and what was passed over.
env::DotenvOutcome load_dotenv_credentials();
// The credentials of this moment, after load_dotenv_credentials().
ApiResult<Credentials> load_credentials();
ApiResult<HeaderMap> build_headers(const std::string& api_token);

// The client of the endpoint of that name, from the credentials of this moment.
ApiResult<EndpointClient> new_endpoint_client(std::string_view endpoint);
ApiResult<EndpointClient> new_crawl_client();
ApiResult<EndpointClient> new_content_client();

}  // namespace qm::api
