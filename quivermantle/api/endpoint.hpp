#pragma once

// Credentials from the environment and one client value per endpoint of the rendering service.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The service's base address: QUIVERMANTLE_API_BASE_URL, default "https://api.cloudflare.com".
std::string api_base_url();

ApiResult<Credentials> load_credentials();
ApiResult<HeaderMap> build_headers(const std::string& api_token);

// The client of the endpoint of that name, from the credentials of this moment.
ApiResult<EndpointClient> new_endpoint_client(std::string_view endpoint);
ApiResult<EndpointClient> new_crawl_client();
ApiResult<EndpointClient> new_content_client();

}  // namespace qm::api
