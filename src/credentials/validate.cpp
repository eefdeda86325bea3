/*
 * Builds a crawl client, then asks the shared HTTP client whether the crawl endpoint accepts the
 * credentials; either failure becomes its display text.
 */
#include "quivermantle/api/requests.hpp"
#include "src/credentials/credentials.hpp"

namespace qm::app {

asio::awaitable<Expected<bool, std::string>> validate_credentials(AppStatePtr state) {
  auto client = api::new_crawl_client();
  if (!client) co_return unexpected(api::display_api_error(client.error()));
  auto valid = co_await api::check_crawl_credentials(*state->client, *client);
  if (!valid) co_return unexpected(api::display_api_error(valid.error()));
  co_return *valid;
}

}  // namespace qm::app
