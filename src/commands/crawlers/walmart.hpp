#pragma once

// The Walmart search crawler: up to five result pages, read from the page data script of each page.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/json/record.hpp"
#include "src/commands/crawlers/crawler_runner.hpp"

namespace qm::app::crawlers {

struct WalmartProduct {
  std::optional<std::string> name;
  std::optional<std::string> brand;
  std::optional<std::string> us_item_id;
  std::optional<std::string> canonical_url;
  std::optional<std::string> image;
  std::optional<double> price;
  std::optional<double> was_price;
  std::optional<std::string> price_range;
  std::optional<std::string> savings;
  std::optional<double> average_rating;
  std::optional<std::uint64_t> number_of_reviews;
  std::optional<std::string> seller;
  std::optional<std::string> fulfillment_type;
  std::optional<std::string> availability;
  std::optional<bool> in_stock;
  std::optional<bool> is_sponsored;
};

// A product as the result files hold it: every key, absent values as null; written sorted (to_value), as
// the JSON file and the CSV file's columns have it.
const json::Record<WalmartProduct>& describe(json::Tag<WalmartProduct>);

// The value under a dotted path of object keys, or nullptr.
const json::Tree* value_at_path(const json::Tree& value, std::string_view path);
// A product listing: "name" is a string and "__typename" is none of the advertisement tiles.
bool is_listing_item(const json::Tree& item);
// The per-page repeat filter: items without a non-empty "usItemId" always pass.
bool is_new_item_id(std::unordered_set<std::string>& page_ids, const json::Tree& item);
WalmartProduct parse_walmart_item(const json::Tree& item);
// The listings of one result page from its page-data script, after the advertisement and per-page repeat
// filters; fails with the page's error text.
Expected<std::vector<WalmartProduct>, std::string> parse_walmart_page(std::string_view html);
// Every selector the crawler uses: the page-data script, then the element the service waits for.
std::span<const std::string_view> walmart_selectors();

// The shop's host: the setting QUIVERMANTLE_WALMART_HOST.
std::string walmart_host();

class WalmartSearchCrawler : public Crawler {
 public:
  std::string_view identifier() const override { return "walmart_search"; }
  asio::awaitable<SearchResult> start_search(http::ClientPtr client, const json::Value& params, AppHandlePtr app,
                                             const std::string& task_id) const override;
};

}  // namespace qm::app::crawlers
