#pragma once

// The scrape document: what the scrape kind saves for one page, built from the service's result.

#include <vector>

#include "platform/json/tree.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::output {

// One {"results", "selector"} object per selector result, in the service's order.
std::vector<json::Value> scrape_results_to_json(const std::vector<records::ScrapeSelectorResult>& results);
// {"attributes", "height", "html", "left", "text", "top", "width"}; a value the service left out is null.
json::Value scrape_element_to_json(const records::ScrapeElementResult& element);
// One {"name", "value"} object per attribute, repeated names kept, in the service's order.
std::vector<json::Value> scrape_attributes_to_json(const std::vector<records::ScrapeAttribute>& attributes);

}  // namespace qm::output
