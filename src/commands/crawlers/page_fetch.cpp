/*
 * Builds the content service's request from FetchOptions and sends it through a new endpoint,
 * turning endpoint failures, request failures and an empty result into display texts. Also
 * form-encodes text, with spaces written as "+".
 */
#include "src/commands/crawlers/page_fetch.hpp"

#include "platform/base/text.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/requests.hpp"

namespace qm::app::crawlers {

records::ContentPayload content_payload(const FetchOptions& options) {
  records::ContentPayload payload;
  payload.url = options.url;
  payload.viewport = options.viewport;
  records::GotoOptions go;
  // Without a wait_until the page load waits for "domcontentloaded".
  go.wait_until = options.wait_until.value_or("domcontentloaded");
  go.timeout = options.timeout;
  go.referer = options.referer;
  payload.goto_options = go;
  if (options.wait_for_selector)
    payload.wait_for_selector = records::WaitForSelector{*options.wait_for_selector, options.timeout};
  payload.user_agent = options.user_agent;
  // Headers are copied only when given, so an absent set leaves the field unset in the payload.
  if (options.extra_headers) {
    json::FurtherKeys headers;
    for (const auto& [name, value] : options.extra_headers->items()) headers[name] = value;
    payload.set_extra_http_headers = std::move(headers);
  }
  payload.best_attempt = options.best_attempt;
  return payload;
}

asio::awaitable<Expected<std::string, std::string>> fetch_html(http::Client& client, FetchOptions options,
                                                               api::RateLimitObserver on_rate_limit) {
  auto endpoint = api::new_content_client();
  if (!endpoint) co_return unexpected(api::display_api_error(endpoint.error()));
  auto answer =
      co_await api::request_content(client, std::move(*endpoint), content_payload(options), std::move(on_rate_limit));
  if (!answer) co_return unexpected(api::display_api_error(answer.error()));
  // An answer that succeeds but carries no HTML is still an error for the caller.
  if (!answer->result) co_return unexpected(std::string("No HTML content returned"));
  co_return std::move(*answer->result);
}

std::string form_urlencode(std::string_view text) {
  return qm::text::percent_encode(text, {.also_plain = "", .space_as_plus = true});
}

}  // namespace qm::app::crawlers
