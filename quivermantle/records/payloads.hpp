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

struct ScreenshotPayload {
  std::string url;
  std::optional<Viewport> viewport;
  std::optional<ScreenshotOptions> screenshot_options;
  std::optional<std::string> selector;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<GotoOptions> goto_options;
  std::optional<std::string> user_agent;
};

struct PdfPayload {
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<Viewport> viewport;
  std::optional<PdfOptions> pdf_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<GotoOptions> goto_options;
  std::optional<std::string> user_agent;
};

// Content and markdown endpoints.
struct ContentPayload : AdvancedOptions {
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<Viewport> viewport;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
};

struct SnapshotPayload : AdvancedOptions {
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<Viewport> viewport;
  std::optional<ScreenshotOptions> screenshot_options;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
};

struct LinksPayload : AdvancedOptions {
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<bool> visible_links_only;
  std::optional<bool> exclude_external_links;
  std::optional<Viewport> viewport;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
};

struct ScrapePayload : AdvancedOptions {
  std::optional<std::string> url;
  std::vector<ScrapeElement> elements;  // always written
  std::optional<Viewport> viewport;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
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

struct JsonPayload : AdvancedOptions {
  std::optional<std::string> url;
  std::optional<std::string> html;
  std::optional<std::string> prompt;
  std::optional<ResponseFormat> response_format;
  std::optional<std::vector<CustomAi>> custom_ai;
  std::optional<Viewport> viewport;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
};

const json::Record<ScreenshotPayload>& describe(json::Tag<ScreenshotPayload>);
const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>);
const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>);
const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>);
const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>);
const json::Record<ScrapePayload>& describe(json::Tag<ScrapePayload>);
const json::Record<ResponseFormat>& describe(json::Tag<ResponseFormat>);
const json::Record<CustomAi>& describe(json::Tag<CustomAi>);
const json::Record<JsonPayload>& describe(json::Tag<JsonPayload>);

// Request bodies: compact JSON text in the payload's key order.
std::string serialize_screenshot_payload(const ScreenshotPayload& payload);
std::string serialize_pdf_payload(const PdfPayload& payload);
std::string serialize_content_payload(const ContentPayload& payload);
std::string serialize_snapshot_payload(const SnapshotPayload& payload);
std::string serialize_links_payload(const LinksPayload& payload);
std::string serialize_scrape_payload(const ScrapePayload& payload);
std::string serialize_json_payload(const JsonPayload& payload);
std::string serialize_response_format(const ResponseFormat& format);
std::string serialize_custom_ai(const CustomAi& custom_ai);

// The stored "payload" of a screenshot or PDF log entry (sorted keys).
json::Value screenshot_payload_to_value(const ScreenshotPayload& payload);
json::Value pdf_payload_to_value(const PdfPayload& payload);

ContentPayload build_content_payload(ContentInput input);
ContentPayload build_content_payload(MarkdownInput input);
LinksPayload build_links_payload(LinksInput input);
ScrapePayload build_scrape_payload(ScrapeInput input);
JsonPayload build_json_payload(JsonExtractInput input);
SnapshotPayload build_snapshot_payload(SnapshotInput input);
ScreenshotPayload build_screenshot_payload(ScreenshotInput input);
PdfPayload build_pdf_payload(PdfInput input);

}  // namespace qm::records
