#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "src/credentials/credentials.hpp"

namespace qm::app {

asio::awaitable<Expected<bool, std::string>> validate_credentials(AppStatePtr state) {
  auto client = api::new_crawl_client();
  if (!client) co_return unexpected(api::display_api_error(client.error()));
  http::Request request;
  request.method = "GET";
  request.url = client->url;
  request.headers = client->headers;
  auto response = co_await state->client->send(std::move(request));
  if (!response) co_return unexpected(std::move(response).error().text);
  const auto status = response->status;
  co_return (status >= 200 && status <= 299) || status == 400;
}

}  // namespace qm::app
