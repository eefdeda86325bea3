#include "src/commands/crawlers/amazon.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/env/env.hpp"
#include "src/commands/crawlers/utils/browser.hpp"

namespace qm::app::crawlers {

namespace {

struct MarketplaceRow {
  std::string_view key;
  std::string_view host;
  std::string_view currency;
  std::string_view accept_language;
};

constexpr MarketplaceRow kDefaultRow{"com", "www.amazon.com", "USD", "en-US,en;q=0.9"};
constexpr MarketplaceRow kMarketplaces[] = {
    {"ca", "www.amazon.ca", "CAD", "en-CA,en;q=0.9"},
    {"co.uk", "www.amazon.co.uk", "GBP", "en-GB,en;q=0.9"},
    {"de", "www.amazon.de", "EUR", "de-DE,de;q=0.9,en;q=0.8"},
    {"fr", "www.amazon.fr", "EUR", "fr-FR,fr;q=0.9,en;q=0.8"},
    {"it", "www.amazon.it", "EUR", "it-IT,it;q=0.9,en;q=0.8"},
    {"es", "www.amazon.es", "EUR", "es-ES,es;q=0.9,en;q=0.8"},
    {"co.jp", "www.amazon.co.jp", "JPY", "ja-JP,ja;q=0.9,en;q=0.8"},
    {"in", "www.amazon.in", "INR", "en-IN,en;q=0.9"},
    {"com.br", "www.amazon.com.br", "BRL", "pt-BR,pt;q=0.9,en;q=0.8"},
    {"com.mx", "www.amazon.com.mx", "MXN", "es-MX,es;q=0.9,en;q=0.8"},
    {"com.au", "www.amazon.com.au", "AUD", "en-AU,en;q=0.9"},
    {"nl", "www.amazon.nl", "EUR", "nl-NL,nl;q=0.9,en;q=0.8"},
    {"sg", "www.amazon.sg", "SGD", "en-SG,en;q=0.9"},
    {"ae", "www.amazon.ae", "AED", "en-AE,en;q=0.9"},
    {"sa", "www.amazon.sa", "SAR", "ar-SA,en;q=0.9"},
    {"se", "www.amazon.se", "SEK", "sv-SE,sv;q=0.9,en;q=0.8"},
    {"pl", "www.amazon.pl", "PLN", "pl-PL,pl;q=0.9,en;q=0.8"},
    {"com.be", "www.amazon.com.be", "EUR", "fr-BE,nl-BE;q=0.9,en;q=0.8"},
    {"at", "www.amazon.at", "EUR", "de-AT,de;q=0.9,en;q=0.8"},
    {"com.tr", "www.amazon.com.tr", "TRY", "tr-TR,tr;q=0.9,en;q=0.8"},
    {"eg", "www.amazon.eg", "EGP", "ar-EG,en;q=0.9"},
    {"ie", "www.amazon.ie", "EUR", "en-IE,en;q=0.9"},
    {"cz", "www.amazon.cz", "CZK", "cs-CZ,cs;q=0.9,en;q=0.8"},
    {"cn", "www.amazon.cn", "CNY", "zh-CN,zh;q=0.9,en;q=0.8"},
};

constexpr std::string_view kReferer = "https://www.google.com/";
constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36";

std::string host_setting(const MarketplaceRow& row) {
  std::string name = "QUIVERMANTLE_AMAZON_HOST_";
  for (char c : row.key) name.push_back(c == '.' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  auto value = env::get(name);
  return value && !value->empty() ? *value : std::string(row.host);
}

json::Value text_or_null(const std::optional<std::string>& value) { return value ? json::Value(*value) : json::Value(); }
json::Value number_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json::Value(*value) : json::Value();
}

// The offscreen rule: the element's whole text, digits and "." only.
std::optional<double> offscreen_price(const html::Element& element) { return parse_double(keep_price_chars(element.text())); }

std::optional<double> card_price(const html::Element& card) {
  if (auto offscreen = card.select_first("span.a-price:not([data-a-strike]) span.a-offscreen")) {
    return offscreen_price(*offscreen);
  }
  auto whole = select_text(card, "span.a-price:not([data-a-strike]) span.a-price-whole");
  if (!whole) return std::nullopt;
  std::string fraction = select_text(card, "span.a-price:not([data-a-strike]) span.a-price-fraction").value_or("00");
  std::string digits;
  for (char c : *whole) {
    if (c != ',' && c != '.') digits.push_back(c);
  }
  return parse_double(digits + "." + fraction);
}

std::optional<double> card_rating(const html::Element& card) {
  auto text = select_text(card, "span.a-icon-alt");
  if (!text) return std::nullopt;
  return parse_double(first_word(*text));
}

bool contains_sponsored(const std::string& text) {
  icu::UnicodeString folded = icu::UnicodeString::fromUTF8(text);
  folded.toLower(icu::Locale::getRoot());
  std::string lower;
  folded.toUTF8String(lower);
  return lower.find("sponsored") != std::string::npos;
}

}  // namespace

Marketplace marketplace_for_domain(std::string_view domain) {
  const MarketplaceRow* row = &kDefaultRow;
  for (const auto& candidate : kMarketplaces) {
    if (candidate.key == domain) row = &candidate;
  }
  return Marketplace{host_setting(*row), row->currency, row->accept_language};
}

std::string keep_price_chars(std::string_view text) {
  std::string kept;
  for (char c : text) {
    if ((c >= '0' && c <= '9') || c == '.') kept.push_back(c);
  }
  return kept;
}

std::optional<double> parse_double(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::string lower;
  for (char c : text.substr(i)) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "inf" || lower == "infinity" || lower == "nan") {
    bool negative = !text.empty() && text[0] == '-';
    if (lower == "nan") return std::nan("");
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  std::size_t digits = 0, points = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      if (++points > 1) return std::nullopt;
    } else {
      break;
    }
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0 || i != text.size()) return std::nullopt;
  }
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

json::Value amazon_product_to_json(const AmazonProduct& p) {
  return json::Value{{"asin", text_or_null(p.asin)},
                     {"averageRating", number_or_null(p.average_rating)},
                     {"currency", text_or_null(p.currency)},
                     {"image", text_or_null(p.image)},
                     {"isPrime", p.is_prime},
                     {"isSponsored", p.is_sponsored},
                     {"listPrice", number_or_null(p.list_price)},
                     {"name", text_or_null(p.name)},
                     {"numberOfRatings", text_or_null(p.number_of_ratings)},
                     {"price", number_or_null(p.price)},
                     {"url", text_or_null(p.url)}};
}

std::optional<AmazonProduct> parse_amazon_card(const html::Element& card, const Marketplace& marketplace) {
  AmazonProduct product;
  product.asin = card.attribute("data-asin");
  if (!product.asin || product.asin->empty()) return std::nullopt;
  product.name = select_text(card, "h2 a span");
  if (!product.name) product.name = select_text(card, "h2 span");
  if (!product.name) return std::nullopt;
  if (auto href = select_attr(card, "h2 a", "href")) {
    product.url = href->starts_with("http") ? *href : "https://" + marketplace.host + *href;
  }
  product.image = select_attr(card, "img.s-image", "src");
  product.price = card_price(card);
  if (auto strike = card.select_first("span.a-price[data-a-strike] span.a-offscreen")) {
    product.list_price = offscreen_price(*strike);
  }
  product.average_rating = card_rating(card);
  product.number_of_ratings = select_text(card, "span.a-size-base.s-underline-text");
  if (!product.number_of_ratings) product.number_of_ratings = select_text(card, "[data-csa-c-type='widget'] span.a-size-base");
  product.is_prime = card.select_first("i.a-icon-prime").has_value();
  product.is_sponsored = card.select_first(".puis-sponsored-label-text").has_value();
  if (!product.is_sponsored) {
    auto secondary = select_text(card, ".a-color-secondary");
    product.is_sponsored = secondary && contains_sponsored(*secondary);
  }
  product.currency = std::string(marketplace.currency);
  return product;
}

asio::awaitable<SearchResult> AmazonSearchCrawler::start_search(http::ClientPtr client, const json::Value& params,
                                                                AppHandlePtr app, const std::string& task_id) const {
  auto query = query_text(params);
  if (!query) co_return unexpected(std::string("Search query is required"));
  std::string domain = "com";
  if (params.contains("domain") && params["domain"].is_string()) domain = params["domain"].get<std::string>();
  const Marketplace marketplace = marketplace_for_domain(domain);
  const std::uint32_t pages = page_count(params);
  const std::string search_url = fmt::format("https://{}/s?k={}", marketplace.host, form_urlencode(*query));

  json::Value headers{{"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8"},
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
    auto html = co_await fetch_html(*client, std::move(options));
    if (!html) co_return unexpected(html.error());

    html::Document document(*html);
    auto card_selector = html::Selector::parse(kAmazonCardSelector);
    if (!card_selector) co_return unexpected(std::string("Invalid result selector"));
    for (const auto& card : document.select_all(*card_selector)) {
      auto product = parse_amazon_card(card, marketplace);
      if (!product) continue;
      if (!seen.insert(*product->asin).second) continue;
      kept.push_back(std::move(*product));
    }
  }

  json::Value data = json::Value::array();
  for (const auto& product : kept) data.push_back(amazon_product_to_json(product));
  co_return CrawlerOutput{search_url, std::move(data), kept.size()};
}

}  // namespace qm::app::crawlers
