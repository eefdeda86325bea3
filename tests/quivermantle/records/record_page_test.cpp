/*
 * Checks that api::PageReader, which reads a crawl answer in one pass and hands each record to a
 * callback, agrees with parse_crawl_response. Each case's text goes through both readers. The
 * reader's records are gathered with RecordPage::add and the parsed records with
 * RecordPage::assign, and the two pages are then compared field by field, down to each record's
 * text. Cases marked not fast must be refused by the reader; for those only the refusal is
 * checked, and the exact parse still runs but its result is ignored.
 */
#include "quivermantle/records/record_page.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/json/tree.hpp"
#include "quivermantle/api/page_reader.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::records {
namespace {

// A record page read the fast way holds what the record reader reads from it, down to the raw.json text of
// every record; what the fast way cannot vouch for is left to the reader.
TEST(RecordPageReading, TheFastWayReadsAsTheRecordReaderDoes) {
  // Builds a success answer around a records list. result_more is spliced into "result" after the
  // list, and more is spliced into the top level after "result". For example, body("{}") gives
  // {"success":true,"result":{"status":"completed","records":[{}]}}.
  auto body = [](const std::string& records, const std::string& result_more = "", const std::string& more = "") {
    return R"({"success":true,"result":{"status":"completed","records":[)" + records + "]" + result_more + "}" + more +
           "}";
  };
  // fast says whether PageReader::read must accept the text. The false cases are shapes the reader
  // refuses, such as repeated keys, a null url, a non-integer total or trailing text.
  struct Case {
    const char* name;
    std::string text;
    bool fast;
  };
  const Case cases[] = {
      {"plain",
       body(R"({"url":"https://a/1","status":"completed","html":"<p class=\"x\">1</p>\n","markdown":"# One"})",
            R"(,"cursor":"100","total":7,"browserSecondsUsed":1.5,"id":"j")"),
       true},
      {"escapes the writer writes otherwise",
       body(R"({"url":"https:\/\/a\/2","html":"\u0041\u00e9\ud83d\ude00\u001F\u0008\u001f","markdown":null})"), true},
      {"json and further keys",
       body(
           R"({"url":"u","json":{"z":1,"a":[true,null,1.0,-2,"s"],"a":2},"metadata":{"title":"T","status":200},"b":[]})"),
       true},
      {"a cursor that is no string", body(R"({"url":"u"})", R"(,"cursor":{"b":1,"a":2})"), true},
      {"null cursor and total", body(R"({"url":"u"})", R"(,"cursor":null,"total":null)"), true},
      {"empty record", body("{}"), true},
      {"no records", R"({"success":true,"result":{"status":"running"}})", true},
      {"no result", R"({"success":true,"result":null,"errors":[],"messages":null,"other":{"x":[1]}})", true},
      {"success false", R"({"success":false,"errors":[{"code":1}]})", true},
      {"escaped key names", body(R"({"\u0075rl":"https://k","h\u0074ml":"x"})"), true},
      {"a big integer", body(R"({"url":"u","n":123456789012345678901234567890})"), true},
      {"array form of the answer", R"([true,{"status":"completed","records":[]},null,null])", false},
      {"repeated url", body(R"({"url":"a","url":"b"})"), false},
      {"url null", body(R"({"url":null})"), false},
      {"a record that is no object", body(R"("u")"), false},
      {"total with a fraction", body(R"({"url":"u"})", R"(,"total":1.5)"), false},
      {"success missing", R"({"result":{"records":[]}})", false},
      {"errors that are no list", R"({"success":true,"errors":{}})", false},
      {"bad escape", body(R"({"url":"u","html":"\q"})"), false},
      {"invalid UTF-8", body("{\"url\":\"\xff\"}"), false},
      {"trailing text", body(R"({"url":"u"})") + "x", false},
      {"a colon after a string", body(R"({"url":"u":"v"}})"), false},
      {"a colon after a further number", body(R"({"url":"u","n":1:2}})"), false},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Reserves 64 bytes past the text and passes the whole capacity to read, so each case runs
    // with a buffer larger than its contents.
    text.reserve(text.size() + 64);
    api::PageReader reader;
    api::PageAnswer answer;
    RecordPage fast;
    const bool read = reader.read(text, text.capacity(), answer, [&](const RecordView& record, RecordValues&& values) {
      fast.add(record, std::move(values.json), values.further, true);
    });
    // The exact parse runs even for refused cases, but its result is only looked at when the fast
    // reader accepted.
    ASSERT_EQ(read, c.fast) << c.name;
    auto exact = parse_crawl_response(text);
    if (!c.fast) continue;
    ASSERT_TRUE(exact) << c.name << ": " << exact.error();
    EXPECT_EQ(answer.success, exact->success) << c.name;
    EXPECT_EQ(answer.has_result, exact->result.has_value()) << c.name;
    // With no result there is no status, cursor or record list to compare.
    if (!exact->result) continue;
    EXPECT_EQ(answer.status, exact->result->status) << c.name;
    EXPECT_EQ(answer.cursor, exact->result->cursor) << c.name;
    RecordPage expected;
    // Both pages are built by RecordPage, so any difference comes from where the values were read,
    // not from how the page stores them.
    expected.assign(exact->result->records);
    EXPECT_EQ(fast.text, expected.text) << c.name;
    ASSERT_EQ(fast.records.size(), expected.records.size()) << c.name;
    for (std::size_t i = 0; i < fast.records.size(); ++i) {
      EXPECT_EQ(fast.text_of(fast.records[i]), expected.text_of(expected.records[i])) << c.name;
      // Each reference record's text must also equal the record's ordered description dumped with
      // an indent of 2. This ties the page text to the same writer the exact path uses.
      EXPECT_EQ(expected.text_of(expected.records[i]),
                json::dump_nested(describe(json::Tag<CrawlRecord>{}).to_ordered(exact->result->records[i]), 2))
          << c.name;
      EXPECT_EQ(fast.records[i].url, expected.records[i].url) << c.name;
      EXPECT_EQ(fast.records[i].html, expected.records[i].html) << c.name;
      EXPECT_EQ(fast.records[i].markdown, expected.records[i].markdown) << c.name;
      EXPECT_EQ(fast.records[i].json, expected.records[i].json) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::records
