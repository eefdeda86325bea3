/*
 * Runs an Amazon product search for one marketplace. Each result page is fetched through the
 * rendering fetch, parsed into products by parse_amazon_page, and merged in page order, keeping
 * one product per ASIN. The result holds the first page's URL, the products as JSON and their
 * count. Progress is emitted before each page and while its fetch waits.
 */
#include "src/commands/crawlers/amazon.hpp"

#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "src/commands/crawlers/page_fetch.hpp"

namespace qm::app::crawlers {

namespace {

constexpr std::string_view kReferer = "https://www.google.com/";
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

}  // namespace

asio::awaitable<SearchResult> AmazonSearchCrawler::start_search(http::ClientPtr client, const json::Value& params,
                                                                AppHandlePtr app, const std::string& task_id) const {
  auto query = query_text(params);
  // A missing query fails the search before any page is fetched.
  if (!query) co_return unexpected(std::string("Search query is required"));
  std::string domain = "com";
  // The domain defaults to "com". A value that is not a string is ignored, and one that names no
  // table row fails the search.
  if (params.contains("domain") && params["domain"].is_string()) domain = params["domain"].get<std::string>();
  const auto found = marketplace_for_domain(domain);
  if (!found) co_return unexpected(unknown_marketplace_text(domain));
  const Marketplace& marketplace = *found;
  const std::uint32_t pages = page_count(params);
  const std::string search_url = fmt::format("https://{}/s?k={}", marketplace.host, form_urlencode(*query));

  json::Value headers{
      {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
      {"Accept-Encoding", "gzip, deflate, br"},
      {"Accept-Language", marketplace.accept_language},
      {"Cache-Control", "max-age=0"},
      {"Sec-Fetch-Dest", "document"},
      {"Sec-Fetch-Mode", "navigate"},
      {"Sec-Fetch-Site", "cross-site"},
      {"Sec-Fetch-User", "?1"},
      {"Upgrade-Insecure-Requests", "1"}};

  std::vector<AmazonProduct> kept;
  std::unordered_set<std::string> seen;
  for (std::uint32_t page = 1; page <= pages; ++page) {
    // Page 1 uses the bare search URL; later pages add their number, so page 3 gives "...&page=3".
    std::string url = page == 1 ? search_url : fmt::format("{}&page={}", search_url, page);
    emit_progress(*app, task_id, page, pages);
    FetchOptions options(url);
    options.timeout = 60000;
    options.wait_until = "networkidle0";
    options.wait_for_selector = std::string(kAmazonCardSelector);
    options.referer = std::string(kReferer);
    options.user_agent = std::string(kUserAgent);
    options.extra_headers = headers;
    options.best_attempt = true;
    auto html = co_await fetch_html(*client, std::move(options), progress_while_waiting(*app, task_id, page, pages));
    // One failed page fails the whole search, and the products from earlier pages are dropped.
    if (!html) co_return unexpected(html.error());

    auto products = parse_amazon_page(*html, marketplace);
    if (!products) co_return unexpected(products.error());
    for (auto& product : *products) {
      // Every parsed product has a non-empty ASIN. A product already seen on an earlier page keeps
      // its first place, and the later copy is dropped.
      if (seen.insert(*product.asin).second) kept.push_back(std::move(product));
    }
  }

  json::Value data = json::Value::array();
  for (const auto& product : kept) data.push_back(amazon_product_to_json(product));
  co_return CrawlerOutput{search_url, std::move(data), kept.size()};
}

}  // namespace qm::app::crawlers
