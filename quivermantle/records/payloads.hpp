#pragma once

// Request payloads of the eight page endpoints, their body writers and the builders from command inputs.
// A body lists its keys in the payload's own order and leaves absent keys out, never writing null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/options.hpp"

namespace qm::records {

// The thirteen advanced keys that end the content, snapshot, links, scrape and json payloads. No page
// command sets them; the site crawlers set "setExtraHTTPHeaders" and "bestAttempt".
struct AdvancedOptions {
  std::optional<std::vector<std::string>> reject_resource_types;
  std::optional<std::vector<std::string>> reject_request_pattern;
  std::optional<std::vector<std::string>> allow_resource_types;
  std::optional<std::vector<std::string>> allow_request_pattern;
  std::optional<json::FurtherKeys> set_extra_http_headers;  // names to values, written sorted
  std::optional<std::vector<json::Value>> cookies;
  std::optional<bool> set_javascript_enabled;
  std::optional<std::string> emulate_media_type;
  std::optional<bool> best_attempt;
  std::optional<std::uint64_t> action_timeout;
  std::optional<std::uint64_t> wait_for_timeout;
  std::optional<std::vector<json::Value>> add_script_tag;
  std::optional<std::vector<json::Value>> add_style_tag;
};

// Every page payload holds the five keys of PageFields; the records below add their own.
struct ScreenshotPayload : PageFields<RequiredUrl> {
  std::optional<ScreenshotOptions> screenshot_options;
  std::optional<std::string> selector;
};

// The keys of PdfInput, moved over unchanged.
struct PdfPayload : PdfInput {};

// Content and markdown endpoints.
struct ContentPayload : PageFields<OptionalUrl>, AdvancedOptions {
  std::optional<std::string> html;
};

struct SnapshotPayload : PageFields<OptionalUrl>, AdvancedOptions {
  std::optional<std::string> html;
  std::optional<ScreenshotOptions> screenshot_options;
};

struct LinksPayload : PageFields<OptionalUrl>, AdvancedOptions {
  std::optional<std::string> html;
  std::optional<bool> visible_links_only;
  std::optional<bool> exclude_external_links;
};

struct ScrapePayload : PageFields<OptionalUrl>, AdvancedOptions {
  std::vector<ScrapeElement> elements;  // always written
};

// Only what the user gave is sent: never an empty "type" or a null "schema".
struct ResponseFormat {
  std::optional<std::string> type;
  std::optional<json::Value> schema;
};

struct CustomAi {
  std::string model;
  std::string authorization;
};

struct JsonPayload : PageFields<OptionalUrl>, AdvancedOptions {
  std::optional<std::string> html;
  std::optional<std::string> prompt;
  std::optional<ResponseFormat> response_format;
  std::optional<std::vector<CustomAi>> custom_ai;
};

const json::Record<AdvancedOptions>& describe(json::Tag<AdvancedOptions>);
const json::Record<ScreenshotPayload>& describe(json::Tag<ScreenshotPayload>);
const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>);
const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>);
const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>);
const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>);
const json::Record<ScrapePayload>& describe(json::Tag<ScrapePayload>);
const json::Record<ResponseFormat>& describe(json::Tag<ResponseFormat>);
const json::Record<CustomAi>& describe(json::Tag<CustomAi>);
const json::Record<JsonPayload>& describe(json::Tag<JsonPayload>);

// A request body: compact JSON text in the payload's key order.
template <json::DescribedRecord P>
std::string serialize_payload(const P& payload) {
  return describe(json::Tag<P>{}).to_text(payload);
}

// A payload as a JSON value, as a history log keeps it (sorted keys).
template <json::DescribedRecord P>
json::Value payload_to_value(const P& payload) {
  return describe(json::Tag<P>{}).to_value(payload);
}

// The payloads built from page inputs: the five shared keys moved over unchanged, then the kind's own.
ContentPayload build_content_payload(ContentInput input);  // also for a MarkdownInput
LinksPayload build_links_payload(LinksInput input);
ScrapePayload build_scrape_payload(ScrapeInput input);
JsonPayload build_json_payload(JsonExtractInput input);
SnapshotPayload build_snapshot_payload(SnapshotInput input);
ScreenshotPayload build_screenshot_payload(ScreenshotInput input);
PdfPayload build_pdf_payload(PdfInput input);

}  // namespace qm::records
