/*
 * Checks the readers for the service's answers: the envelope through parse_api_response, the crawl
 * answer, and each page endpoint's result type read through its json description. One table drives
 * every reader with bodies and the verdict each must give, pinning error texts that name the type
 * and the path of keys and elements down to the value that failed. Further tests check that read
 * values are held as given, and that envelopes written back hold all four keys in sorted order.
 */
#include "quivermantle/records/results.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

// A page answer read as its request reads it (api::request_page).
template <class T>
Expected<T, std::string> page_answer(std::string_view body) {
  // Parses with the type's json description directly, with no reader of its own.
  return describe(json::Tag<T>{}).parse(body);
}

// Wraps a reader into a function that returns "ok" or the error text, so readers with different
// result types fit in one map. When no reader is given it uses page_answer<T>.
template <class T>
std::function<std::string(std::string_view)> verdict(
    Expected<T, std::string> (*reader)(std::string_view) = page_answer<T>) {
  return [reader](std::string_view body) -> std::string {
    auto r = reader(body);
    return r ? "ok" : r.error();
  };
}

TEST(ServiceAnswers, ReadersAcceptAndRefuse) {
  // Cases pick a reader by these names; map::at throws on a name that is not listed.
  const std::map<std::string, std::function<std::string(std::string_view)>> readers = {
      {"api", verdict(parse_api_response)},   {"crawl", verdict(parse_crawl_response)},
      {"content", verdict<ContentResult>()},  {"markdown", verdict<MarkdownResult>()},
      {"links", verdict<LinksResult>()},      {"scrape", verdict<ScrapeResult>()},
      {"json", verdict<JsonExtractResult>()}, {"snapshot", verdict<SnapshotResult>()},
  };
  struct Case {
    const char* reader;
    const char* body;
    const char* verdict;  // "ok", an error text, or "" for any error
  };
  // An envelope may also come as an array of exactly four elements, and other counts are refused
  // with the count found. Integer keys are range-checked: total must fit an unsigned 64-bit value,
  // and a status must lie from 0 to 65535, so 200.0 is refused for its fraction. Empty, blank or
  // trailing-text bodies are refused with an unpinned error.
  const Case cases[] = {
      {"api", R"( {"success":true} )", "ok"},
      {"api", R"({"success":true,"result":null,"errors":null,"messages":null})", "ok"},
      {"api", R"({"result":1})", R"(CfApiResponse: missing key "success")"},
      {"api", R"({"success":null})", R"(CfApiResponse: key "success": expected a boolean, found null)"},
      {"api", R"({"success":"true"})", R"(CfApiResponse: key "success": expected a boolean, found a string)"},
      {"api", R"({"success":true,"success":true})", R"(CfApiResponse: repeated key "success")"},
      {"api", R"({"success":true,"result":null,"result":1})", R"(CfApiResponse: repeated key "result")"},
      {"api", R"({"success":true,"errors":{}})", R"(CfApiResponse: key "errors": expected an array, found an object)"},
      {"api", R"([true,null,null,null])", "ok"},
      {"api", R"([true])", "CfApiResponse: expected an array of 4 elements, found 1"},
      {"api", R"([true,null,null,null,null])", "CfApiResponse: expected an array of 4 elements, found 5"},
      {"api", R"(true)", "CfApiResponse: expected an object or an array, found true"},
      {"api", "", ""},
      {"api", "  \n", ""},
      {"api", R"({"success":true} x)", ""},
      {"crawl", R"({"success":true,"result":{"status":"running","records":[]}})", "ok"},
      {"crawl", R"({"success":true,"result":{"total":-1}})",
       R"(CfApiResponse: key "result": CrawlResult: key "total": expected an integer from 0 to 18446744073709551615, )"
       R"(found -1)"},
      {"content", R"({"success":true,"messages":"anything","meta":{}})", "ok"},
      {"content", R"({"success":true,"meta":{"status":65535}})", "ok"},
      {"content", R"({"success":true,"meta":{"status":65536}})",
       R"(ContentResult: key "meta": ContentMeta: key "status": expected an integer from 0 to 65535, found 65536)"},
      {"markdown", R"({"success":true,"meta":{"status":200.0}})",
       R"(MarkdownResult: key "meta": ContentMeta: key "status": expected an integer from 0 to 65535, found 200.0)"},
      {"content", R"({"success":true,"meta":{"status":-1}})",
       R"(ContentResult: key "meta": ContentMeta: key "status": expected an integer from 0 to 65535, found -1)"},
      {"links", R"({"success":true,"result":["a",null]})",
       R"(LinksResult: key "result": element 1: expected a string, found null)"},
      {"links", R"({"success":true,"result":"a"})", R"(LinksResult: key "result": expected an array, found a string)"},
      {"links", R"([true,["a"],[]])", "ok"},
      {"scrape", R"({"success":true,"result":[{"selector":"h1","results":[{"text":"t","width":518}]}]})", "ok"},
      {"scrape", R"({"success":true,"result":[{"selector":"h1","results":[{"attributes":null}]}]})",
       R"(ScrapeResult: key "result": element 0: ScrapeSelectorResult: key "results": element 0: )"
       R"(ScrapeElementResult: key "attributes": expected an array, found null)"},
      {"scrape", R"({"success":true,"result":[{"selector":"h1"}]})",
       R"(ScrapeResult: key "result": element 0: ScrapeSelectorResult: missing key "results")"},
      {"scrape", R"({"success":true,"result":[{"selector":"h1","results":[{"attributes":[{"name":"id"}]}]}]})",
       R"(ScrapeResult: key "result": element 0: ScrapeSelectorResult: key "results": element 0: )"
       R"(ScrapeElementResult: key "attributes": element 0: ScrapeAttribute: missing key "value")"},
      {"json", R"({"success":false,"result":[1,"x"]})", "ok"},
      {"snapshot", R"({"success":true})", "ok"},
      {"snapshot", R"({"success":true,"result":{"screenshot":"aGk="}})",
       R"(SnapshotResult: key "result": SnapshotResultData: missing key "content")"},
      {"snapshot", R"({"success":true,"result":{"screenshot":null,"content":""}})",
       R"(SnapshotResult: key "result": SnapshotResultData: key "screenshot": expected a string, found null)"},
  };
  for (const auto& c : cases) {
    std::string got = readers.at(c.reader)(c.body);
    // An empty verdict only requires a refusal, since the text for an unreadable body is not
    // pinned.
    if (*c.verdict == '\0') {
      EXPECT_NE(got, "ok") << c.reader << ": " << c.body;
    } else {
      EXPECT_EQ(got, c.verdict) << c.reader << ": " << c.body;
    }
  }
}

TEST(ServiceAnswers, ValuesAreHeld) {
  // "errors":[] is held as a present but empty list, while absent result and messages stay unset.
  auto envelope = parse_api_response(R"({"success":true,"errors":[]})");
  ASSERT_TRUE(envelope);
  EXPECT_FALSE(envelope->result);
  ASSERT_TRUE(envelope->errors);
  EXPECT_TRUE(envelope->errors->empty());
  EXPECT_FALSE(envelope->messages);

  auto content = page_answer<ContentResult>(R"({"success":true,"result":"<html>","meta":{"title":"T","status":200}})");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->result, "<html>");
  EXPECT_EQ(content->meta->status, 200);
  // A null meta is read as absent rather than refused.
  auto no_meta = page_answer<ContentResult>(R"({"success":true,"meta":null})");
  ASSERT_TRUE(no_meta);
  EXPECT_FALSE(no_meta->meta);

  auto scrape = page_answer<ScrapeResult>(R"({"success":true,"result":[{"selector":"a","results":[{"width":518,)"
                                          R"("attributes":[{"name":"href","value":"/"}]},{}]}]})");
  ASSERT_TRUE(scrape);
  const auto& results = scrape->result->at(0).results;
  // The integer 518 is held as the double 518.0. The second element, {}, reads with empty
  // attributes, whereas an explicit null for attributes is refused in the table above.
  EXPECT_EQ(results[0].width, 518.0);
  EXPECT_EQ(results[0].attributes[0].value, "/");
  EXPECT_TRUE(results[1].attributes.empty());

  auto extracted = page_answer<JsonExtractResult>(R"({"success":true,"result":{"z":1,"a":{"y":2,"b":3}}})");
  ASSERT_TRUE(extracted);
  // The extracted JSON is dumped with its keys sorted at every depth, whatever order the service
  // sent them in.
  EXPECT_EQ(json::dump(*extracted->result), R"({"a":{"b":3,"y":2},"z":1})");
}

TEST(ServiceAnswers, EnvelopeValuesHoldAllFourKeysSorted) {
  // A default envelope writes success as false and each of the other three keys as null.
  EXPECT_EQ(json::dump(api_response_to_value(ApiResponse{})),
            R"({"errors":null,"messages":null,"result":null,"success":false})");
  auto refused = parse_api_response(R"({"success":false,"errors":[{"message":"m","code":7}],"result":{"id":"x"}})");
  ASSERT_TRUE(refused);
  // The keys inside each error object come out sorted too, with code before message.
  EXPECT_EQ(json::dump(api_response_to_value(*refused)),
            R"({"errors":[{"code":7,"message":"m"}],"messages":null,"result":{"id":"x"},"success":false})");
  auto crawl = parse_crawl_response(
      R"({"success":false,"messages":["m"],"result":{"status":"errored","records":[{"url":"u","status":"s"}],"total":1}})");
  ASSERT_TRUE(crawl);
  // The envelope always writes all four keys, but the crawl result omits keys it did not receive,
  // such as cursor here.
  EXPECT_EQ(json::dump(crawl_response_to_value(*crawl)),
            R"({"errors":null,"messages":["m"],"result":{"records":[{"status":"s","url":"u"}],"status":"errored",)"
            R"("total":1},"success":false})");
}

}  // namespace
}  // namespace qm::records
