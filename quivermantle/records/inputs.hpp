#pragma once

// Command input records: the value under a page or crawler command's "input" argument. The readers take
// that value and give the record or a reason text, which the dispatcher wraps into its argument error. A
// page input is also the part of its request payload (quivermantle/records/payloads.hpp) that the user
// sets: each key is declared here once, under the name the page writes, and with `written_as` where the
// service's name differs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/options.hpp"

namespace qm::records {

// Every page input holds the keys of PageFields; the records below add their own.
struct ContentInput : PageFields<RequiredUrl> {};

// The same keys as ContentInput; its own type so that its errors name it.
struct MarkdownInput : ContentInput {};

struct ScrapeInput : PageFields<RequiredUrl> {
  std::vector<ScrapeElement> elements;
};

struct LinksInput : PageFields<RequiredUrl> {
  std::optional<bool> visible_links_only;
  std::optional<bool> exclude_external_links;
};

// Sent as the service's "response_format" (payloads.hpp).
struct ResponseFormatInput {
  std::optional<std::string> format_type;
  std::optional<json::Value> schema;
};

struct JsonExtractInput : PageFields<RequiredUrl> {
  std::optional<std::string> prompt;
  std::optional<ResponseFormatInput> response_format;
};

// The image settings of a snapshot or a screenshot; "format" is sent as "type".
struct ImageOptionsInput {
  std::optional<bool> full_page;
  std::optional<std::string> format;
  std::optional<std::uint32_t> quality;
  std::optional<bool> omit_background;
};

struct SnapshotScreenshotOptionsInput : ImageOptionsInput {};

struct SnapshotInput : PageFields<RequiredUrl> {
  std::optional<SnapshotScreenshotOptionsInput> screenshot_options;
};

struct ScreenshotOptionsInput : ImageOptionsInput {};

struct ScreenshotInput : PageFields<RequiredUrl> {
  std::optional<ScreenshotOptionsInput> screenshot_options;
  std::optional<std::string> selector;
};

// Neither "url" nor "html" is required; what a PDF command does without both is its own rule.
struct PdfInput : PageFields<OptionalUrl> {
  std::optional<std::string> html;
  std::optional<PdfOptions> pdf_options;
};

enum class CrawlerId { AmazonSearch, WalmartSearch };
enum class OutputFormat { Json, Csv };

struct CrawlerInput {
  CrawlerId crawler_id = CrawlerId::AmazonSearch;
  json::Value params;  // handed to the crawler unchanged; null is a value here
  OutputFormat output_format = OutputFormat::Json;
};

// "amazon_search" / "walmart_search", "json" / "csv".
const std::string& crawler_id_name(CrawlerId id);
const std::string& output_format_name(OutputFormat format);

const json::EnumNames& describe(json::Tag<CrawlerId>);
const json::EnumNames& describe(json::Tag<OutputFormat>);
const json::Record<ContentInput>& describe(json::Tag<ContentInput>);
const json::Record<MarkdownInput>& describe(json::Tag<MarkdownInput>);
const json::Record<ScrapeInput>& describe(json::Tag<ScrapeInput>);
const json::Record<LinksInput>& describe(json::Tag<LinksInput>);
const json::Record<ResponseFormatInput>& describe(json::Tag<ResponseFormatInput>);
const json::Record<JsonExtractInput>& describe(json::Tag<JsonExtractInput>);
const json::Record<SnapshotScreenshotOptionsInput>& describe(json::Tag<SnapshotScreenshotOptionsInput>);
const json::Record<SnapshotInput>& describe(json::Tag<SnapshotInput>);
const json::Record<ScreenshotOptionsInput>& describe(json::Tag<ScreenshotOptionsInput>);
const json::Record<ScreenshotInput>& describe(json::Tag<ScreenshotInput>);
const json::Record<PdfInput>& describe(json::Tag<PdfInput>);
const json::Record<CrawlerInput>& describe(json::Tag<CrawlerInput>);

// Each reader takes the value under "input" (object or positional array form). A repeated named key, a
// missing required key, a wrong type or an array of the wrong length fails with a text that names the
// record and the key.
template <class T>
using InputResult = Expected<T, std::string>;

template <json::DescribedRecord T>
InputResult<T> parse_input(const json::Tree& input) {
  return json::read_record<T>(input);
}

// The reader of the crawler command.
inline constexpr auto parse_crawler_input = parse_input<CrawlerInput>;

}  // namespace qm::records
