/*
 * Describes the request payloads of the page endpoints, built from the input records so that each
 * input key is declared once. The screenshot and PDF payloads reuse their input's record whole
 * under a new name. The content, snapshot and links payloads go through with_html, which puts
 * "html" after "url" and appends the advanced keys. JsonPayload is listed key by key because it
 * swaps the input's response format for the service's form, which build_json_payload fills in.
 */
#include "quivermantle/records/payloads.hpp"

#include <string>
#include <string_view>
#include <utility>

namespace qm::records {

// Payloads that include this record put these keys last, in this order.
const json::Record<AdvancedOptions>& describe(json::Tag<AdvancedOptions>) {
  static const json::Record<AdvancedOptions> r =
      json::Record<AdvancedOptions>("AdvancedOptions")
          .optional("rejectResourceTypes", &AdvancedOptions::reject_resource_types)
          .optional("rejectRequestPattern", &AdvancedOptions::reject_request_pattern)
          .optional("allowResourceTypes", &AdvancedOptions::allow_resource_types)
          .optional("allowRequestPattern", &AdvancedOptions::allow_request_pattern)
          .optional("setExtraHTTPHeaders", &AdvancedOptions::set_extra_http_headers)
          .optional("cookies", &AdvancedOptions::cookies)
          .optional("setJavaScriptEnabled", &AdvancedOptions::set_javascript_enabled)
          .optional("emulateMediaType", &AdvancedOptions::emulate_media_type)
          .optional("bestAttempt", &AdvancedOptions::best_attempt)
          .optional("actionTimeout", &AdvancedOptions::action_timeout)
          .optional("waitForTimeout", &AdvancedOptions::wait_for_timeout)
          .optional("addScriptTag", &AdvancedOptions::add_script_tag)
          .optional("addStyleTag", &AdvancedOptions::add_style_tag);
  return r;
}

const json::Record<ScreenshotPayload>& describe(json::Tag<ScreenshotPayload>) {
  // There are no own keys and no advanced keys here. The body is exactly the screenshot input's
  // keys, in its order.
  static const json::Record<ScreenshotPayload> r =
      json::Record<ScreenshotPayload>("ScreenshotPayload").include(describe(json::Tag<ScreenshotInput>{}));
  return r;
}

const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>) {
  static const json::Record<PdfPayload> r =
      json::Record<PdfPayload>("PdfPayload").include(describe(json::Tag<PdfInput>{}));
  return r;
}

namespace {

// The input's keys with "html" after "url", then the advanced keys.
template <class Payload>
json::Record<Payload> with_html(std::string name) {
  // For SnapshotPayload this yields url, html, viewport, screenshotOptions, gotoOptions,
  // waitForSelector, userAgent, and then the advanced keys. include_rest takes the input's keys
  // that were not yet included.
  const auto& input = describe(json::Tag<typename Payload::Input>{});
  return json::Record<Payload>(std::move(name))
      .include(input, {"url"})
      .optional("html", &Payload::html)
      .include_rest(input)
      .include(describe(json::Tag<AdvancedOptions>{}));
}

}  // namespace

const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>) {
  static const json::Record<ContentPayload> r = with_html<ContentPayload>("ContentPayload");
  return r;
}

const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>) {
  static const json::Record<SnapshotPayload> r = with_html<SnapshotPayload>("SnapshotPayload");
  return r;
}

const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>) {
  static const json::Record<LinksPayload> r = with_html<LinksPayload>("LinksPayload");
  return r;
}

// For example, "ScrapeInput" becomes "ScrapePayload", and "Foo", which lacks the suffix, becomes
// "FooPayload". Only a trailing "Input" is cut.
std::string payload_name(const std::string& input_name) {
  constexpr std::string_view kInput = "Input";
  if (!std::string_view(input_name).ends_with(kInput)) return input_name + "Payload";
  return input_name.substr(0, input_name.size() - kInput.size()) + "Payload";
}

const json::Record<CustomAi>& describe(json::Tag<CustomAi>) {
  static const json::Record<CustomAi> r = json::Record<CustomAi>("CustomAi")
                                              .required("model", &CustomAi::model)
                                              .required("authorization", &CustomAi::authorization);
  return r;
}

const json::Record<JsonPayload>& describe(json::Tag<JsonPayload>) {
  const auto& input = describe(json::Tag<JsonExtractInput>{});
  // The input's "responseFormat" key is never included, so only `format` is written, as
  // "response_format". The order is url, html, prompt, response_format, custom_ai, the rest of the
  // page keys, then the advanced keys.
  static const json::Record<JsonPayload> r =
      json::Record<JsonPayload>("JsonPayload")
          .include(input, {"url"})
          .optional("html", &JsonPayload::html)
          .include(input, {"prompt"})
          .optional("response_format", &JsonPayload::format)
          .optional("custom_ai", &JsonPayload::custom_ai)
          .include(input, {"viewport", "gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

JsonPayload build_json_payload(JsonExtractInput input) {
  auto payload = payload_of<JsonPayload>(std::move(input));
  // exchange both takes the input's value and empties the inherited field. For example, formatType
  // "" with schema S gives type "json_schema" and json_schema S. formatType "" with no schema
  // gives no format at all.
  if (auto given = std::exchange(payload.response_format, std::nullopt)) {
    if (given->format_type && given->format_type->empty()) given->format_type.reset();
    if (given->format_type || given->schema) {
      payload.format = ResponseFormat{.json_schema = std::move(given->schema)};
      if (given->format_type) payload.format->type = std::move(*given->format_type);
    }
  }
  return payload;
}

}  // namespace qm::records
