#pragma once

// Reading one Amazon search result page: the marketplace table, the product record of a result card and
// the card rules. Pure functions of the page's HTML, apart from the host settings of the marketplaces.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.hpp"
#include "platform/html/html.hpp"
#include "platform/json/tree.hpp"

namespace qm::app::crawlers {

// Where a storefront's stars text puts the rating.
enum class RatingForm {
  rating_first,       // "4.5 out of 5 stars": the rating is the text's first word
  scale_first,        // "5 yıldız üzerinden 4,5": the text begins with the scale, the rating is the next number
  scale_first_glued,  // "5つ星のうち4.4": no blank around the numbers; the scale is the first, the rating the second
};

struct Marketplace {
  std::string host;
  std::string_view currency;
  std::string_view accept_language;
  // The storefront writes "12,99" for twelve ninety-nine (and "1.299,00" for a thousand and more).
  bool decimal_comma = false;
  RatingForm rating_form = RatingForm::rating_first;
};

// One storefront of the marketplace table, which the front end lists in this order (the ctest of
// tests/src/backend_facts_test.cpp keeps ui/src/lib/backend-marketplaces.json equal to it).
struct MarketplaceRow {
  std::string_view key;      // the "domain" parameter's value
  std::string_view country;  // the front end's label
  std::string_view host;
  std::string_view currency;
  std::string_view accept_language;
  bool decimal_comma;
  RatingForm rating_form;
};

// Every marketplace, the United States first.
std::span<const MarketplaceRow> amazon_marketplaces();

// The marketplace of a "domain" key (compared exactly), or none for a key that names none. The host is the
// setting QUIVERMANTLE_AMAZON_HOST_<KEY> (upper case, "." as "_", e.g. ..._CO_UK) when set, else the
// storefront's own host.
std::optional<Marketplace> marketplace_for_domain(std::string_view domain);
// The search's error for a key that names no marketplace.
std::string unknown_marketplace_text(std::string_view domain);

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

// Every key, sorted; absent values and non-finite numbers as null.
json::Value amazon_product_to_json(const AmazonProduct& product);

// One result card; nothing when it has no ASIN or no title.
std::optional<AmazonProduct> parse_amazon_card(const html::Element& card, const Marketplace& marketplace);
// Every card of a result page in document order, skipped cards left out and repeats kept; fails only with
// "Invalid result selector".
Expected<std::vector<AmazonProduct>, std::string> parse_amazon_page(std::string_view html,
                                                                    const Marketplace& marketplace);

// The ASCII digits and "." of the text, in order.
std::string keep_price_chars(std::string_view text);
// A whole decimal or exponent number, or inf/infinity/nan; nothing for anything else.
std::optional<double> parse_double(std::string_view text);
// A price text's number by the storefront's convention: the digits with "." as the decimal point, or with
// "," as the decimal comma (the other mark, spaces and symbols dropped).
std::optional<double> read_price(std::string_view text, bool decimal_comma);
// The rating of a stars text. A text holding two numbers, one of them the scale 5 and the other not above
// it, has the other as its rating whatever the form; any other text is read by the storefront's form, its
// numbers by its convention.
std::optional<double> read_rating(std::string_view text, const Marketplace& marketplace);
// A rating count as a page writes it: digits with grouping marks ("84,753", "1.234", "1,00,000"), or
// rounded with K or M ("84.7K"), optionally in brackets.
bool is_rating_count(std::string_view text);
// The count in a ratings link's label ("84,753" of "84,753 ratings"), when it reads as one.
std::optional<std::string> count_in_label(std::string_view label);

inline constexpr std::string_view kAmazonCardSelector = "div[data-component-type='s-search-result']";
// Every selector the card rules use, the card selector first.
std::span<const std::string_view> amazon_selectors();

}  // namespace qm::app::crawlers
