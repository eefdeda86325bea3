#pragma once

// One view of a crawl result for both of its readers: the fast walk gives its strings as they stand in the
// text, the record reader's records give theirs as plain texts. What reads a result (the analyses, a page of
// records for the crawl folder) takes the view and so answers the same whichever reader fed it.

#include <optional>
#include <string>

#include "platform/json/escape.hpp"
#include "platform/json/record.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::records {

struct RecordView {
  json::RawText url;  // "" when the record has none
  std::optional<json::RawText> status, html, markdown;
};

// A record's other values, read whole where they are wanted.
struct RecordValues {
  std::optional<json::Value> json;
  json::FurtherKeys further;
};

// What a result says besides its records, as far as its readers look.
struct ResultView {
  json::RawText status;  // "" when the result has none
  std::optional<double> browser_seconds_used;
};

// Views of a read record and result: they refer to its texts.
RecordView view_of(const CrawlRecord& record);
ResultView view_of(const CrawlResult& result);

// Appends the record's text in raw.json, as it stands there two levels deep: what
// serialize_crawl_result_pretty writes for the record of these strings and values.
void append_record_text(std::string& out, const RecordView& record, const std::optional<json::Value>& json,
                        const json::FurtherKeys& further);

}  // namespace qm::records
