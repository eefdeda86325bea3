/*
 * Crawls the shop's search results page by page and turns each page's embedded page-data JSON into
 * product records. start_search builds the search URL, fetches each page while the service waits
 * for the item-stack element, and hands the HTML to parse_walmart_page. That function finds the
 * data script, walks to the item stacks and keeps listing items whose id is new on that page.
 * parse_walmart_item reads each field from a nested path with a flat fallback, and the describe
 * record turns the kept products into the output JSON array. Repeats are removed twice: within a
 * page by is_new_item_id and across pages by the seen set in start_search.
 */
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

// The value when it is one of T's JSON kind (a number for double, a non-negative integer for uint64_t); any
// other value is no value.
template <class T>
std::optional<T> read_as(const json::Tree* v) {
  T out{};
  // A null pointer from a failed path lookup stops before the codec is called, so callers pass
  // value_at_path's result straight in.
  if (v && json::Codec<T>::read(*v, out)) return out;
  return std::nullopt;
}
constexpr auto read_text = read_as<std::string>;
constexpr auto read_double = read_as<double>;
constexpr auto read_unsigned = read_as<std::uint64_t>;
constexpr auto read_bool = read_as<bool>;

template <class T>
std::optional<T> either(std::optional<T> first, std::optional<T> second) {
  // The first value wins whenever it is engaged, even when it is 0 or an empty string; the second
  // is used only as a fallback.
  return first ? first : second;
}

// The last member of a key, as the free JSON value keeps it.
const json::Tree* member(const json::Tree& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const json::Tree* found = nullptr;
  // The loop runs to the end rather than stopping at a match, which is how a later duplicate key
  // replaces an earlier one.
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
    // Each step looks up the text before the next dot: "priceInfo.currentPrice.price" looks up
    // priceInfo, then currentPrice, then price, and a missing member or non-object at any step
    // returns nullptr.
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
  // An item with a string name but no string __typename still counts as a listing; only the three
  // named types are rejected.
  if (!type || !type->is_string()) return true;
  return type->text != "SponsoredAd" && type->text != "TileTakeover" && type->text != "AdPlaceholder";
}

bool is_new_item_id(std::unordered_set<std::string>& page_ids, const json::Tree& item) {
  auto id = read_text(member(item, "usItemId"));
  // Items with no id, a non-string id or an empty id are never recorded, so they are never
  // rejected as repeats.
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
  // Each either pair tries the nested shape first and the flat key second.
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
  // A string availabilityStatusV2.value decides in_stock alone: IN_STOCK gives true, any other
  // text false, and inStock is then ignored.
  if (auto value = read_text(at("availabilityStatusV2.value"))) {
    p.in_stock = *value == "IN_STOCK";
  } else {
    p.in_stock = read_bool(at("inStock"));
  }
  p.is_sponsored = either(read_bool(at("isSponsoredFlag")), read_bool(at("isSponsored")));
  return p;
}

const json::Record<WalmartProduct>& describe(json::Tag<WalmartProduct>) {
  // Built once, on the first call, as a function-local static whose initialization the language
  // makes thread-safe; every caller shares this one record.
  static const json::Record<WalmartProduct> r = json::Record<WalmartProduct>("WalmartProduct")
                                                    .nullable("name", &WalmartProduct::name)
                                                    .nullable("brand", &WalmartProduct::brand)
                                                    .nullable("usItemId", &WalmartProduct::us_item_id)
                                                    .nullable("canonicalUrl", &WalmartProduct::canonical_url)
                                                    .nullable("image", &WalmartProduct::image)
                                                    .nullable("price", &WalmartProduct::price)
                                                    .nullable("wasPrice", &WalmartProduct::was_price)
                                                    .nullable("priceRange", &WalmartProduct::price_range)
                                                    .nullable("savings", &WalmartProduct::savings)
                                                    .nullable("averageRating", &WalmartProduct::average_rating)
                                                    .nullable("numberOfReviews", &WalmartProduct::number_of_reviews)
                                                    .nullable("seller", &WalmartProduct::seller)
                                                    .nullable("fulfillmentType", &WalmartProduct::fulfillment_type)
                                                    .nullable("availability", &WalmartProduct::availability)
                                                    .nullable("inStock", &WalmartProduct::in_stock)
                                                    .nullable("isSponsored", &WalmartProduct::is_sponsored);
  return r;
}

std::span<const std::string_view> walmart_selectors() { return kSelectors; }

Expected<std::vector<WalmartProduct>, std::string> parse_walmart_page(std::string_view html) {
  // Per thread, as modest's matcher takes a selector as mutable.
  thread_local const std::optional<html::Selector> script_selector = html::Selector::parse(kScriptSelector);
  // A selector that fails to parse gives the same error text as a page without the script.
  if (!script_selector) return unexpected(fmt::format("Could not find script tag: {}", kScriptSelector));
  html::Document document(html);
  auto script = document.select_first(*script_selector);
  if (!script) return unexpected(fmt::format("Could not find script tag: {}", kScriptSelector));
  auto data = json::parse_tree(script->text());
  if (!data) return unexpected(fmt::format("Failed to parse JSON from script tag: {}", data.error()));
  const json::Tree* stacks = value_at_path(*data, "props.pageProps.initialData.searchResult.itemStacks");
  // A missing path and a non-array value at it produce this one error.
  if (!stacks || !stacks->is_array()) return unexpected(std::string("Could not find itemStacks in __NEXT_DATA__"));

  std::vector<WalmartProduct> products;
  std::unordered_set<std::string> page_ids;
  // Stacks without an items array are skipped rather than failing the page, so a page can yield an
  // empty list without error.
  for (const auto& stack : stacks->items) {
    const json::Tree* items = member(stack, "items");
    if (!items || !items->is_array()) continue;
    for (const auto& item : items->items) {
      // The listing filter runs first, so an advertisement tile never records its id in page_ids
      // and cannot hide a later real listing with the same id.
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
  // The query is form-encoded into q: "usb c" gives search?q=usb+c.
  const std::string search_url = fmt::format("https://{}/search?q={}", walmart_host(), form_urlencode(*query));

  std::vector<WalmartProduct> kept;
  std::unordered_set<std::string> seen;
  for (std::uint32_t page = 1; page <= pages; ++page) {
    // Page 1 uses the bare search URL; later pages append the page number, so page 3 adds &page=3.
    std::string url = page == 1 ? search_url : fmt::format("{}&page={}", search_url, page);
    emit_progress(*app, task_id, page, pages);
    FetchOptions options(url);
    options.wait_for_selector = std::string(kItemStackSelector);
    auto html = co_await fetch_html(*client, std::move(options), progress_while_waiting(*app, task_id, page, pages));
    // A failed page ends the whole search with that page's error, and products gathered from
    // earlier pages are not returned.
    if (!html) co_return unexpected(html.error());

    auto products = parse_walmart_page(*html);
    if (!products) co_return unexpected(products.error());
    for (auto& product : *products) {
      // Products without an id are always kept; an id already kept from an earlier page is
      // skipped, so the earliest copy wins.
      if (product.us_item_id && !seen.insert(*product.us_item_id).second) continue;
      kept.push_back(std::move(product));
    }
  }

  json::Value data = json::Value::array();
  for (const auto& product : kept) data.push_back(describe(json::Tag<WalmartProduct>{}).to_value(product));
  // The output records the base search URL, which is page 1's URL, together with the count of kept
  // products.
  co_return CrawlerOutput{search_url, std::move(data), kept.size()};
}

}  // namespace qm::app::crawlers
