/*
 * Builds views of records and results read by the record reader, and writes one record's raw.json
 * text from a view and its whole values. append_record_text writes by hand the indentation and key
 * order that the pretty printer gives a record, so a single record can be written without a whole
 * CrawlResult.
 */
#include "quivermantle/records/crawl_view.hpp"

#include <string_view>

namespace qm::records {

namespace {

std::optional<json::RawText> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The view refers to the optional's string, so the record must outlive the view.
  return json::RawText::plain(*text);
}

bool is_named(std::string_view key) {
  // These are the keys written from the record's own fields. A further key with one of these names
  // is skipped, so no key is written twice.
  return key == "url" || key == "status" || key == "html" || key == "markdown" || key == "json";
}

}  // namespace

RecordView view_of(const CrawlRecord& record) {
  return {json::RawText::plain(record.url), view_of(record.status), view_of(record.html), view_of(record.markdown)};
}

ResultView view_of(const CrawlResult& result) {
  return {json::RawText::plain(result.status), result.browser_seconds_used};
}

void append_record_text(std::string& out, const RecordView& record, const std::optional<json::Value>& json,
                        const json::FurtherKeys& further) {
  out += "{\n      \"url\": ";
  json::append_string(out, record.url);
  // Absent strings are left out, not written as null, so the output matches what the record's
  // optional fields write.
  const std::pair<const char*, const std::optional<json::RawText>*> strings[] = {
      {",\n      \"status\": ", &record.status},
      {",\n      \"html\": ", &record.html},
      {",\n      \"markdown\": ", &record.markdown}};
  for (auto [name, field] : strings) {
    if (!*field) continue;
    out += name;
    json::append_string(out, **field);
  }
  if (json) {
    out += ",\n      \"json\": ";
    // The json value is written whole and nested to the depth at which a record's values stand.
    out += json::dump_nested(*json, 3);
  }
  // The record's own keys are written from its fields, never from its further keys.
  for (const auto& [key, value] : further) {
    if (is_named(key)) continue;
    out += ",\n      ";
    json::append_string(out, std::string_view(key));
    out += ": ";
    out += json::dump_nested(value, 3);
  }
  // Closes at the record's own indentation with no trailing comma; the caller writes any separator
  // between records.
  out += "\n    }";
}

}  // namespace qm::records
