#pragma once

// Request payloads of the page endpoints, their body writers and the builders from command inputs.
// A body lists its keys in the payload's own order and leaves absent keys out, never writing null.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/options.hpp"

namespace qm::records {

// The advanced keys that end most page payloads. No page command sets them; the site crawlers set
// "setExtraHTTPHeaders" and "bestAttempt".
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

// Each page payload is its command input (inputs.hpp), written in the input's key order under the names the
// service reads, with the payload's own keys between or after the input's; no page command sets those.
struct ScreenshotPayload : ScreenshotInput {
  using Input = ScreenshotInput;
};

struct PdfPayload : PdfInput {
  using Input = PdfInput;
};

// Content and markdown endpoints.
struct ContentPayload : ContentInput, AdvancedOptions {
  using Input = ContentInput;
  std::optional<std::string> html;
};

struct SnapshotPayload : SnapshotInput, AdvancedOptions {
  using Input = SnapshotInput;
  std::optional<std::string> html;
};

struct LinksPayload : LinksInput, AdvancedOptions {
  using Input = LinksInput;
  std::optional<std::string> html;
};

// A payload of the input's keys, then the advanced keys: named as its input is, "Payload" for "Input".
template <class I>
struct AdvancedPayload : I, AdvancedOptions {
  using Input = I;
};

using ScrapePayload = AdvancedPayload<ScrapeInput>;

struct CustomAi {
  std::string model;
  std::string authorization;
};

// Its "response_format" is `format`, in the service's form; the input's own form is not sent.
struct JsonPayload : JsonExtractInput, AdvancedOptions {
  using Input = JsonExtractInput;
  std::optional<std::string> html;
  std::optional<ResponseFormat> format;
  std::optional<std::vector<CustomAi>> custom_ai;
};

const json::Record<AdvancedOptions>& describe(json::Tag<AdvancedOptions>);
const json::Record<ScreenshotPayload>& describe(json::Tag<ScreenshotPayload>);
const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>);
const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>);
const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>);
const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>);
const json::Record<CustomAi>& describe(json::Tag<CustomAi>);
const json::Record<JsonPayload>& describe(json::Tag<JsonPayload>);

// "ScrapeInput" as "ScrapePayload".
std::string payload_name(const std::string& input_name);

template <class I>
const json::Record<AdvancedPayload<I>>& describe(json::Tag<AdvancedPayload<I>>) {
  static const json::Record<AdvancedPayload<I>> r =
      json::Record<AdvancedPayload<I>>(payload_name(describe(json::Tag<I>{}).name()))
          .include(describe(json::Tag<I>{}))
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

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

// The payload of a page input: the input's keys moved over unchanged (a MarkdownInput is a ContentInput),
// the payload's own keys absent.
template <class Payload>
Payload payload_of(typename Payload::Input input) {
  Payload payload;
  static_cast<typename Payload::Input&>(payload) = std::move(input);
  return payload;
}

// The json payload's "response_format" from the input's: none without a type or a schema; "type" the one
// given, "json_schema" when none (or an empty one) was; the schema, or null.
JsonPayload build_json_payload(JsonExtractInput input);

}  // namespace qm::records
