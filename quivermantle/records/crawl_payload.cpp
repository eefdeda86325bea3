/*
 * Declares the JSON keys of a crawl request and turns a request into the service's body. describe
 * marks some keys as crawl scope and some as rendering-only. serialize_crawl_payload walks the
 * record's ordered JSON and looks up each key's marks through marks_of. It folds the scope keys,
 * and any "options" object the payload carries, into one "options" object through scope_options.
 * It drops rendering-only keys and unlisted further keys when render is false, and rewrites
 * "jsonOptions" through crawl_json_options. The parsers and crawl_payload_to_value read and write
 * through the same declaration.
 */
#include "quivermantle/records/crawl_payload.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace qm::records {

namespace {

// The object of the body that holds the crawl's scope.
constexpr std::string_view kScopeObject = "options";
// The keys the record does not name that a crawl without rendering still takes (besides the scope object).
constexpr std::string_view kStaticFurtherKeys[] = {"cacheTTL", "crawlPurposes"};

// The marks of a key the record writes under that name; none for a further key.
std::optional<std::uint32_t> marks_of(const std::vector<json::DeclaredKey>& keys, std::string_view key) {
  // The lookup is by written name. A further key matches no declared key, and that is how the
  // caller tells further keys apart.
  auto it = std::ranges::find(keys, key, &json::DeclaredKey::written);
  if (it == keys.end()) return std::nullopt;
  return it->marks;
}

// The scope keys of the record, then those of an "options" object it carries that they do not replace.
json::OrderedValue scope_options(const std::vector<json::DeclaredKey>& keys, const json::OrderedValue& body) {
  json::OrderedValue options = json::OrderedValue::object();
  for (const auto& declared : keys) {
    // Scope keys are taken in the declaration's order and only when the record wrote them.
    if ((declared.marks & kCrawlScope) == 0) continue;
    const std::string key(declared.written);
    if (auto it = body.find(key); it != body.end()) options[key] = *it;
  }
  // A carried "options" object only fills in keys that are still missing. So includeSubdomains:
  // true on the record wins over "options": {"includeSubdomains": false}. A carried "options" that
  // is not an object adds nothing here.
  if (auto it = body.find(std::string(kScopeObject)); it != body.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (!options.contains(key)) options[key] = value;
    }
  }
  return options;
}

// {"prompt", "response_format": {"type": "json_schema", "json_schema"}}: only what was given.
json::OrderedValue crawl_json_options(const JsonOptions& options) {
  json::OrderedValue out = json::OrderedValue::object();
  // Each part is written only when it is set, so a JsonOptions with neither prompt nor schema
  // gives {}.
  if (options.prompt) out["prompt"] = *options.prompt;
  if (options.schema) {
    // The schema is written through ResponseFormat's own declaration, which wraps it as the
    // service expects, rather than as given.
    out["response_format"] =
        describe(json::Tag<ResponseFormat>{}).to_ordered(ResponseFormat{.json_schema = options.schema});
  }
  return out;
}

}  // namespace

const json::Record<CrawlPayload>& describe(json::Tag<CrawlPayload>) {
  // Built on the first call and shared afterwards. The order of keys here is the order of the
  // named keys in to_ordered's output, and so in the request body.
  static const json::Record<CrawlPayload> r =
      json::Record<CrawlPayload>("CrawlPayload")
          .required("url", &CrawlPayload::url)
          .optional("limit", &CrawlPayload::limit)
          .optional("formats", &CrawlPayload::formats)
          .optional("rejectResourceTypes", &CrawlPayload::reject_resource_types)
          .marked(kRenderingOnly)
          .optional("depth", &CrawlPayload::depth)
          .optional("source", &CrawlPayload::source)
          .optional("render", &CrawlPayload::render)
          .optional("includeExternalLinks", &CrawlPayload::include_external_links)
          .marked(kCrawlScope)
          .optional("includeSubdomains", &CrawlPayload::include_subdomains)
          .marked(kCrawlScope)
          .optional("includePatterns", &CrawlPayload::include_patterns)
          .marked(kCrawlScope)
          .optional("excludePatterns", &CrawlPayload::exclude_patterns)
          .marked(kCrawlScope)
          .optional("maxAge", &CrawlPayload::max_age)
          .optional("modifiedSince", &CrawlPayload::modified_since)
          .optional("waitForSelector", &CrawlPayload::wait_for_selector)
          .marked(kRenderingOnly)
          .optional("jsonOptions", &CrawlPayload::json_options)
          .further(&CrawlPayload::further);
  return r;
}

Expected<CrawlPayload, std::string> parse_crawl_payload(const json::Tree& value) {
  return json::read_record<CrawlPayload>(value);
}

// Differs from parse_crawl_payload only in its input: a stored json::Value instead of the command
// argument's tree.
Expected<CrawlPayload, std::string> parse_stored_crawl_payload(const json::Value& value) {
  return json::read_record<CrawlPayload>(value);
}

std::string serialize_crawl_payload(const CrawlPayload& payload) {
  const auto& declared = describe(json::Tag<CrawlPayload>{});
  const std::vector<json::DeclaredKey> keys = declared.declaration();
  const json::OrderedValue record = declared.to_ordered(payload);
  // Only an explicit "render": false makes a static crawl. When render is absent, every key is
  // kept.
  const bool static_crawl = payload.render.has_value() && !*payload.render;
  json::OrderedValue body = json::OrderedValue::object();
  const std::string scope_object(kScopeObject);
  for (const auto& [key, value] : record.items()) {
    const auto marks = marks_of(keys, key);
    // A further key named "options" counts as scope too, so it is merged into the body's single
    // "options" object rather than written twice.
    const bool scope = key == kScopeObject || (marks && (*marks & kCrawlScope) != 0);
    if (static_crawl && !scope) {
      // Declared keys stay unless they are marked rendering-only. Further keys stay only if
      // kStaticFurtherKeys lists them: "crawlPurposes" stays, while an unknown "foo" is dropped.
      const bool kept = marks ? (*marks & kRenderingOnly) == 0
                              : std::ranges::find(kStaticFurtherKeys, key) != std::end(kStaticFurtherKeys);
      if (!kept) continue;
    }
    if (scope) {
      // One "options" object, where the first of its keys stood.
      if (!body.contains(scope_object)) {
        // The first scope key seen places "options", and scope_options gathers all scope keys at
        // once, so any later scope key is skipped. A carried non-object "options" is sent as it
        // stands only when no declared scope key came before it.
        body[scope_object] = key == kScopeObject && !value.is_object() ? value : scope_options(keys, record);
      }
      continue;
    }
    // jsonOptions is rebuilt from the typed field into the service's form. Every other key keeps
    // the value the record wrote.
    body[key] = key == "jsonOptions" ? crawl_json_options(*payload.json_options) : value;
  }
  return json::dump(body);
}

Expected<json::Value, std::string> crawl_payload_to_value(const CrawlPayload& payload) {
  return describe(json::Tag<CrawlPayload>{}).to_value(payload);
}

void default_crawl_purposes(CrawlPayload& payload) {
  // try_emplace leaves an existing "crawlPurposes" untouched, whatever its value, even null.
  payload.further.try_emplace("crawlPurposes", json::Value::array({"search"}));
}

}  // namespace qm::records
