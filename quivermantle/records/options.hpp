#pragma once

// Page option records of the rendering service, shared by the command inputs and the request payloads.
// An absent value stays absent and is not sent, so the service applies its own default.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/json/record.hpp"

namespace qm::records {

struct Viewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<double> device_scale_factor;
};

struct GotoOptions {
  std::optional<std::string> wait_until;
  std::optional<std::uint64_t> timeout;  // milliseconds
  std::optional<std::string> referer;
};

struct WaitForSelector {
  std::string selector;
  std::optional<std::uint64_t> timeout;  // milliseconds
};

// Written top, bottom, left, right.
struct PdfMargin {
  std::optional<std::string> top;
  std::optional<std::string> bottom;
  std::optional<std::string> left;
  std::optional<std::string> right;
};

struct PdfOptions {
  std::optional<std::string> format;
  std::optional<bool> landscape;
  std::optional<bool> print_background;
  std::optional<double> scale;
  std::optional<bool> display_header_footer;
  std::optional<std::string> header_template;
  std::optional<std::string> footer_template;
  std::optional<PdfMargin> margin;
};

struct JsonOptions {
  std::optional<std::string> prompt;
  std::optional<json::Value> schema;  // sent unchanged
};

// The service's "response_format", of the json endpoint and of a crawl's "jsonOptions": "type", then
// "json_schema", written as null when no schema was given.
struct ResponseFormat {
  std::string type = "json_schema";
  std::optional<json::Value> json_schema;
};

struct ScrapeElement {
  std::string selector;
};

// The keys of every page command input and page request payload; "url" is required in some records
// and may be absent in others. Derived records take these keys with `include`, in their own order.
using RequiredUrl = std::string;
using OptionalUrl = std::optional<std::string>;

template <class Url>
struct PageFields {
  Url url{};
  std::optional<Viewport> viewport;
  std::optional<GotoOptions> goto_options;
  std::optional<WaitForSelector> wait_for_selector;
  std::optional<std::string> user_agent;
};

const json::Record<PageFields<RequiredUrl>>& describe(json::Tag<PageFields<RequiredUrl>>);
const json::Record<PageFields<OptionalUrl>>& describe(json::Tag<PageFields<OptionalUrl>>);
template <class Url>
const json::Record<PageFields<Url>>& page_fields() {
  return describe(json::Tag<PageFields<Url>>{});
}
const json::Record<Viewport>& describe(json::Tag<Viewport>);
const json::Record<GotoOptions>& describe(json::Tag<GotoOptions>);
const json::Record<WaitForSelector>& describe(json::Tag<WaitForSelector>);
const json::Record<PdfMargin>& describe(json::Tag<PdfMargin>);
const json::Record<PdfOptions>& describe(json::Tag<PdfOptions>);
const json::Record<JsonOptions>& describe(json::Tag<JsonOptions>);
const json::Record<ResponseFormat>& describe(json::Tag<ResponseFormat>);
const json::Record<ScrapeElement>& describe(json::Tag<ScrapeElement>);

}  // namespace qm::records
