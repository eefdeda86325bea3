#include "src/commands/crawlers/walmart.hpp"

#include <vector>

#include <fmt/format.h>

#include "platform/html/html.hpp"
#include "quivermantle/api/settings.hpp"
#include "src/commands/crawlers/page_fetch.hpp"

namespace qm::app::crawlers {

namespace {

constexpr std::string_view kScriptSelector = "script#__NEXT_DATA__";
constexpr std::string_view kItemStackSelector = "[data-testid='item-stack']";
constexpr std::string_view kSelectors[] = {kScriptSelector, kItemStackSelector};

json::Value text_or_null(const std::optional<std::string>& v) { return v ? json::Value(*v) : json::Value(); }
json::Value double_or_null(const std::optional<double>& v) { return v ? json::Value(*v) : json::Value(); }
template <class T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value();
}

std::optional<std::string> read_text(const json::Tree* v) {
  if (v && v->is_string()) return v->text;
  return std::nullopt;
}
std::optional<double> read_double(const json::Tree* v) {
  if (!v) return std::nullopt;
  switch (v->kind) {
    case json::Tree::Kind::Integer:
      return static_cast<double>(v->integer);
    case json::Tree::Kind::Unsigned:
      return static_cast<double>(v->uinteger);
    case json::Tree::Kind::Float:
      return v->number;
    default:
      return std::nullopt;
  }
}
std::optional<std::uint64_t> read_unsigned(const json::Tree* v) {
  if (v && v->kind == json::Tree::Kind::Unsigned) return v->uinteger;
  return std::nullopt;
}
std::optional<bool> read_bool(const json::Tree* v) {
  if (v && v->kind == json::Tree::Kind::Boolean) return v->boolean;
  return std::nullopt;
}

template <class T>
std::optional<T> either(std::optional<T> first, std::optional<T> second) {
  return first ? first : second;
}

// The last member of a key, as the free JSON value keeps it.
const json::Tree* member(const json::Tree& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Tree* found = nullptr;
  for (const auto& [name, value] : object.members) {
    if (name == key) found = &value;
  }
  return found;
}

}  // namespace

std::string walmart_host() { return settings::read(settings::kWalmartHost).value(); }

const json::Tree* value_at_path(const json::Tree& value, std::string_view path) {
  const json::Tree* current = &value;
  while (true) {
    std::size_t dot = path.find('.');
    current = member(*current, path.substr(0, dot));
    if (!current) return nullptr;
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

bool is_listing_item(const json::Tree& item) {
  const json::Tree* name = member(item, "name");
  if (!name || !name->is_string()) return false;
  const json::Tree* type = member(item, "__typename");
  if (!type || !type->is_string()) return true;
  return type->text != "SponsoredAd" && type->text != "TileTakeover" && type->text != "AdPlaceholder";
}

bool is_new_item_id(std::unordered_set<std::string>& page_ids, const json::Tree& item) {
  auto id = read_text(member(item, "usItemId"));
  if (!id || id->empty()) return true;
  return page_ids.insert(*id).second;
}

WalmartProduct parse_walmart_item(const json::Tree& item) {
  auto at = [&](std::string_view path) { return value_at_path(item, path); };
  WalmartProduct p;
  p.name = read_text(at("name"));
  p.brand = read_text(at("brand"));
  p.us_item_id = read_text(at("usItemId"));
  p.canonical_url = read_text(at("canonicalUrl"));
  p.image = either(read_text(at("imageInfo.thumbnailUrl")), read_text(at("image")));
  p.price = either(read_double(at("priceInfo.currentPrice.price")), read_double(at("price")));
  p.was_price = read_double(at("priceInfo.wasPrice.price"));
  p.price_range = read_text(at("priceInfo.priceRange"));
  p.savings = read_text(at("priceInfo.savings"));
  p.average_rating = either(read_double(at("rating.averageRating")), read_double(at("averageRating")));
  p.number_of_reviews = either(read_unsigned(at("rating.numberOfReviews")), read_unsigned(at("numberOfReviews")));
  p.seller = either(read_text(at("sellerInfo.sellerName")), read_text(at("seller")));
  p.fulfillment_type = read_text(at("fulfillmentType"));
  p.availability = either(read_text(at("availabilityStatusV2.display")), read_text(at("availabilityStatus")));
  if (auto value = read_text(at("availabilityStatusV2.value"))) {
    p.in_stock = *value == "IN_STOCK";
  } else {
    p.in_stock = read_bool(at("inStock"));
  }
  p.is_sponsored = either(read_bool(at("isSponsoredFlag")), read_bool(at("isSponsored")));
  return p;
}

json::Value walmart_product_to_json(const WalmartProduct& p) {
  return json::Value{{"availability", text_or_null(p.availability)},
                     {"averageRating", double_or_null(p.average_rating)},
                     {"brand", text_or_null(p.brand)},
                     {"canonicalUrl", text_or_null(p.canonical_url)},
                     {"fulfillmentType", text_or_null(p.fulfillment_type)},
                     {"image", text_or_null(p.image)},
                     {"inStock", or_null(p.in_stock)},
                     {"isSponsored", or_null(p.is_sponsored)},
                     {"name", text_or_null(p.name)},
                     {"numberOfReviews", or_null(p.number_of_reviews)},
                     {"price", double_or_null(p.price)},
                     {"priceRange", text_or_null(p.price_range)},
                     {"savings", text_or_null(p.savings)},
                     {"seller", text_or_null(p.seller)},
                     {"usItemId", text_or_null(p.us_item_id)},
                     {"wasPrice", double_or_null(p.was_price)}};
}

std::span<const std::string_view> walmart_selectors() { return kSelectors; }

Expected<std::vector<WalmartProduct>, std::string> parse_walmart_page(std::string_view html) {
  // Per thread, as modest's matcher takes a selector as mutable.
  thread_local const std::optional<html::Selector> script_selector = html::Selector::parse(kScriptSelector);
  if (!script_selector) return unexpected(fmt::format("Could not find script tag: {}", kScriptSelector));
  html::Document document(html);
  auto script = document.select_first(*script_selector);
  if (!script) return unexpected(fmt::format("Could not find script tag: {}", kScriptSelector));
  auto data = json::parse_tree(script->text());
  if (!data) return unexpected(fmt::format("Failed to parse JSON from script tag: {}", data.error()));
  const json::Tree* stacks = value_at_path(*data, "props.pageProps.initialData.searchResult.itemStacks");
  if (!stacks || !stacks->is_array()) return unexpected(std::string("Could not find itemStacks in __NEXT_DATA__"));

  std::vector<WalmartProduct> products;
  std::unordered_set<std::string> page_ids;
  for (const auto& stack : stacks->items) {
    const json::Tree* items = member(stack, "items");
    if (!items || !items->is_array()) continue;
    for (const auto& item : items->items) {
      if (is_listing_item(item) && is_new_item_id(page_ids, item)) products.push_back(parse_walmart_item(item));
    }
  }
  return products;
}

asio::awaitable<SearchResult> WalmartSearchCrawler::start_search(http::ClientPtr client, const json::Value& params,
                                                                 AppHandlePtr app, const std::string& task_id) const {
  auto query = query_text(params);
  if (!query) co_return unexpected(std::string("Search query is required"));
  const std::uint32_t pages = page_count(params);
  const std::string search_url = fmt::format("https://{}/search?q={}", walmart_host(), form_urlencode(*query));

  std::vector<WalmartProduct> kept;
  std::unordered_set<std::string> seen;
  for (std::uint32_t page = 1; page <= pages; ++page) {
    std::string url = page == 1 ? search_url : fmt::format("{}&page={}", search_url, page);
    emit_progress(*app, task_id, page, pages);
    FetchOptions options(url);
    options.wait_for_selector = std::string(kItemStackSelector);
    auto html = co_await fetch_html(*client, std::move(options), progress_while_waiting(*app, task_id, page, pages));
    if (!html) co_return unexpected(html.error());

    auto products = parse_walmart_page(*html);
    if (!products) co_return unexpected(products.error());
    for (auto& product : *products) {
      if (product.us_item_id && !seen.insert(*product.us_item_id).second) continue;
      kept.push_back(std::move(product));
    }
  }

  json::Value data = json::Value::array();
  for (const auto& product : kept) data.push_back(walmart_product_to_json(product));
  co_return CrawlerOutput{search_url, std::move(data), kept.size()};
}

}  // namespace qm::app::crawlers
