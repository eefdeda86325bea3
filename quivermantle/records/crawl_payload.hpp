#pragma once

// The crawl endpoint's request. It keeps every key it does not name (such as "crawlPurposes") and writes
// them after its own keys, so they reach the service and the job store unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/options.hpp"

namespace qm::records {

struct CrawlPayload {
  std::string url;
  std::optional<std::uint32_t> limit;
  std::optional<std::vector<std::string>> formats;
  std::optional<std::vector<std::string>> reject_resource_types;
  std::optional<std::uint32_t> depth;
  std::optional<std::string> source;
  std::optional<bool> render;
  std::optional<bool> include_external_links;
  std::optional<bool> include_subdomains;
  std::optional<std::vector<std::string>> include_patterns;
  std::optional<std::vector<std::string>> exclude_patterns;
  std::optional<std::uint64_t> max_age;
  std::optional<std::int64_t> modified_since;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<JsonOptions> json_options;
  json::FurtherKeys further;
};

// How the request body treats a key of the declaration besides writing it (json::Record::marked).
enum CrawlKeyMarks : std::uint32_t {
  kCrawlScope = 1,         // sent inside the body's "options", where the service reads the crawl's scope
  kRenderingOnly = 1 << 1  // left out of the body of a crawl that does not render ("render": false)
};

const json::Record<CrawlPayload>& describe(json::Tag<CrawlPayload>);

// From the "payload" argument of the crawl commands (object form only).
Expected<CrawlPayload, std::string> parse_crawl_payload(const json::Tree& value);
// From the "payload" kept in a job; anything but an object (null included) is refused.
Expected<CrawlPayload, std::string> parse_stored_crawl_payload(const json::Value& value);
// The request body: compact, named keys in order, then further keys in byte order; in the service's form:
// the crawl scope inside "options" (merged with an "options" object the payload carries), "jsonOptions"
// with its schema as "response_format", and no rendering-only keys when "render" is false.
std::string serialize_crawl_payload(const CrawlPayload& payload);
// The job store's "payload" (sorted keys).
Expected<json::Value, std::string> crawl_payload_to_value(const CrawlPayload& payload);
// Adds "crawlPurposes": ["search"] unless the payload already has that key, whatever its value.
void default_crawl_purposes(CrawlPayload& payload);

}  // namespace qm::records
