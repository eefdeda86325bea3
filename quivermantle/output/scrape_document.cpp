// The scrape document: one object per selector result, its elements and their attributes.

#include "quivermantle/output/scrape_document.hpp"

#include <optional>

namespace qm::output {
namespace {

// An engaged optional becomes a JSON value of its content and an empty one becomes null, so every
// element object carries all seven keys whether or not the service filled them.
template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

}  // namespace

// Builds one object per selector result, in input order, with its elements converted by
// scrape_element_to_json; a selector with no elements still gets "results" as an empty array
// rather than losing the key.
std::vector<json::Value> scrape_results_to_json(const std::vector<records::ScrapeSelectorResult>& results) {
  std::vector<json::Value> selectors;
  selectors.reserve(results.size());
  for (const auto& result : results) {
    json::Value elements = json::Value::array();
    for (const auto& element : result.results) elements.push_back(scrape_element_to_json(element));
    json::Value selector = json::Value::object();
    selector["results"] = std::move(elements);
    selector["selector"] = result.selector;
    selectors.push_back(std::move(selector));
  }
  return selectors;
}

json::Value scrape_element_to_json(const records::ScrapeElementResult& element) {
  json::Value object = json::Value::object();
  // The attribute list goes in as its own value, so an element without attributes still has the
  // "attributes" key.
  object["attributes"] = json::Value(scrape_attributes_to_json(element.attributes));
  object["height"] = or_null(element.height);
  object["html"] = or_null(element.html);
  object["left"] = or_null(element.left);
  object["text"] = or_null(element.text);
  object["top"] = or_null(element.top);
  object["width"] = or_null(element.width);
  return object;
}

// Each attribute becomes its own object, so two attributes with the same name stay two entries
// instead of one overwriting the other.
std::vector<json::Value> scrape_attributes_to_json(const std::vector<records::ScrapeAttribute>& attributes) {
  std::vector<json::Value> objects;
  objects.reserve(attributes.size());
  for (const auto& attribute : attributes) {
    json::Value object = json::Value::object();
    object["name"] = attribute.name;
    object["value"] = attribute.value;
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace qm::output
