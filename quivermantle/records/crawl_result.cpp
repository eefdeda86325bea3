/*
 * Declares the JSON form of a crawl result and of its pages, and parses, pretty-prints and
 * converts results through that one declaration. Each describe builds its record once on first
 * call and shares it. "cursor" goes through CursorText, so the service may send it as any JSON
 * value.
 */
#include "quivermantle/records/crawl_result.hpp"

namespace qm::records {

namespace {

// "cursor" takes any JSON value and holds it as text: a string as itself, anything else as its compact
// JSON text.
struct CursorText {
  static json::Status read(const json::Tree& t, std::string& out) {
    // A string keeps its unescaped text. Any other value becomes compact JSON: 42 is held as "42",
    // and {"p": 1} as {"p":1}.
    if (t.kind == json::Tree::Kind::String) {
      out = t.text;
    } else {
      out = json::dump(json::to_value(t));
    }
    // Reading never fails, since every kind of JSON value is taken.
    return {};
  }
  template <class J>
  static J write(const std::string& v) {
    // The cursor is always written back as a JSON string. So a cursor read as the number 42 comes
    // out as "42", not as a number.
    return J(v);
  }
};

}  // namespace

const json::Record<CrawlRecord>& describe(json::Tag<CrawlRecord>) {
  // "url" is defaulted, so a page without it reads as "" instead of failing; the other named keys
  // stay unset when absent.
  static const json::Record<CrawlRecord> r = json::Record<CrawlRecord>("CrawlRecord")
                                                 .defaulted("url", &CrawlRecord::url)
                                                 .optional("status", &CrawlRecord::status)
                                                 .optional("html", &CrawlRecord::html)
                                                 .optional("markdown", &CrawlRecord::markdown)
                                                 .optional("json", &CrawlRecord::json)
                                                 .further(&CrawlRecord::further);
  return r;
}

const json::Record<CrawlResult>& describe(json::Tag<CrawlResult>) {
  // "status" and "records" are defaulted, so a result lacking them reads as "" and an empty list.
  static const json::Record<CrawlResult> r = json::Record<CrawlResult>("CrawlResult")
                                                 .defaulted("status", &CrawlResult::status)
                                                 .defaulted("records", &CrawlResult::records)
                                                 .optional("total", &CrawlResult::total)
                                                 .optional<CursorText>("cursor", &CrawlResult::cursor)
                                                 .optional("browserSecondsUsed", &CrawlResult::browser_seconds_used)
                                                 .further(&CrawlResult::further);
  return r;
}

Expected<CrawlResult, std::string> parse_crawl_result(std::string_view text) {
  return describe(json::Tag<CrawlResult>{}).parse(text);
}

std::string serialize_crawl_result_pretty(const CrawlResult& result) {
  return describe(json::Tag<CrawlResult>{}).to_text(result, json::Style::Pretty);
}

json::OrderedValue crawl_result_to_value(const CrawlResult& result) {
  return describe(json::Tag<CrawlResult>{}).to_ordered(result);
}

}  // namespace qm::records
