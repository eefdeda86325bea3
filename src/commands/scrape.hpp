#pragma once

// The scrape kind: the elements matched by the input's selectors, saved as the scrape document in
// output/scrape/<stem>_<stamp>.json; and the scrape document itself, built from the service's result.

#include <string_view>
#include <utility>
#include <vector>

#include "platform/json/tree.hpp"
#include "quivermantle/records/results.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {

// One {"results", "selector"} object per selector result, in the service's order.
std::vector<json::Value> scrape_results_to_json(const std::vector<records::ScrapeSelectorResult>& results);
// {"attributes", "height", "html", "left", "text", "top", "width"}; a value the service left out is null.
json::Value scrape_element_to_json(const records::ScrapeElementResult& element);
// One {"name", "value"} object per attribute, repeated names kept, in the service's order.
std::vector<json::Value> scrape_attributes_to_json(const std::vector<records::ScrapeAttribute>& attributes);

namespace pages {

struct ScrapeKind : Requested<ScrapeKind>, SavedAsJson<ScrapeKind> {
  static constexpr Commands commands{"scrape_page", "batch_scrape", "list_scrape_history"};
  static constexpr std::string_view event = "scrape-complete";
  using Input = records::ScrapeInput;
  using Payload = records::ScrapePayload;
  static constexpr auto endpoint = api::kScrapeEndpoint;
  static constexpr auto build_payload = records::build_scrape_payload;
  static constexpr auto history_log = kScrapeLog;
  static Data data(records::ScrapeResult result) {
    return result.result ? json::Value(scrape_results_to_json(*result.result)) : json::Value(nullptr);
  }
};

}  // namespace pages

}  // namespace qm::app
