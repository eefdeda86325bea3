// The scrape kind: the elements matched by the input's selectors, saved as the scrape document in
// output/scrape/<stem>_<stamp>.json.

#include "src/commands/scrape.hpp"

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// An absent value becomes JSON null instead of a missing key, so every element object has all
// seven keys.
template <class T>
json::Value or_null(const std::optional<T>& value) {
  return value ? json::Value(*value) : json::Value(nullptr);
}

// The kind the shared page templates are given for scrapes; parsing, payload building, the client
// and the fetch come from the records and api functions named here.
struct ScrapeKind : pages::SavedAsJson<ScrapeKind> {
  using Input = records::ScrapeInput;
  using Payload = records::ScrapePayload;
  static constexpr std::string_view event = "scrape-complete";
  static constexpr std::string_view folder = "scrape";
  static constexpr auto parse_input = records::parse_scrape_input;
  static constexpr auto new_client = api::new_scrape_client;
  static Payload build_payload(Input input) { return records::build_scrape_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    // Only a successful response is converted. One without a `result` is saved as null rather than
    // reported as an error.
    co_return pages::on_success(co_await api::request_scrape(http, client, payload), [](records::ScrapeResult r) {
      return r.result ? json::Value(scrape_results_to_json(*r.result)) : json::Value(nullptr);
    });
  }
};

}  // namespace

// Keeps the service's order, one output entry per input entry; an empty input gives an empty
// vector.
std::vector<json::Value> scrape_results_to_json(const std::vector<records::ScrapeSelectorResult>& results) {
  std::vector<json::Value> selectors;
  selectors.reserve(results.size());
  for (const auto& result : results) {
    json::Value elements = json::Value::array();
    // A selector that matched nothing gets an empty "results" array, not null.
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
  // "attributes" is always an array, empty when the element has none.
  object["attributes"] = json::Value(scrape_attributes_to_json(element.attributes));
  object["height"] = or_null(element.height);
  object["html"] = or_null(element.html);
  object["left"] = or_null(element.left);
  object["text"] = or_null(element.text);
  object["top"] = or_null(element.top);
  object["width"] = or_null(element.width);
  return object;
}

std::vector<json::Value> scrape_attributes_to_json(const std::vector<records::ScrapeAttribute>& attributes) {
  std::vector<json::Value> objects;
  objects.reserve(attributes.size());
  for (const auto& attribute : attributes) {
    json::Value object = json::Value::object();
    // Each attribute becomes its own object, so a repeated name appears twice and nothing is
    // merged.
    object["name"] = attribute.name;
    object["value"] = attribute.value;
    objects.push_back(std::move(object));
  }
  return objects;
}

// Both commands hand the call on to the shared single and batch templates with this kind.
asio::awaitable<Reply> commands::scrape_page(Call call) { return pages::single_command<ScrapeKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_scrape(Call call) { return pages::batch_command<ScrapeKind>(std::move(call)); }

}  // namespace qm::app
