#include "quivermantle/records/inputs.hpp"

namespace qm::records {

namespace {

template <class T>
json::Record<T> content_like(std::string name) {
  return json::Record<T>(std::move(name))
      .required("url", &ContentInput::url)
      .optional("viewport", &ContentInput::viewport)
      .optional("gotoOptions", &ContentInput::goto_options)
      .optional("waitForSelector", &ContentInput::wait_for_selector)
      .optional("userAgent", &ContentInput::user_agent);
}

template <class T>
json::Record<T> image_options(std::string name) {
  return json::Record<T>(std::move(name))
      .optional("fullPage", &ImageOptionsInput::full_page)
      .optional("format", &ImageOptionsInput::format)
      .optional("quality", &ImageOptionsInput::quality)
      .optional("omitBackground", &ImageOptionsInput::omit_background);
}

}  // namespace

const std::string& crawler_id_name(CrawlerId id) {
  return describe(json::Tag<CrawlerId>{}).values.at(static_cast<std::size_t>(id));
}

const std::string& output_format_name(OutputFormat format) {
  return describe(json::Tag<OutputFormat>{}).values.at(static_cast<std::size_t>(format));
}

const json::EnumNames& describe(json::Tag<CrawlerId>) {
  static const json::EnumNames names{"CrawlerId", {"amazon_search", "walmart_search"}};
  return names;
}

const json::EnumNames& describe(json::Tag<OutputFormat>) {
  static const json::EnumNames names{"OutputFormat", {"json", "csv"}};
  return names;
}

const json::Record<ContentInput>& describe(json::Tag<ContentInput>) {
  static const json::Record<ContentInput> r = content_like<ContentInput>("ContentInput");
  return r;
}

const json::Record<MarkdownInput>& describe(json::Tag<MarkdownInput>) {
  static const json::Record<MarkdownInput> r = content_like<MarkdownInput>("MarkdownInput");
  return r;
}

const json::Record<ScrapeInput>& describe(json::Tag<ScrapeInput>) {
  static const json::Record<ScrapeInput> r = json::Record<ScrapeInput>("ScrapeInput")
      .required("url", &ScrapeInput::url)
      .required("elements", &ScrapeInput::elements)
      .optional("viewport", &ScrapeInput::viewport)
      .optional("gotoOptions", &ScrapeInput::goto_options)
      .optional("waitForSelector", &ScrapeInput::wait_for_selector)
      .optional("userAgent", &ScrapeInput::user_agent);
  return r;
}

const json::Record<LinksInput>& describe(json::Tag<LinksInput>) {
  static const json::Record<LinksInput> r = json::Record<LinksInput>("LinksInput")
      .required("url", &LinksInput::url)
      .optional("visibleLinksOnly", &LinksInput::visible_links_only)
      .optional("excludeExternalLinks", &LinksInput::exclude_external_links)
      .optional("viewport", &LinksInput::viewport)
      .optional("gotoOptions", &LinksInput::goto_options)
      .optional("waitForSelector", &LinksInput::wait_for_selector)
      .optional("userAgent", &LinksInput::user_agent);
  return r;
}

const json::Record<ResponseFormatInput>& describe(json::Tag<ResponseFormatInput>) {
  static const json::Record<ResponseFormatInput> r = json::Record<ResponseFormatInput>("ResponseFormatInput")
      .optional("formatType", &ResponseFormatInput::format_type)
      .optional("schema", &ResponseFormatInput::schema);
  return r;
}

const json::Record<JsonExtractInput>& describe(json::Tag<JsonExtractInput>) {
  static const json::Record<JsonExtractInput> r = json::Record<JsonExtractInput>("JsonExtractInput")
      .required("url", &JsonExtractInput::url)
      .optional("prompt", &JsonExtractInput::prompt)
      .optional("responseFormat", &JsonExtractInput::response_format)
      .optional("viewport", &JsonExtractInput::viewport)
      .optional("gotoOptions", &JsonExtractInput::goto_options)
      .optional("waitForSelector", &JsonExtractInput::wait_for_selector)
      .optional("userAgent", &JsonExtractInput::user_agent);
  return r;
}

const json::Record<SnapshotScreenshotOptionsInput>& describe(json::Tag<SnapshotScreenshotOptionsInput>) {
  static const json::Record<SnapshotScreenshotOptionsInput> r =
      image_options<SnapshotScreenshotOptionsInput>("SnapshotScreenshotOptionsInput");
  return r;
}

const json::Record<SnapshotInput>& describe(json::Tag<SnapshotInput>) {
  static const json::Record<SnapshotInput> r = json::Record<SnapshotInput>("SnapshotInput")
      .required("url", &SnapshotInput::url)
      .optional("viewport", &SnapshotInput::viewport)
      .optional("screenshotOptions", &SnapshotInput::screenshot_options)
      .optional("gotoOptions", &SnapshotInput::goto_options)
      .optional("waitForSelector", &SnapshotInput::wait_for_selector)
      .optional("userAgent", &SnapshotInput::user_agent);
  return r;
}

const json::Record<ScreenshotOptionsInput>& describe(json::Tag<ScreenshotOptionsInput>) {
  static const json::Record<ScreenshotOptionsInput> r =
      image_options<ScreenshotOptionsInput>("ScreenshotOptionsInput");
  return r;
}

const json::Record<ScreenshotInput>& describe(json::Tag<ScreenshotInput>) {
  static const json::Record<ScreenshotInput> r = json::Record<ScreenshotInput>("ScreenshotInput")
      .required("url", &ScreenshotInput::url)
      .optional("viewport", &ScreenshotInput::viewport)
      .optional("screenshotOptions", &ScreenshotInput::screenshot_options)
      .optional("selector", &ScreenshotInput::selector)
      .optional("waitForSelector", &ScreenshotInput::wait_for_selector)
      .optional("gotoOptions", &ScreenshotInput::goto_options)
      .optional("userAgent", &ScreenshotInput::user_agent);
  return r;
}

const json::Record<PdfInput>& describe(json::Tag<PdfInput>) {
  static const json::Record<PdfInput> r = json::Record<PdfInput>("PdfInput")
      .optional("url", &PdfInput::url)
      .optional("html", &PdfInput::html)
      .optional("viewport", &PdfInput::viewport)
      .optional("pdfOptions", &PdfInput::pdf_options)
      .optional("waitForSelector", &PdfInput::wait_for_selector)
      .optional("gotoOptions", &PdfInput::goto_options)
      .optional("userAgent", &PdfInput::user_agent);
  return r;
}

const json::Record<CrawlerInput>& describe(json::Tag<CrawlerInput>) {
  static const json::Record<CrawlerInput> r = json::Record<CrawlerInput>("CrawlerInput")
      .required("crawlerId", &CrawlerInput::crawler_id)
      .required("params", &CrawlerInput::params)
      .defaulted("outputFormat", &CrawlerInput::output_format);
  return r;
}

InputResult<ContentInput> parse_content_input(const json::Tree& input) {
  return json::read_record<ContentInput>(input);
}
InputResult<MarkdownInput> parse_markdown_input(const json::Tree& input) {
  return json::read_record<MarkdownInput>(input);
}
InputResult<ScrapeInput> parse_scrape_input(const json::Tree& input) {
  return json::read_record<ScrapeInput>(input);
}
InputResult<LinksInput> parse_links_input(const json::Tree& input) {
  return json::read_record<LinksInput>(input);
}
InputResult<JsonExtractInput> parse_json_extract_input(const json::Tree& input) {
  return json::read_record<JsonExtractInput>(input);
}
InputResult<SnapshotInput> parse_snapshot_input(const json::Tree& input) {
  return json::read_record<SnapshotInput>(input);
}
InputResult<ScreenshotInput> parse_screenshot_input(const json::Tree& input) {
  return json::read_record<ScreenshotInput>(input);
}
InputResult<PdfInput> parse_pdf_input(const json::Tree& input) { return json::read_record<PdfInput>(input); }
InputResult<CrawlerInput> parse_crawler_input(const json::Tree& input) {
  return json::read_record<CrawlerInput>(input);
}

}  // namespace qm::records
