#include "quivermantle/records/payloads.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

using testing::tree;

// Reads a command input, builds its payload and writes the request body.
template <class Input, class Build>
std::function<std::string(const char*)> body_of(Build build) {
  return [build](const char* input) -> std::string {
    auto in = json::read_record<Input>(tree(input));
    if (!in) return "error: " + in.error();
    return serialize_payload(build(std::move(*in)));
  };
}

struct Case {
  const char* family;
  const char* input;
  const char* body;
};

TEST(PagePayloads, BodiesBuiltFromCommandInputs) {
  const std::map<std::string, std::function<std::string(const char*)>> families = {
      {"content", body_of<ContentInput>(payload_of<ContentPayload>)},
      {"markdown", body_of<MarkdownInput>(payload_of<ContentPayload>)},
      {"links", body_of<LinksInput>(payload_of<LinksPayload>)},
      {"scrape", body_of<ScrapeInput>(payload_of<ScrapePayload>)},
      {"json", body_of<JsonExtractInput>(build_json_payload)},
      {"snapshot", body_of<SnapshotInput>(payload_of<SnapshotPayload>)},
      {"screenshot", body_of<ScreenshotInput>(payload_of<ScreenshotPayload>)},
      {"pdf", body_of<PdfInput>(payload_of<PdfPayload>)},
  };
  const char* full_common =
      R"("userAgent":"UA","waitForSelector":{"selector":"#a","timeout":5},"gotoOptions":{"timeout":100,"waitUntil":"load"},)"
      R"("viewport":{"height":720,"width":1280},"label":"ignored","html":"<p>ignored</p>")";
  const std::string common = full_common;
  const std::string tail = R"("viewport":{"width":1280,"height":720},"gotoOptions":{"waitUntil":"load","timeout":100},)"
                           R"("waitForSelector":{"selector":"#a","timeout":5},"userAgent":"UA"})";
  const std::string content_full = "{" + common + R"(,"url":"https://e.com"})";
  const std::string expected_content = R"({"url":"https://e.com",)" + tail;
  const Case cases[] = {
      {"content", R"({"url":"https://e.com","viewport":{"width":1280,"height":720}})",
       R"({"url":"https://e.com","viewport":{"width":1280,"height":720}})"},
      {"content", content_full.c_str(), expected_content.c_str()},
      {"markdown", content_full.c_str(), expected_content.c_str()},
      {"content", R"({"url":"","viewport":null,"gotoOptions":null,"waitForSelector":null,"userAgent":null})",
       R"({"url":""})"},
      {"content", R"(["u",null,null,null,null])", R"({"url":"u"})"},
      {"links", R"({"url":"u","excludeExternalLinks":true,"visibleLinksOnly":false})",
       R"({"url":"u","visibleLinksOnly":false,"excludeExternalLinks":true})"},
      {"scrape", R"({"elements":[],"url":"u"})", R"({"url":"u","elements":[]})"},
      {"scrape", R"({"url":"u","elements":[{"selector":"h1"},["p"]],"userAgent":"UA"})",
       R"({"url":"u","elements":[{"selector":"h1"},{"selector":"p"}],"userAgent":"UA"})"},
      {"json", R"({"url":"u","responseFormat":{}})", R"({"url":"u"})"},
      {"json", R"({"url":"u","responseFormat":{"formatType":"json_schema"}})",
       R"({"url":"u","response_format":{"type":"json_schema","json_schema":null}})"},
      {"json", R"({"url":"u","responseFormat":{"schema":{"type":"object","a":1}},"prompt":"p"})",
       R"({"url":"u","prompt":"p","response_format":{"type":"json_schema","json_schema":{"a":1,"type":"object"}}})"},
      {"json", R"({"url":"u","responseFormat":{"formatType":"","schema":{}}})",
       R"({"url":"u","response_format":{"type":"json_schema","json_schema":{}}})"},
      {"json", R"({"userAgent":"UA","responseFormat":{"formatType":"other","schema":null},"url":"u"})",
       R"({"url":"u","response_format":{"type":"other","json_schema":null},"userAgent":"UA"})"},
      {"json", R"({"url":"u","responseFormat":{"formatType":""}})", R"({"url":"u"})"},
      {"snapshot", R"({"url":"u","screenshotOptions":{"quality":80,"format":"jpeg"}})",
       R"({"url":"u","screenshotOptions":{"type":"jpeg","quality":80}})"},
      {"snapshot", R"({"url":"u","screenshotOptions":{}})", R"({"url":"u","screenshotOptions":{}})"},
      {"screenshot",
       R"({"userAgent":"UA","gotoOptions":{},"waitForSelector":{"selector":"s"},"selector":"#c",)"
       R"("screenshotOptions":{"omitBackground":true,"fullPage":true},"viewport":[1,2,3],"url":"u"})",
       R"({"url":"u","viewport":{"width":1,"height":2,"deviceScaleFactor":3.0},)"
       R"("screenshotOptions":{"fullPage":true,"omitBackground":true},"selector":"#c",)"
       R"("waitForSelector":{"selector":"s"},"gotoOptions":{},"userAgent":"UA"})"},
      {"pdf", R"({"html":"<h1>x</h1>","url":null})", R"({"html":"<h1>x</h1>"})"},
      {"pdf", R"({})", R"({})"},
      {"pdf",
       R"({"url":"u","userAgent":"UA","gotoOptions":{"referer":"r"},"waitForSelector":["w",null],)"
       R"("pdfOptions":{"landscape":true,"margin":{"right":"1in"}},"viewport":{"width":1,"height":2}})",
       R"({"url":"u","viewport":{"width":1,"height":2},"pdfOptions":{"landscape":true,"margin":{"right":"1in"}},)"
       R"("waitForSelector":{"selector":"w"},"gotoOptions":{"referer":"r"},"userAgent":"UA"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(families.at(c.family)(c.input), c.body) << c.family << ": " << c.input;
  }
}

TEST(PagePayloads, AdvancedKeysFollowInOrderAndStoredPayloadsAreSorted) {
  ContentPayload p;
  p.url = "u";
  p.user_agent = "UA";
  p.set_extra_http_headers = json::FurtherKeys{{"b", "2"}, {"Accept-Language", "en"}};
  p.best_attempt = true;
  p.reject_resource_types = std::vector<std::string>{"image"};
  p.wait_for_timeout = 1000;
  p.cookies = std::vector<json::Value>{json::Value::parse(R"({"value":"v","name":"n"})")};
  EXPECT_EQ(serialize_payload(p),
            R"({"url":"u","userAgent":"UA","rejectResourceTypes":["image"],)"
            R"("setExtraHTTPHeaders":{"Accept-Language":"en","b":"2"},"cookies":[{"name":"n","value":"v"}],)"
            R"("bestAttempt":true,"waitForTimeout":1000})");

  ScreenshotPayload s;
  s.url = "u";
  s.goto_options = GotoOptions{"load", std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_payload(s), R"({"url":"u","gotoOptions":{"waitUntil":"load"}})");
  EXPECT_EQ(json::dump(payload_to_value(s)), R"({"gotoOptions":{"waitUntil":"load"},"url":"u"})");
  PdfPayload pdf;
  pdf.viewport = Viewport{1, 2, std::nullopt};
  pdf.url = "u";
  EXPECT_EQ(json::dump(payload_to_value(pdf)), R"({"url":"u","viewport":{"height":2,"width":1}})");

  EXPECT_EQ(serialize_payload(ResponseFormat{}), R"({"type":"json_schema","json_schema":null})");
  EXPECT_EQ(serialize_payload(CustomAi{"m", "Bearer x"}), R"({"model":"m","authorization":"Bearer x"})");
  JsonPayload j;
  j.url = "u";
  j.custom_ai = std::vector<CustomAi>{{"m", "a"}};
  EXPECT_EQ(serialize_payload(j), R"({"url":"u","custom_ai":[{"model":"m","authorization":"a"}]})");
}

}  // namespace
}  // namespace qm::records
