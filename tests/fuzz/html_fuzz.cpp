// The HTML layer with the crawlers' extraction: any page text is parsed, and both crawlers read their
// products from it, without a crash; every product writes as JSON.

#include <unordered_set>

#include "platform/html/html.hpp"
#include "platform/json/tree.hpp"
#include "src/commands/crawlers/amazon.hpp"
#include "src/commands/crawlers/walmart.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;
namespace crawlers = qm::app::crawlers;

namespace {

// The marketplace and the selector are static, so they are built once per fuzz process, not once
// per input.
void amazon_products(const qm::html::Document& document) {
  static const auto marketplace = *crawlers::marketplace_for_domain("com");
  static const auto cards = qm::html::Selector::parse(crawlers::kAmazonCardSelector);
  // The selector is compiled once, but the check runs on every input, so a failed compile aborts
  // the first run.
  check(cards.has_value(), "the card selector compiles");
  for (const auto& card : document.select_all(*cards)) {
    // A card may be refused. A card that is accepted must carry both an ASIN and a name, and its
    // JSON is written only so the writer runs.
    if (auto product = crawlers::parse_amazon_card(card, marketplace)) {
      check(product->asin.has_value() && product->name.has_value(), "a product has an ASIN and a name");
      (void)qm::json::dump(crawlers::amazon_product_to_json(*product));
    }
  }
}

// Products come from the JSON text of the `__NEXT_DATA__` script. A missing script, text that is
// not JSON, or a missing or non-array path ends the walk without a check.
void walmart_products(const qm::html::Document& document) {
  auto script = document.select_first("script#__NEXT_DATA__");
  if (!script) return;
  auto data = qm::json::parse_tree(script->text());
  if (!data) return;
  const auto* stacks = crawlers::value_at_path(*data, "props.pageProps.initialData.searchResult.itemStacks");
  if (!stacks || !stacks->is_array()) return;
  // One set of ids is shared by all stacks, so an item repeated in a later stack is skipped just
  // like one repeated in the same stack.
  std::unordered_set<std::string> ids;
  for (const auto& stack : stacks->items) {
    const auto* items = stack.find("items");
    if (!items || !items->is_array()) continue;
    for (const auto& item : items->items) {
      if (!crawlers::is_listing_item(item) || !crawlers::is_new_item_id(ids, item)) continue;
      (void)qm::json::dump(
          describe(qm::json::Tag<crawlers::WalmartProduct>{}).to_value(crawlers::parse_walmart_item(item)));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::html::Document document(qm::fuzz::as_text(data, size));
  amazon_products(document);
  walmart_products(document);
  // Links and images are read for text, href and tag name only to show that reading them does not
  // crash.
  for (const auto& element : document.select_all("a[href], img[src]")) {
    (void)element.text();
    (void)element.attribute("href");
    (void)element.tag_name();
  }
  return 0;
}
