#pragma once

// The Amazon search crawler: up to five result pages of one marketplace, one product per result card.

#include <optional>
#include <string>
#include <string_view>

#include "platform/html/html.hpp"
#include "src/commands/crawlers/mod.hpp"

namespace qm::app::crawlers {

struct Marketplace {
  std::string host;
  std::string_view currency;
  std::string_view accept_language;
};

// The row for a "domain" key (compared exactly); unknown keys give the United States row. The host is the
// setting QUIVERMANTLE_AMAZON_HOST_<KEY> (upper case, "." as "_", e.g. ..._CO_UK) when set, else the
// storefront's own host.
Marketplace marketplace_for_domain(std::string_view domain);

struct AmazonProduct {
  std::optional<std::string> asin;
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> image;
  std::optional<double> price;
  std::optional<double> list_price;
  std::optional<std::string> currency;
  std::optional<double> average_rating;
  std::optional<std::string> number_of_ratings;
  bool is_prime = false;
  bool is_sponsored = false;
};

// All eleven keys, sorted; absent values and non-finite numbers as null.
json::Value amazon_product_to_json(const AmazonProduct& product);

// One result card; nothing when it has no ASIN or no title.
std::optional<AmazonProduct> parse_amazon_card(const html::Element& card, const Marketplace& marketplace);

// The ASCII digits and "." of the text, in order.
std::string keep_price_chars(std::string_view text);
// A whole decimal or exponent number, or inf/infinity/nan; nothing for anything else.
std::optional<double> parse_double(std::string_view text);

inline constexpr std::string_view kAmazonCardSelector = "div[data-component-type='s-search-result']";

class AmazonSearchCrawler : public Crawler {
 public:
  std::string_view identifier() const override { return "amazon_search"; }
  asio::awaitable<SearchResult> start_search(http::ClientPtr client, const json::Value& params, AppHandlePtr app,
                                             const std::string& task_id) const override;
};

}  // namespace qm::app::crawlers
