// Page fetch through the content endpoint and the HTML helpers of the site crawlers.

#include <algorithm>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/crawlers/amazon_page.hpp"
#include "src/commands/crawlers/page_fetch.hpp"
#include "src/commands/crawlers/walmart.hpp"
#include "tests/src/commands/crawlers/crawler_env.hpp"
#include "tests/support/await.hpp"

namespace {

using namespace qm::app::crawlers;
using qm::test::FakeAnswer;

// Serializes the payload so tests compare exact JSON text, key order included.
std::string body_of(const FetchOptions& options) { return qm::records::serialize_payload(content_payload(options)); }

// Unset options are left out. The viewport is always 1280x720, and waitUntil defaults to
// domcontentloaded.
TEST(CrawlerFetch, RequestBodyHoldsOnlyTheOptionsThatAreSet) {
  FetchOptions plain("https://shop/s?k=a");
  EXPECT_EQ(
      body_of(plain),
      R"({"url":"https://shop/s?k=a","viewport":{"width":1280,"height":720},"gotoOptions":{"waitUntil":"domcontentloaded"}})");

  // A timeout alone goes into gotoOptions only, since there is no selector wait to reuse it.
  FetchOptions load_only("u");
  load_only.timeout = 5000;
  EXPECT_EQ(
      body_of(load_only),
      R"({"url":"u","viewport":{"width":1280,"height":720},"gotoOptions":{"waitUntil":"domcontentloaded","timeout":5000}})");

  // The selector wait reuses the 60000 timeout, and the headers come out sorted: they go in as
  // Cache-Control, Accept-Language, Accept and are written as Accept, Accept-Language,
  // Cache-Control.
  FetchOptions full("u");
  full.timeout = 60000;
  full.wait_until = "networkidle0";
  full.wait_for_selector = "div.x";
  full.referer = "https://ref/";
  full.user_agent = "UA";
  full.extra_headers = qm::json::Value{{"Cache-Control", "0"}, {"Accept-Language", "de"}, {"Accept", "*/*"}};
  full.best_attempt = true;
  EXPECT_EQ(body_of(full),
            R"({"url":"u","viewport":{"width":1280,"height":720},)"
            R"("gotoOptions":{"waitUntil":"networkidle0","timeout":60000,"referer":"https://ref/"},)"
            R"("waitForSelector":{"selector":"div.x","timeout":60000},"userAgent":"UA",)"
            R"("setExtraHTTPHeaders":{"Accept":"*/*","Accept-Language":"de","Cache-Control":"0"},"bestAttempt":true})");
}

TEST(CrawlerFetch, EveryAnswerOfTheServiceBecomesTheHtmlOrOneText) {
  qm::test::CrawlerService service;
  std::string long_body(1000, 'x');
  // 600 bytes that make 300 two-byte characters, which checks that the error text is cut by
  // characters rather than bytes.
  std::string wide_body;
  for (int i = 0; i < 300; ++i) wide_body += "\xC3\xA9";  // é, two bytes each
  struct Case {
    const char* what;
    FakeAnswer answer;
    bool ok;
    std::string expected;
  };
  // A text result is the HTML even when errors are present, and an empty text is accepted. A
  // missing or null result has its own message. A refusal without errors gives a fixed JSON text.
  // A bad status keeps the first 200 characters of the body: 200 'x' bytes, or 400 bytes of
  // two-byte characters.
  const Case cases[] = {
      {"html", FakeAnswer::json_text(200, R"({"success":true,"result":"<p>hi</p>","errors":[1]})"), true, "<p>hi</p>"},
      {"empty html", FakeAnswer::json_text(200, R"({"success":true,"result":""})"), true, ""},
      {"no result", FakeAnswer::json_text(200, R"({"success":true})"), false, "No HTML content returned"},
      {"null result", FakeAnswer::json_text(200, R"({"success":true,"result":null})"), false,
       "No HTML content returned"},
      {"refused without errors", FakeAnswer::json_text(200, R"({"success":false,"result":"<p>"})"), false,
       R"(API error: {"error":"content fetch failed"})"},
      {"refused with empty errors", FakeAnswer::json_text(200, R"({"success":false,"errors":[]})"), false,
       "API error: []"},
      {"status with long body", FakeAnswer::of_type(502, "text/plain", long_body), false,
       "HTTP 502: " + std::string(200, 'x')},
      {"status cut by characters", FakeAnswer::of_type(502, "text/plain; charset=utf-8", wide_body), false,
       "HTTP 502: " + wide_body.substr(0, 400)},
  };
  // One answer is scripted per case on the same service, so each fetch takes the next case's
  // answer.
  for (const auto& c : cases) {
    service.fake.script("content", c.answer);
    auto html = qm::test::await(qm::rt::Runtime::global().executor(), fetch_html(*service.client, FetchOptions("u")));
    ASSERT_EQ(html.has_value(), c.ok) << c.what << ": " << (html ? *html : html.error());
    EXPECT_EQ(c.ok ? *html : html.error(), c.expected) << c.what;
  }

  // No "success": the client's decode error, whatever the result holds.
  service.fake.script("content", FakeAnswer::json_text(200, R"({"result":"<p>hi</p>"})"));
  auto undecodable =
      qm::test::await(qm::rt::Runtime::global().executor(), fetch_html(*service.client, FetchOptions("u")));
  ASSERT_FALSE(undecodable);
  EXPECT_TRUE(undecodable.error().starts_with("error decoding response body")) << undecodable.error();

  // Missing credentials: nothing is sent.
  auto sent = service.fake.requests_to("content").size();
  // With the credential pair removed, fetch_html fails with kMissingCredentialsText and the
  // request count stays where it was.
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  auto missing = qm::test::await(qm::rt::Runtime::global().executor(), fetch_html(*service.client, FetchOptions("u")));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), qm::api::kMissingCredentialsText);
  EXPECT_EQ(service.fake.requests_to("content").size(), sent);
}

// select_text trims ordinary, no-break and wide blanks, joins nested text ("12" + ".99"), and
// returns none for blank text, no match or an unparsable selector. select_attr reads the first
// match even when its value is empty, and an empty attribute name reads the text.
TEST(CrawlerHtmlHelpers, SelectTextAndAttrReadTheFirstMatch) {
  qm::html::Document doc(
      "<div id=card><span class=blank> \n\t\u00a0</span><span class=r>  4.5 out of 5 stars </span>"
      "<b class=p>12<i>.99</i></b><a class=l href=\"\">x</a><a class=l href=\"/second\">y</a>"
      "<span class=wide>\u3000 wide \u2002</span></div>");
  auto card = *doc.select_first("#card");
  EXPECT_EQ(select_text(card, "span.blank"), std::nullopt);
  EXPECT_EQ(select_text(card, "span.r"), "4.5 out of 5 stars");
  EXPECT_EQ(select_text(card, "b.p"), "12.99");
  EXPECT_EQ(select_text(card, "span.wide"), "wide");
  EXPECT_EQ(select_text(card, "span.none"), std::nullopt);
  EXPECT_EQ(select_attr(card, "a.l", "href"), "");  // the first match, empty value
  EXPECT_EQ(select_attr(card, "a.l", "title"), std::nullopt);
  EXPECT_EQ(select_attr(card, "span.r", ""), "4.5 out of 5 stars");
  EXPECT_EQ(select_text(card, "span["), std::nullopt);
  EXPECT_EQ(select_attr(card, "a[", "href"), std::nullopt);
}

// Amazon's list starts with the card selector; every selector of both crawlers must pass both the
// support check and the parser.
TEST(CrawlerHtmlHelpers, EverySelectorOfTheCrawlersCompiles) {
  std::vector<std::string_view> selectors(amazon_selectors().begin(), amazon_selectors().end());
  selectors.insert(selectors.end(), walmart_selectors().begin(), walmart_selectors().end());
  EXPECT_EQ(selectors.front(), kAmazonCardSelector);
  EXPECT_NE(std::find(selectors.begin(), selectors.end(), "script#__NEXT_DATA__"), selectors.end());
  for (std::string_view selector : selectors) {
    EXPECT_TRUE(qm::html::is_supported_selector(selector)) << selector;
    EXPECT_TRUE(qm::html::Selector::parse(selector)) << selector;
  }
}

// Letters, digits and -_.~ stay as they are, a space becomes '+', and every other byte becomes an
// upper-case %XX. So '+' becomes %2B, and a two-byte character gives two escapes.
TEST(CrawlerHtmlHelpers, FormUrlencodeKeepsUnreservedBytesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"usb c hub", "usb+c+hub"},   {"a&b=c", "a%26b%3Dc"}, {"50% off", "50%25+off"},     {"caf\xC3\xA9", "caf%C3%A9"},
      {"A-Z_a.z~09", "A-Z_a.z~09"}, {"1+1\n", "1%2B1%0A"},  {"  usb hub ", "++usb+hub+"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_urlencode(text), encoded) << text;
}

}  // namespace
