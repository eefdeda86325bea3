#include "quivermantle/records/payloads.hpp"

#include <utility>

namespace qm::records {

namespace {

std::optional<ScreenshotOptions> screenshot_options_from(const std::optional<ImageOptionsInput>& input) {
  if (!input) return std::nullopt;
  return ScreenshotOptions{input->full_page, input->format, input->quality, input->omit_background};
}

}  // namespace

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
  static const json::Record<ScreenshotPayload> r =
      json::Record<ScreenshotPayload>("ScreenshotPayload")
          .include(page_fields<RequiredUrl>(), {"url", "viewport"})
          .optional("screenshotOptions", &ScreenshotPayload::screenshot_options)
          .optional("selector", &ScreenshotPayload::selector)
          .include(page_fields<RequiredUrl>(), {"waitForSelector", "gotoOptions", "userAgent"});
  return r;
}

const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>) {
  static const json::Record<PdfPayload> r =
      json::Record<PdfPayload>("PdfPayload").include(describe(json::Tag<PdfInput>{}));
  return r;
}

const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>) {
  static const json::Record<ContentPayload> r =
      json::Record<ContentPayload>("ContentPayload")
          .include(page_fields<OptionalUrl>(), {"url"})
          .optional("html", &ContentPayload::html)
          .include(page_fields<OptionalUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>) {
  static const json::Record<SnapshotPayload> r =
      json::Record<SnapshotPayload>("SnapshotPayload")
          .include(page_fields<OptionalUrl>(), {"url"})
          .optional("html", &SnapshotPayload::html)
          .include(page_fields<OptionalUrl>(), {"viewport"})
          .optional("screenshotOptions", &SnapshotPayload::screenshot_options)
          .include(page_fields<OptionalUrl>(), {"gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>) {
  static const json::Record<LinksPayload> r =
      json::Record<LinksPayload>("LinksPayload")
          .include(page_fields<OptionalUrl>(), {"url"})
          .optional("html", &LinksPayload::html)
          .optional("visibleLinksOnly", &LinksPayload::visible_links_only)
          .optional("excludeExternalLinks", &LinksPayload::exclude_external_links)
          .include(page_fields<OptionalUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

const json::Record<ScrapePayload>& describe(json::Tag<ScrapePayload>) {
  static const json::Record<ScrapePayload> r =
      json::Record<ScrapePayload>("ScrapePayload")
          .include(page_fields<OptionalUrl>(), {"url"})
          .defaulted("elements", &ScrapePayload::elements)
          .include(page_fields<OptionalUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

const json::Record<ResponseFormat>& describe(json::Tag<ResponseFormat>) {
  static const json::Record<ResponseFormat> r = json::Record<ResponseFormat>("ResponseFormat")
                                                    .optional("type", &ResponseFormat::type)
                                                    .optional("schema", &ResponseFormat::schema);
  return r;
}

const json::Record<CustomAi>& describe(json::Tag<CustomAi>) {
  static const json::Record<CustomAi> r = json::Record<CustomAi>("CustomAi")
                                              .required("model", &CustomAi::model)
                                              .required("authorization", &CustomAi::authorization);
  return r;
}

const json::Record<JsonPayload>& describe(json::Tag<JsonPayload>) {
  static const json::Record<JsonPayload> r =
      json::Record<JsonPayload>("JsonPayload")
          .include(page_fields<OptionalUrl>(), {"url"})
          .optional("html", &JsonPayload::html)
          .optional("prompt", &JsonPayload::prompt)
          .optional("response_format", &JsonPayload::response_format)
          .optional("custom_ai", &JsonPayload::custom_ai)
          .include(page_fields<OptionalUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"})
          .include(describe(json::Tag<AdvancedOptions>{}));
  return r;
}

ContentPayload build_content_payload(ContentInput input) {
  ContentPayload p;
  move_page_fields(input, p);
  return p;
}

LinksPayload build_links_payload(LinksInput input) {
  LinksPayload p;
  move_page_fields(input, p);
  p.visible_links_only = input.visible_links_only;
  p.exclude_external_links = input.exclude_external_links;
  return p;
}

ScrapePayload build_scrape_payload(ScrapeInput input) {
  ScrapePayload p;
  move_page_fields(input, p);
  p.elements = std::move(input.elements);
  return p;
}

JsonPayload build_json_payload(JsonExtractInput input) {
  JsonPayload p;
  move_page_fields(input, p);
  p.prompt = std::move(input.prompt);
  if (input.response_format) {
    ResponseFormatInput& f = *input.response_format;
    if (f.format_type && f.format_type->empty()) f.format_type.reset();
    if (f.format_type || f.schema) p.response_format = ResponseFormat{std::move(f.format_type), std::move(f.schema)};
  }
  return p;
}

SnapshotPayload build_snapshot_payload(SnapshotInput input) {
  SnapshotPayload p;
  move_page_fields(input, p);
  p.screenshot_options = screenshot_options_from(input.screenshot_options);
  return p;
}

ScreenshotPayload build_screenshot_payload(ScreenshotInput input) {
  ScreenshotPayload p;
  move_page_fields(input, p);
  p.screenshot_options = screenshot_options_from(input.screenshot_options);
  p.selector = std::move(input.selector);
  return p;
}

PdfPayload build_pdf_payload(PdfInput input) { return PdfPayload{std::move(input)}; }

}  // namespace qm::records
