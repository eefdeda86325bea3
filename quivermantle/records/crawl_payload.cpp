#include "quivermantle/records/crawl_payload.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace qm::records {

namespace {

// The crawl scope, which the service reads inside "options".
constexpr std::array<std::string_view, 4> kScopeKeys = {"includeExternalLinks", "includeSubdomains", "includePatterns",
                                                        "excludePatterns"};
// What a crawl with "render": false takes; the rendering-only keys are left out of its body.
constexpr std::array<std::string_view, 12> kStaticCrawlKeys = {
    "url",   "cacheTTL", "crawlPurposes", "depth",   "formats", "jsonOptions",
    "limit", "maxAge",   "modifiedSince", "options", "render",  "source"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The scope keys of the record, then those of an "options" object it carries that they do not replace.
json::OrderedValue scope_options(const json::OrderedValue& body) {
  json::OrderedValue options = json::OrderedValue::object();
  for (auto key : kScopeKeys) {
    if (auto it = body.find(std::string(key)); it != body.end()) options[std::string(key)] = *it;
  }
  if (auto it = body.find("options"); it != body.end() && it->is_object()) {
    for (const auto& [key, value] : it->items()) {
      if (!options.contains(key)) options[key] = value;
    }
  }
  return options;
}

// {"prompt", "response_format": {"type": "json_schema", "json_schema"}}: only what was given.
json::OrderedValue crawl_json_options(const JsonOptions& options) {
  json::OrderedValue out = json::OrderedValue::object();
  if (options.prompt) out["prompt"] = *options.prompt;
  if (options.schema) {
    out["response_format"] =
        describe(json::Tag<ResponseFormat>{}).to_ordered(ResponseFormat{.json_schema = options.schema});
  }
  return out;
}

}  // namespace

const json::Record<CrawlPayload>& describe(json::Tag<CrawlPayload>) {
  static const json::Record<CrawlPayload> r =
      json::Record<CrawlPayload>("CrawlPayload")
          .required("url", &CrawlPayload::url)
          .optional("limit", &CrawlPayload::limit)
          .optional("formats", &CrawlPayload::formats)
          .optional("rejectResourceTypes", &CrawlPayload::reject_resource_types)
          .optional("depth", &CrawlPayload::depth)
          .optional("source", &CrawlPayload::source)
          .optional("render", &CrawlPayload::render)
          .optional("includeExternalLinks", &CrawlPayload::include_external_links)
          .optional("includeSubdomains", &CrawlPayload::include_subdomains)
          .optional("includePatterns", &CrawlPayload::include_patterns)
          .optional("excludePatterns", &CrawlPayload::exclude_patterns)
          .optional("maxAge", &CrawlPayload::max_age)
          .optional("modifiedSince", &CrawlPayload::modified_since)
          .optional("waitForSelector", &CrawlPayload::wait_for_selector)
          .optional("jsonOptions", &CrawlPayload::json_options)
          .further(&CrawlPayload::further);
  return r;
}

Expected<CrawlPayload, std::string> parse_crawl_payload(const json::Tree& value) {
  return json::read_record<CrawlPayload>(value);
}

Expected<CrawlPayload, std::string> parse_stored_crawl_payload(const json::Value& value) {
  return json::read_record<CrawlPayload>(value);
}

std::string serialize_crawl_payload(const CrawlPayload& payload) {
  const json::OrderedValue record = describe(json::Tag<CrawlPayload>{}).to_ordered(payload);
  const bool static_crawl = payload.render.has_value() && !*payload.render;
  json::OrderedValue body = json::OrderedValue::object();
  for (const auto& [key, value] : record.items()) {
    if (static_crawl && !among(kStaticCrawlKeys, key) && !among(kScopeKeys, key)) continue;
    if (among(kScopeKeys, key) || key == "options") {
      // One "options" object, where the first of its keys stood.
      if (!body.contains("options")) {
        body["options"] = key == "options" && !value.is_object() ? value : scope_options(record);
      }
      continue;
    }
    body[key] = key == "jsonOptions" ? crawl_json_options(*payload.json_options) : value;
  }
  return json::dump(body);
}

Expected<json::Value, std::string> crawl_payload_to_value(const CrawlPayload& payload) {
  return describe(json::Tag<CrawlPayload>{}).to_value(payload);
}

void default_crawl_purposes(CrawlPayload& payload) {
  payload.further.try_emplace("crawlPurposes", json::Value::array({"search"}));
}

}  // namespace qm::records
