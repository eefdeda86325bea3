#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

using testing::tree;

// The request body after default_crawl_purposes, or "error: ...".
std::string crawl_body(const char* input) {
  auto p = parse_crawl_payload(tree(input));
  if (!p) return "error: " + p.error();
  default_crawl_purposes(*p);
  return serialize_crawl_payload(*p);
}

TEST(CrawlPayloadRecord, BodiesAndRefusals) {
  struct Case {
    const char* input;
    const char* body;
  };
  const Case cases[] = {
      {R"({"url":""})", R"({"url":"","crawlPurposes":["search"]})"},
      {R"({"limit":4294967295,"url":"u"})", R"({"url":"u","limit":4294967295,"crawlPurposes":["search"]})"},
      {R"({"url":"u","render":null,"formats":[]})", R"({"url":"u","formats":[],"crawlPurposes":["search"]})"},
      {R"({"url":"u","render":false,"crawlPurposes":["x"]})", R"({"url":"u","render":false,"crawlPurposes":["x"]})"},
      {R"({"url":"u","crawlPurposes":null})", R"({"url":"u","crawlPurposes":null})"},
      {R"({"zeta":1,"foo":{"b":1,"a":2},"jsonOptions":{"prompt":"p"},"url":"u","alpha":null,"modifiedSince":-5})",
       R"({"url":"u","modifiedSince":-5,"jsonOptions":{"prompt":"p"},"alpha":null,"crawlPurposes":["search"],)"
       R"("foo":{"a":2,"b":1},"zeta":1})"},
      {R"({"url":"u","waitForSelector":["#x",null],"maxAge":18446744073709551615,"depth":0,"source":"links"})",
       R"({"url":"u","depth":0,"source":"links","maxAge":18446744073709551615,"waitForSelector":{"selector":"#x"},)"
       R"("crawlPurposes":["search"]})"},
      {R"({"url":"u","options":"x"})", R"({"url":"u","crawlPurposes":["search"],"options":"x"})"},
      {R"({"url":"u","includeSubdomains":true,"options":"x"})",
       R"({"url":"u","options":{"includeSubdomains":true},"crawlPurposes":["search"]})"},
      {R"({"limit":1})", R"(error: CrawlPayload: missing key "url")"},
      {R"({"url":null})", R"(error: CrawlPayload: key "url": expected a string, found null)"},
      {R"({"url":"u","url":"v"})", R"(error: CrawlPayload: repeated key "url")"},
      {R"({"url":"u","limit":10.0})",
       R"(error: CrawlPayload: key "limit": expected an integer from 0 to 4294967295, found 10.0)"},
      {R"({"url":"u","limit":-1})",
       R"(error: CrawlPayload: key "limit": expected an integer from 0 to 4294967295, found -1)"},
      {R"({"url":"u","limit":4294967296})",
       R"(error: CrawlPayload: key "limit": expected an integer from 0 to 4294967295, found 4294967296)"},
      {R"({"url":"u","formats":["html",1]})",
       R"(error: CrawlPayload: key "formats": element 1: expected a string, found 1)"},
      {R"(["u"])", "error: CrawlPayload: expected an object, found an array"},
  };
  for (const auto& c : cases) EXPECT_EQ(crawl_body(c.input), c.body) << c.input;
}

TEST(CrawlPayloadRecord, StoredValueIsSortedAndReadsBackToTheSameBody) {
  auto p = parse_crawl_payload(tree(R"({"url":"u","limit":3,"waitForSelector":{"timeout":1,"selector":"s"}})"));
  ASSERT_TRUE(p);
  default_crawl_purposes(*p);
  auto stored = crawl_payload_to_value(*p);
  ASSERT_TRUE(stored);
  EXPECT_EQ(json::dump(*stored),
            R"({"crawlPurposes":["search"],"limit":3,"url":"u","waitForSelector":{"selector":"s","timeout":1}})");
  auto back = parse_stored_crawl_payload(*stored);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(serialize_crawl_payload(*back), serialize_crawl_payload(*p));
  for (const char* bad : {"null", R"("u")", "[]"}) {
    EXPECT_FALSE(parse_stored_crawl_payload(json::Value::parse(bad))) << bad;
  }
}

TEST(CrawlResultRecord, ReadsAndWritesKeepingFurtherKeys) {
  struct Case {
    const char* input;
    const char* compact;  // or "error: ..."
  };
  const Case cases[] = {
      {R"({})", R"({"status":"","records":[]})"},
      {R"({"cursor":12,"status":"running"})", R"({"status":"running","records":[],"cursor":"12"})"},
      {R"({"cursor":{"b":1,"a":2}})", R"({"status":"","records":[],"cursor":"{\"a\":2,\"b\":1}"})"},
      {R"({"cursor":true,"total":null})", R"({"status":"","records":[],"cursor":"true"})"},
      {R"({"cursor":null,"browserSecondsUsed":7})", R"({"status":"","records":[],"browserSecondsUsed":7.0})"},
      {R"({"zeta":1,"alpha":2,"zeta":3,"total":5,"status":"completed"})",
       R"({"status":"completed","records":[],"total":5,"alpha":2,"zeta":3})"},
      {R"({"records":[{"json":null,"status":"ok","x":[{"d":1,"c":2}]},{"url":"a","json":{"k":[1,2]},"markdown":"# m"}]})",
       R"({"status":"","records":[{"url":"","status":"ok","x":[{"c":2,"d":1}]},)"
       R"({"url":"a","markdown":"# m","json":{"k":[1,2]}}]})"},
      {R"({"total":5.0})",
       R"(error: CrawlResult: key "total": expected an integer from 0 to 18446744073709551615, found 5.0)"},
      {R"({"total":-1})",
       R"(error: CrawlResult: key "total": expected an integer from 0 to 18446744073709551615, found -1)"},
      {R"({"status":null})", R"(error: CrawlResult: key "status": expected a string, found null)"},
      {R"({"records":null})", R"(error: CrawlResult: key "records": expected an array, found null)"},
      {R"({"records":[],"records":[]})", R"(error: CrawlResult: repeated key "records")"},
      {R"({"records":[["x"]]})",
       R"(error: CrawlResult: key "records": element 0: CrawlRecord: expected an object, found an array)"},
      {R"({"records":[{"url":null}]})",
       R"(error: CrawlResult: key "records": element 0: CrawlRecord: key "url": expected a string, found null)"},
      {R"([])", "error: CrawlResult: expected an object, found an array"},
      {R"({} x)", "error: "},
  };
  for (const auto& c : cases) {
    auto r = parse_crawl_result(c.input);
    std::string got = r ? json::dump(crawl_result_to_value(*r)) : "error: " + r.error();
    if (std::string(c.compact) == "error: ") {
      EXPECT_FALSE(r) << c.input;
    } else {
      EXPECT_EQ(got, c.compact) << c.input;
    }
  }
}

TEST(CrawlResultRecord, RawFileIsPretty) {
  auto r = parse_crawl_result(R"({"extra":true,"records":[{"url":"u","html":"<p>"}],"status":"completed","total":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(serialize_crawl_result_pretty(*r),
            "{\n  \"status\": \"completed\",\n  \"records\": [\n    {\n      \"url\": \"u\",\n"
            "      \"html\": \"<p>\"\n    }\n  ],\n  \"total\": 1,\n  \"extra\": true\n}");
  EXPECT_EQ(serialize_crawl_result_pretty(CrawlResult{}), "{\n  \"status\": \"\",\n  \"records\": []\n}");
  auto record = describe(json::Tag<CrawlRecord>{}).parse(R"({"url":"a","status":"ok"})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->status, "ok");
}

TEST(CrawlStatuses, Sets) {
  struct Case {
    const char* status;
    bool terminal, success, failure;
  };
  const Case cases[] = {
      {"completed", true, true, false},
      {"cancelled_by_user", true, false, true},
      {"cancelled", true, false, true},
      {"Cancelled", false, false, false},
      {"cancelled_due_to_timeout", true, false, true},
      {"cancelled_due_to_limits", true, false, true},
      {"errored", true, false, true},
      {"error", true, false, true},
      {"failed", true, false, true},
      {"processing", false, false, false},
      {"Completed", false, false, false},
      {"completed ", false, false, false},
      {"", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TERMINAL_STATUSES.contains(c.status), c.terminal) << c.status;
    EXPECT_EQ(SUCCESS_STATUSES.contains(c.status), c.success) << c.status;
    EXPECT_EQ(FAILURE_STATUSES.contains(c.status), c.failure) << c.status;
  }
  std::set<std::string_view> failures(FAILURE_STATUSES.begin(), FAILURE_STATUSES.end());
  std::set<std::string_view> expected;
  for (auto s : TERMINAL_STATUSES) {
    if (!SUCCESS_STATUSES.contains(s)) expected.insert(s);
  }
  EXPECT_EQ(failures, expected);
}

}  // namespace
}  // namespace qm::records
