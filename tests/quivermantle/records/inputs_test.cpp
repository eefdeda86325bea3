#include "quivermantle/records/inputs.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

using testing::tree;

// The reader's verdict: "ok" or its error text.
template <class T>
std::function<std::string(const json::Tree&)> verdict() {
  return [](const json::Tree& t) -> std::string {
    auto r = parse_input<T>(t);
    return r ? "ok" : r.error();
  };
}

struct Case {
  const char* family;
  const char* input;
  const char* verdict;
};

TEST(CommandInputs, ReadersAcceptAndRefuse) {
  const std::map<std::string, std::function<std::string(const json::Tree&)>> readers = {
      {"content", verdict<ContentInput>()},       {"markdown", verdict<MarkdownInput>()},
      {"scrape", verdict<ScrapeInput>()},         {"links", verdict<LinksInput>()},
      {"json", verdict<JsonExtractInput>()},      {"snapshot", verdict<SnapshotInput>()},
      {"screenshot", verdict<ScreenshotInput>()}, {"pdf", verdict<PdfInput>()},
      {"crawler", verdict<CrawlerInput>()},
  };
  const Case cases[] = {
      {"content", R"({"url":"x","html":5,"label":[]})", "ok"},
      {"content", R"({"URL":"x"})", R"(ContentInput: missing key "url")"},
      {"markdown", R"({"url":null})", R"(MarkdownInput: key "url": expected a string, found null)"},
      {"content", R"({"url":["a"]})", R"(ContentInput: key "url": expected a string, found an array)"},
      {"content", R"({"url":"a","url":"b"})", R"(ContentInput: repeated key "url")"},
      {"content", R"({"url":"a","viewport":{"width":1}})",
       R"(ContentInput: key "viewport": Viewport: missing key "height")"},
      {"content", R"(["u",null,null,null])", "ContentInput: expected an array of 5 elements, found 4"},
      {"content", R"(["u",null,null,null,null,null])", "ContentInput: expected an array of 5 elements, found 6"},
      {"content", R"([1,null])", R"(ContentInput: key "url" (element 0): expected a string, found 1)"},
      {"content", R"(null)", "ContentInput: expected an object or an array, found null"},
      {"content", R"("https://e.com")", "ContentInput: expected an object or an array, found a string"},
      {"scrape", R"({})", R"(ScrapeInput: missing key "url")"},
      {"scrape", R"({"url":"u"})", R"(ScrapeInput: missing key "elements")"},
      {"scrape", R"({"url":"u","elements":null})", R"(ScrapeInput: key "elements": expected an array, found null)"},
      {"scrape", R"({"url":"u","elements":{"selector":"a"}})",
       R"(ScrapeInput: key "elements": expected an array, found an object)"},
      {"scrape", R"({"url":"u","elements":[{"selector":"a"},{}]})",
       R"(ScrapeInput: key "elements": element 1: ScrapeElement: missing key "selector")"},
      {"scrape", R"({"url":"u","elements":["a"]})",
       R"(ScrapeInput: key "elements": element 0: ScrapeElement: expected an object or an array, found a string)"},
      {"links", R"({"url":"u","visibleLinksOnly":null})", "ok"},
      {"links", R"({"url":"u","visibleLinksOnly":"true"})",
       R"(LinksInput: key "visibleLinksOnly": expected a boolean, found a string)"},
      {"links", R"({"url":"u","excludeExternalLinks":1})",
       R"(LinksInput: key "excludeExternalLinks": expected a boolean, found 1)"},
      {"links", R"(["u",true,false,null,null,null,null])", "ok"},
      {"json", R"({"url":"u","responseFormat":{"schema":null}})", "ok"},
      {"json", R"({"url":"u","responseFormat":["json_schema"]})",
       R"(JsonExtractInput: key "responseFormat": ResponseFormatInput: expected an array of 2 elements, found 1)"},
      {"snapshot", R"({"url":"u","selector":7,"screenshotOptions":{}})", "ok"},
      {"snapshot", R"({"url":"u","screenshotOptions":[true,"jpeg",80,false]})", "ok"},
      {"snapshot", R"({"url":"u","screenshotOptions":{"quality":80.5}})",
       R"(SnapshotInput: key "screenshotOptions": SnapshotScreenshotOptionsInput: key "quality": )"
       R"(expected an integer from 0 to 4294967295, found 80.5)"},
      {"snapshot", R"({"url":"u","screenshotOptions":{"quality":"80"}})",
       R"(SnapshotInput: key "screenshotOptions": SnapshotScreenshotOptionsInput: key "quality": )"
       R"(expected an integer from 0 to 4294967295, found a string)"},
      {"screenshot", R"({"url":"u","screenshotOptions":{"quality":4294967295}})", "ok"},
      {"screenshot", R"({"url":"u","screenshotOptions":{"quality":1e2}})",
       R"(ScreenshotInput: key "screenshotOptions": ScreenshotOptionsInput: key "quality": )"
       R"(expected an integer from 0 to 4294967295, found 100.0)"},
      {"screenshot", R"({"url":"u","screenshotOptions":{"quality":-1}})",
       R"(ScreenshotInput: key "screenshotOptions": ScreenshotOptionsInput: key "quality": )"
       R"(expected an integer from 0 to 4294967295, found -1)"},
      {"screenshot", R"({"viewport":null})", R"(ScreenshotInput: missing key "url")"},
      {"screenshot", R"(["u",null,null,null,null,null])", "ScreenshotInput: expected an array of 7 elements, found 6"},
      {"screenshot", R"(["u",null,null,null,null,null,null])", "ok"},
      {"pdf", R"({})", "ok"},
      {"pdf", R"([null,null,null,null,null,null,null])", "ok"},
      {"pdf", R"([null,null,null,null,null,null,null,null])", "PdfInput: expected an array of 7 elements, found 8"},
      {"crawler", R"({"crawlerId":"amazon_search","params":{"query":"q"}})", "ok"},
      {"crawler", R"({"crawlerId":{"walmart_search":null},"params":null,"outputFormat":"csv"})", "ok"},
      {"crawler", R"({"crawlerId":"Amazon_search","params":{}})",
       R"(CrawlerInput: key "crawlerId": CrawlerId: unknown value "Amazon_search", )"
       R"(expected "amazon_search" or "walmart_search")"},
      {"crawler", R"({"crawlerId":{"walmart_search":1},"params":{}})",
       R"(CrawlerInput: key "crawlerId": CrawlerId: expected a value name, found an object)"},
      {"crawler", R"({"crawlerId":{"walmart_search":null,"amazon_search":null},"params":{}})",
       R"(CrawlerInput: key "crawlerId": CrawlerId: expected a value name, found an object)"},
      {"crawler", R"({"crawlerId":"amazon_search"})", R"(CrawlerInput: missing key "params")"},
      {"crawler", R"({"crawlerId":"amazon_search","params":{},"outputFormat":null})",
       R"(CrawlerInput: key "outputFormat": OutputFormat: expected a value name, found null)"},
      {"crawler", R"({"crawlerId":"amazon_search","params":{},"outputFormat":"CSV"})",
       R"(CrawlerInput: key "outputFormat": OutputFormat: unknown value "CSV", expected "json" or "csv")"},
      {"crawler", R"(["walmart_search",{}])", "ok"},
      {"crawler", R"(["walmart_search"])", "CrawlerInput: expected an array of 3 elements, found 1"},
      {"crawler", R"(["walmart_search",{},"json",null])", "CrawlerInput: expected an array of 3 elements, found 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readers.at(c.family)(tree(c.input)), c.verdict) << c.family << ": " << c.input;
  }
}

TEST(CommandInputs, ValuesReadIntoTheRecord) {
  auto snapshot = parse_input<SnapshotInput>(tree(R"({"url":"u","screenshotOptions":[true,"jpeg",80,false]})"));
  ASSERT_TRUE(snapshot);
  const auto& so = *snapshot->screenshot_options;
  EXPECT_EQ(so.full_page, true);
  EXPECT_EQ(so.format, "jpeg");
  EXPECT_EQ(so.quality, 80u);
  EXPECT_EQ(so.omit_background, false);

  auto json_input = parse_input<JsonExtractInput>(tree(R"({"url":"u","responseFormat":{"schema":null}})"));
  ASSERT_TRUE(json_input);
  EXPECT_TRUE(json_input->response_format);
  EXPECT_FALSE(json_input->response_format->schema);

  auto pdf = parse_input<PdfInput>(tree(R"({"url":null,"html":"<p>"})"));
  ASSERT_TRUE(pdf);
  EXPECT_FALSE(pdf->url);
  EXPECT_EQ(pdf->html, "<p>");

  struct CrawlerCase {
    const char* input;
    CrawlerId id;
    OutputFormat format;
    const char* params;
  };
  const CrawlerCase crawler_cases[] = {
      {R"({"crawlerId":"amazon_search","params":{"query":"q"}})", CrawlerId::AmazonSearch, OutputFormat::Json,
       R"({"query":"q"})"},
      {R"({"crawlerId":{"walmart_search":null},"params":null,"outputFormat":"csv"})", CrawlerId::WalmartSearch,
       OutputFormat::Csv, "null"},
      {R"(["walmart_search",[1]])", CrawlerId::WalmartSearch, OutputFormat::Json, "[1]"},
  };
  for (const auto& c : crawler_cases) {
    auto r = parse_crawler_input(tree(c.input));
    ASSERT_TRUE(r) << c.input;
    EXPECT_EQ(r->crawler_id, c.id) << c.input;
    EXPECT_EQ(r->output_format, c.format) << c.input;
    EXPECT_EQ(json::dump(r->params), c.params) << c.input;
  }
  EXPECT_EQ(crawler_id_name(CrawlerId::WalmartSearch), "walmart_search");
  EXPECT_EQ(output_format_name(OutputFormat::Csv), "csv");
}

}  // namespace
}  // namespace qm::records
