#include "quivermantle/records/options.hpp"

#include <gtest/gtest.h>

#include "tests/quivermantle/records/fixture.hpp"

namespace qm::records {
namespace {

using testing::round_trip;

struct Case {
  const char* input;
  const char* expected;  // written back, or "error: ..."
};

template <class T, std::size_t N>
void check_all(const Case (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(round_trip<T>(c.input), c.expected) << c.input;
}

TEST(OptionRecords, Viewport) {
  const Case cases[] = {
      {R"({"width":1280,"height":720})", R"({"width":1280,"height":720})"},
      {R"({"height":720,"width":1280,"deviceScaleFactor":2})",
       R"({"width":1280,"height":720,"deviceScaleFactor":2.0})"},
      {R"({"width":0,"height":4294967295})", R"({"width":0,"height":4294967295})"},
      {R"({"width":4294967296,"height":1})",
       R"(error: Viewport: key "width": expected an integer from 0 to 4294967295, found 4294967296)"},
      {R"({"width":-1,"height":1})",
       R"(error: Viewport: key "width": expected an integer from 0 to 4294967295, found -1)"},
      {R"({"width":1280.0,"height":1})",
       R"(error: Viewport: key "width": expected an integer from 0 to 4294967295, found 1280.0)"},
      {R"({"width":1280.5,"height":1})",
       R"(error: Viewport: key "width": expected an integer from 0 to 4294967295, found 1280.5)"},
      {R"({"width":1280})", R"(error: Viewport: missing key "height")"},
      {R"({})", R"(error: Viewport: missing key "width")"},
      {R"({"Width":1280,"height":720})", R"(error: Viewport: missing key "width")"},
      {R"({"width":1,"width":1,"height":1})", R"(error: Viewport: repeated key "width")"},
      {R"([1280,720,null])", R"({"width":1280,"height":720})"},
      {R"([1280,720])", "error: Viewport: expected an array of 3 elements, found 2"},
      {R"([1280,720,1,2])", "error: Viewport: expected an array of 3 elements, found 4"},
      {R"("1280x720")", "error: Viewport: expected an object or an array, found a string"},
  };
  check_all<Viewport>(cases);
}

TEST(OptionRecords, GotoOptionsAndWaitForSelector) {
  const Case goto_cases[] = {
      {R"({})", R"({})"},
      {R"({"waitUntil":null,"timeout":null,"referer":null})", R"({})"},
      {R"({"referer":"r","timeout":30000,"waitUntil":"networkidle0"})",
       R"({"waitUntil":"networkidle0","timeout":30000,"referer":"r"})"},
      {R"({"timeout":-1})",
       R"(error: GotoOptions: key "timeout": expected an integer from 0 to 18446744073709551615, found -1)"},
      {R"({"timeout":1.5})",
       R"(error: GotoOptions: key "timeout": expected an integer from 0 to 18446744073709551615, found 1.5)"},
  };
  check_all<GotoOptions>(goto_cases);
  const Case wait_cases[] = {
      {R"({"timeout":5})", R"(error: WaitForSelector: missing key "selector")"},
      {R"({"selector":null})", R"(error: WaitForSelector: key "selector": expected a string, found null)"},
      {R"({"selector":"","visible":true})", R"({"selector":""})"},
      {R"(["#main",10])", R"({"selector":"#main","timeout":10})"},
  };
  check_all<WaitForSelector>(wait_cases);
}

TEST(OptionRecords, PdfOptionsMarginJsonOptionsScrapeElement) {
  const Case pdf_cases[] = {
      {R"({})", R"({})"},
      {R"({"margin":{}})", R"({"margin":{}})"},
      {R"({"margin":["1cm","2cm","3cm","4cm"],"scale":1,"format":"A4"})",
       R"({"format":"A4","scale":1.0,"margin":{"top":"1cm","bottom":"2cm","left":"3cm","right":"4cm"}})"},
      {R"({"margin":"1cm"})",
       R"(error: PdfOptions: key "margin": PdfMargin: expected an object or an array, found a string)"},
      {R"([null,true,null,null,null,null,null])", "error: PdfOptions: expected an array of 8 elements, found 7"},
  };
  check_all<PdfOptions>(pdf_cases);
  const Case json_cases[] = {
      {R"({})", R"({})"},
      {R"({"schema":null,"prompt":"p"})", R"({"prompt":"p"})"},
      {R"({"schema":"s"})", R"({"schema":"s"})"},
      {R"({"schema":[1,{"b":1,"a":2}]})", R"({"schema":[1,{"a":2,"b":1}]})"},
  };
  check_all<JsonOptions>(json_cases);
  const Case element_cases[] = {
      {R"(["h1"])", R"({"selector":"h1"})"},
      {R"(["h1","h2"])", "error: ScrapeElement: expected an array of 1 elements, found 2"},
  };
  check_all<ScrapeElement>(element_cases);
}

TEST(OptionRecords, KeptValuesAreSorted) {
  Viewport v{1280, 720, 1.5};
  EXPECT_EQ(testing::sorted_text(v), R"({"deviceScaleFactor":1.5,"height":720,"width":1280})");
  PdfMargin m{"t", "b", "l", "r"};
  EXPECT_EQ(testing::text(m), R"({"top":"t","bottom":"b","left":"l","right":"r"})");
  EXPECT_EQ(testing::sorted_text(m), R"({"bottom":"b","left":"l","right":"r","top":"t"})");
}

}  // namespace
}  // namespace qm::records
