/*
 * Builds the JSON record descriptions of every command input and the names of the two crawler
 * enums. Each describe overload builds its json::Record once, in a function-local static, and
 * returns a reference to it, so every reader and every payload that includes it shares one
 * description. Page inputs take the shared page keys from page_fields through include with a list
 * of keys, split around their own keys. The key order of the record therefore comes from the order
 * of these calls. The two name helpers index the enum name lists by enumerator value.
 */
#include "quivermantle/records/inputs.hpp"

namespace qm::records {

namespace {

// Member pointers are taken on ImageOptionsInput and used for T, which works because both
// screenshot option records derive from it. The name is passed in so that errors name the concrete
// record. written_as renames the "format" key just declared.
template <class T>
json::Record<T> image_options(std::string name) {
  return json::Record<T>(std::move(name))
      .optional("fullPage", &ImageOptionsInput::full_page)
      .optional("format", &ImageOptionsInput::format)
      .written_as("type")
      .optional("quality", &ImageOptionsInput::quality)
      .optional("omitBackground", &ImageOptionsInput::omit_background);
}

}  // namespace

const std::string& crawler_id_name(CrawlerId id) {
  // The list position is the enumerator value: AmazonSearch is 0, giving "amazon_search", and
  // WalmartSearch is 1. The names must stay in enum order. at throws std::out_of_range for a value
  // past the list.
  return describe(json::Tag<CrawlerId>{}).values.at(static_cast<std::size_t>(id));
}

// Json is 0, giving "json", and Csv is 1, giving "csv", by the same indexing as crawler_id_name.
const std::string& output_format_name(OutputFormat format) {
  return describe(json::Tag<OutputFormat>{}).values.at(static_cast<std::size_t>(format));
}

const json::EnumNames& describe(json::Tag<CrawlerId>) {
  // Static, so the reference handed out stays valid for the whole program.
  static const json::EnumNames names{"CrawlerId", {"amazon_search", "walmart_search"}};
  return names;
}

const json::EnumNames& describe(json::Tag<OutputFormat>) {
  static const json::EnumNames names{"OutputFormat", {"json", "csv"}};
  return names;
}

const json::Record<ContentInput>& describe(json::Tag<ContentInput>) {
  static const json::Record<ContentInput> r =
      json::Record<ContentInput>("ContentInput").include(page_fields<RequiredUrl>());
  return r;
}

// This record holds the same keys as ContentInput but has its own name, so its errors read
// "MarkdownInput".
const json::Record<MarkdownInput>& describe(json::Tag<MarkdownInput>) {
  static const json::Record<MarkdownInput> r =
      json::Record<MarkdownInput>("MarkdownInput").include(page_fields<RequiredUrl>());
  return r;
}

const json::Record<ScrapeInput>& describe(json::Tag<ScrapeInput>) {
  // The page keys are split so that "elements" comes second: url, elements, viewport, gotoOptions,
  // waitForSelector, userAgent.
  static const json::Record<ScrapeInput> r =
      json::Record<ScrapeInput>("ScrapeInput")
          .include(page_fields<RequiredUrl>(), {"url"})
          .required("elements", &ScrapeInput::elements)
          .include(page_fields<RequiredUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"});
  return r;
}

const json::Record<LinksInput>& describe(json::Tag<LinksInput>) {
  static const json::Record<LinksInput> r =
      json::Record<LinksInput>("LinksInput")
          .include(page_fields<RequiredUrl>(), {"url"})
          .optional("visibleLinksOnly", &LinksInput::visible_links_only)
          .optional("excludeExternalLinks", &LinksInput::exclude_external_links)
          .include(page_fields<RequiredUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"});
  return r;
}

const json::Record<ResponseFormatInput>& describe(json::Tag<ResponseFormatInput>) {
  static const json::Record<ResponseFormatInput> r = json::Record<ResponseFormatInput>("ResponseFormatInput")
                                                         .optional("formatType", &ResponseFormatInput::format_type)
                                                         .optional("schema", &ResponseFormatInput::schema);
  return r;
}

const json::Record<JsonExtractInput>& describe(json::Tag<JsonExtractInput>) {
  static const json::Record<JsonExtractInput> r =
      json::Record<JsonExtractInput>("JsonExtractInput")
          .include(page_fields<RequiredUrl>(), {"url"})
          .optional("prompt", &JsonExtractInput::prompt)
          .optional("responseFormat", &JsonExtractInput::response_format)
          .include(page_fields<RequiredUrl>(), {"viewport", "gotoOptions", "waitForSelector", "userAgent"});
  return r;
}

const json::Record<SnapshotScreenshotOptionsInput>& describe(json::Tag<SnapshotScreenshotOptionsInput>) {
  static const json::Record<SnapshotScreenshotOptionsInput> r =
      image_options<SnapshotScreenshotOptionsInput>("SnapshotScreenshotOptionsInput");
  return r;
}

const json::Record<SnapshotInput>& describe(json::Tag<SnapshotInput>) {
  // viewport is pulled forward ahead of screenshotOptions, giving url, viewport,
  // screenshotOptions, gotoOptions, waitForSelector, userAgent.
  static const json::Record<SnapshotInput> r =
      json::Record<SnapshotInput>("SnapshotInput")
          .include(page_fields<RequiredUrl>(), {"url", "viewport"})
          .optional("screenshotOptions", &SnapshotInput::screenshot_options)
          .include(page_fields<RequiredUrl>(), {"gotoOptions", "waitForSelector", "userAgent"});
  return r;
}

const json::Record<ScreenshotOptionsInput>& describe(json::Tag<ScreenshotOptionsInput>) {
  static const json::Record<ScreenshotOptionsInput> r = image_options<ScreenshotOptionsInput>("ScreenshotOptionsInput");
  return r;
}

const json::Record<ScreenshotInput>& describe(json::Tag<ScreenshotInput>) {
  // The order here is waitForSelector before gotoOptions, unlike the other page inputs.
  // ScreenshotPayload includes this record whole, so its request body follows the same order.
  static const json::Record<ScreenshotInput> r =
      json::Record<ScreenshotInput>("ScreenshotInput")
          .include(page_fields<RequiredUrl>(), {"url", "viewport"})
          .optional("screenshotOptions", &ScreenshotInput::screenshot_options)
          .optional("selector", &ScreenshotInput::selector)
          .include(page_fields<RequiredUrl>(), {"waitForSelector", "gotoOptions", "userAgent"});
  return r;
}

const json::Record<PdfInput>& describe(json::Tag<PdfInput>) {
  // This uses the optional-url page keys, so a PDF input without "url" still reads. The order is
  // url, html, viewport, pdfOptions, waitForSelector, gotoOptions, userAgent.
  static const json::Record<PdfInput> r =
      json::Record<PdfInput>("PdfInput")
          .include(page_fields<OptionalUrl>(), {"url"})
          .optional("html", &PdfInput::html)
          .include(page_fields<OptionalUrl>(), {"viewport"})
          .optional("pdfOptions", &PdfInput::pdf_options)
          .include(page_fields<OptionalUrl>(), {"waitForSelector", "gotoOptions", "userAgent"});
  return r;
}

const json::Record<CrawlerInput>& describe(json::Tag<CrawlerInput>) {
  // crawlerId and params must be present. outputFormat may be left out, in which case the field
  // keeps its initializer OutputFormat::Json.
  static const json::Record<CrawlerInput> r = json::Record<CrawlerInput>("CrawlerInput")
                                                  .required("crawlerId", &CrawlerInput::crawler_id)
                                                  .required("params", &CrawlerInput::params)
                                                  .defaulted("outputFormat", &CrawlerInput::output_format);
  return r;
}

}  // namespace qm::records
