#include "quivermantle/records/payloads.hpp"

#include <utility>

namespace qm::records {

namespace {

template <class T>
json::Record<T> with_advanced_keys(json::Record<T>&& r) {
  return std::move(r)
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
}

template <class T>
std::string body(const T& payload) {
  return describe(json::Tag<T>{}).to_text(payload);
}

std::optional<ScreenshotOptions> screenshot_options_from(const std::optional<ImageOptionsInput>& input) {
  if (!input) return std::nullopt;
  return ScreenshotOptions{input->full_page, input->format, input->quality, input->omit_background};
}

}  // namespace

const json::Record<ScreenshotPayload>& describe(json::Tag<ScreenshotPayload>) {
  static const json::Record<ScreenshotPayload> r = json::Record<ScreenshotPayload>("ScreenshotPayload")
      .required("url", &ScreenshotPayload::url)
      .optional("viewport", &ScreenshotPayload::viewport)
      .optional("screenshotOptions", &ScreenshotPayload::screenshot_options)
      .optional("selector", &ScreenshotPayload::selector)
      .optional("waitForSelector", &ScreenshotPayload::wait_for_selector)
      .optional("gotoOptions", &ScreenshotPayload::goto_options)
      .optional("userAgent", &ScreenshotPayload::user_agent);
  return r;
}

const json::Record<PdfPayload>& describe(json::Tag<PdfPayload>) {
  static const json::Record<PdfPayload> r = json::Record<PdfPayload>("PdfPayload")
      .optional("url", &PdfPayload::url)
      .optional("html", &PdfPayload::html)
      .optional("viewport", &PdfPayload::viewport)
      .optional("pdfOptions", &PdfPayload::pdf_options)
      .optional("waitForSelector", &PdfPayload::wait_for_selector)
      .optional("gotoOptions", &PdfPayload::goto_options)
      .optional("userAgent", &PdfPayload::user_agent);
  return r;
}

const json::Record<ContentPayload>& describe(json::Tag<ContentPayload>) {
  static const json::Record<ContentPayload> r = with_advanced_keys(json::Record<ContentPayload>("ContentPayload")
      .optional("url", &ContentPayload::url)
      .optional("html", &ContentPayload::html)
      .optional("viewport", &ContentPayload::viewport)
      .optional("gotoOptions", &ContentPayload::goto_options)
      .optional("waitForSelector", &ContentPayload::wait_for_selector)
      .optional("userAgent", &ContentPayload::user_agent));
  return r;
}

const json::Record<SnapshotPayload>& describe(json::Tag<SnapshotPayload>) {
  static const json::Record<SnapshotPayload> r = with_advanced_keys(json::Record<SnapshotPayload>("SnapshotPayload")
      .optional("url", &SnapshotPayload::url)
      .optional("html", &SnapshotPayload::html)
      .optional("viewport", &SnapshotPayload::viewport)
      .optional("screenshotOptions", &SnapshotPayload::screenshot_options)
      .optional("gotoOptions", &SnapshotPayload::goto_options)
      .optional("waitForSelector", &SnapshotPayload::wait_for_selector)
      .optional("userAgent", &SnapshotPayload::user_agent));
  return r;
}

const json::Record<LinksPayload>& describe(json::Tag<LinksPayload>) {
  static const json::Record<LinksPayload> r = with_advanced_keys(json::Record<LinksPayload>("LinksPayload")
      .optional("url", &LinksPayload::url)
      .optional("html", &LinksPayload::html)
      .optional("visibleLinksOnly", &LinksPayload::visible_links_only)
      .optional("excludeExternalLinks", &LinksPayload::exclude_external_links)
      .optional("viewport", &LinksPayload::viewport)
      .optional("gotoOptions", &LinksPayload::goto_options)
      .optional("waitForSelector", &LinksPayload::wait_for_selector)
      .optional("userAgent", &LinksPayload::user_agent));
  return r;
}

const json::Record<ScrapePayload>& describe(json::Tag<ScrapePayload>) {
  static const json::Record<ScrapePayload> r = with_advanced_keys(json::Record<ScrapePayload>("ScrapePayload")
      .optional("url", &ScrapePayload::url)
      .defaulted("elements", &ScrapePayload::elements)
      .optional("viewport", &ScrapePayload::viewport)
      .optional("gotoOptions", &ScrapePayload::goto_options)
      .optional("waitForSelector", &ScrapePayload::wait_for_selector)
      .optional("userAgent", &ScrapePayload::user_agent));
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
  static const json::Record<JsonPayload> r = with_advanced_keys(json::Record<JsonPayload>("JsonPayload")
      .optional("url", &JsonPayload::url)
      .optional("html", &JsonPayload::html)
      .optional("prompt", &JsonPayload::prompt)
      .optional("response_format", &JsonPayload::response_format)
      .optional("custom_ai", &JsonPayload::custom_ai)
      .optional("viewport", &JsonPayload::viewport)
      .optional("gotoOptions", &JsonPayload::goto_options)
      .optional("waitForSelector", &JsonPayload::wait_for_selector)
      .optional("userAgent", &JsonPayload::user_agent));
  return r;
}

std::string serialize_screenshot_payload(const ScreenshotPayload& payload) { return body(payload); }
std::string serialize_pdf_payload(const PdfPayload& payload) { return body(payload); }
std::string serialize_content_payload(const ContentPayload& payload) { return body(payload); }
std::string serialize_snapshot_payload(const SnapshotPayload& payload) { return body(payload); }
std::string serialize_links_payload(const LinksPayload& payload) { return body(payload); }
std::string serialize_scrape_payload(const ScrapePayload& payload) { return body(payload); }
std::string serialize_json_payload(const JsonPayload& payload) { return body(payload); }
std::string serialize_response_format(const ResponseFormat& format) { return body(format); }
std::string serialize_custom_ai(const CustomAi& custom_ai) { return body(custom_ai); }

json::Value screenshot_payload_to_value(const ScreenshotPayload& payload) {
  return describe(json::Tag<ScreenshotPayload>{}).to_value(payload);
}

json::Value pdf_payload_to_value(const PdfPayload& payload) {
  return describe(json::Tag<PdfPayload>{}).to_value(payload);
}

ContentPayload build_content_payload(ContentInput input) {
  ContentPayload p;
  p.url = std::move(input.url);
  p.viewport = std::move(input.viewport);
  p.goto_options = std::move(input.goto_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.user_agent = std::move(input.user_agent);
  return p;
}

ContentPayload build_content_payload(MarkdownInput input) {
  return build_content_payload(static_cast<ContentInput&&>(std::move(input)));
}

LinksPayload build_links_payload(LinksInput input) {
  LinksPayload p;
  p.url = std::move(input.url);
  p.visible_links_only = input.visible_links_only;
  p.exclude_external_links = input.exclude_external_links;
  p.viewport = std::move(input.viewport);
  p.goto_options = std::move(input.goto_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.user_agent = std::move(input.user_agent);
  return p;
}

ScrapePayload build_scrape_payload(ScrapeInput input) {
  ScrapePayload p;
  p.url = std::move(input.url);
  p.elements = std::move(input.elements);
  p.viewport = std::move(input.viewport);
  p.goto_options = std::move(input.goto_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.user_agent = std::move(input.user_agent);
  return p;
}

JsonPayload build_json_payload(JsonExtractInput input) {
  JsonPayload p;
  p.url = std::move(input.url);
  p.prompt = std::move(input.prompt);
  if (input.response_format) {
    ResponseFormatInput& f = *input.response_format;
    if (f.format_type && f.format_type->empty()) f.format_type.reset();
    if (f.format_type || f.schema) p.response_format = ResponseFormat{std::move(f.format_type), std::move(f.schema)};
  }
  p.viewport = std::move(input.viewport);
  p.goto_options = std::move(input.goto_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.user_agent = std::move(input.user_agent);
  return p;
}

SnapshotPayload build_snapshot_payload(SnapshotInput input) {
  SnapshotPayload p;
  p.url = std::move(input.url);
  p.viewport = std::move(input.viewport);
  p.screenshot_options = screenshot_options_from(input.screenshot_options);
  p.goto_options = std::move(input.goto_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.user_agent = std::move(input.user_agent);
  return p;
}

ScreenshotPayload build_screenshot_payload(ScreenshotInput input) {
  ScreenshotPayload p;
  p.url = std::move(input.url);
  p.viewport = std::move(input.viewport);
  p.screenshot_options = screenshot_options_from(input.screenshot_options);
  p.selector = std::move(input.selector);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.goto_options = std::move(input.goto_options);
  p.user_agent = std::move(input.user_agent);
  return p;
}

PdfPayload build_pdf_payload(PdfInput input) {
  PdfPayload p;
  p.url = std::move(input.url);
  p.html = std::move(input.html);
  p.viewport = std::move(input.viewport);
  p.pdf_options = std::move(input.pdf_options);
  p.wait_for_selector = std::move(input.wait_for_selector);
  p.goto_options = std::move(input.goto_options);
  p.user_agent = std::move(input.user_agent);
  return p;
}

}  // namespace qm::records
