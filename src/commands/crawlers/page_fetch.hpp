#pragma once

// What both site crawlers share for reading result pages: a page rendered through the content endpoint,
// the first match of a selector inside an element (select.hpp), and the query-string encoding of a search
// query.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/records/options.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/crawlers/html_select.hpp"

namespace qm::app::crawlers {

// How one page is rendered. `timeout` serves both the page load and the selector wait.
struct FetchOptions {
  std::string url;
  records::Viewport viewport{1280, 720, std::nullopt};
  std::optional<std::uint64_t> timeout;
  std::optional<std::string> wait_until;  // "domcontentloaded" when absent
  std::optional<std::string> wait_for_selector;
  std::optional<std::string> referer;
  std::optional<std::string> user_agent;
  std::optional<json::Value> extra_headers;  // object of header names to values
  std::optional<bool> best_attempt;

  explicit FetchOptions(std::string page_url) : url(std::move(page_url)) {}
};

// The content request for the options (url, viewport, gotoOptions always; the rest when set).
records::ContentPayload content_payload(const FetchOptions& options);

// One request to the content endpoint with credentials read now; the rendered HTML or the error text.
// `on_rate_limit` hears of its waits for the service's rate limit.
asio::awaitable<Expected<std::string, std::string>> fetch_html(http::Client& client, FetchOptions options,
                                                               api::RateLimitObserver on_rate_limit = {});

// application/x-www-form-urlencoded: unreserved bytes kept, space as "+", every other byte as %XX.
std::string form_urlencode(std::string_view text);

}  // namespace qm::app::crawlers
