#pragma once

// A page of crawl records: what each record page of a completed crawl is read into, by either reader, and
// what a crawl folder writes from.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/crawl_view.hpp"

namespace qm::records {

// A page of records as the folder takes them: each record's text in raw.json (pretty, as it stands two
// levels deep there) and what its page files hold. The page and combined texts are views into the page's
// own storage or into the answer body the page was read from, which outlives the page's use.
struct RecordPage {
  struct Record {
    std::size_t text_begin = 0, text_end = 0;  // in `text`
    std::string url;
    std::optional<std::string_view> html, markdown;
    std::optional<json::Value> json;
  };
  std::string text;
  std::vector<Record> records;
  std::deque<std::string> held;  // page texts that had to be unescaped

  void clear();
  // A record: its raw.json text from its view and values; its page texts (when `page_texts`) refer into the
  // view's texts where they need no unescaping, else are held by the page.
  void add(const RecordView& record, std::optional<json::Value> json, const json::FurtherKeys& further,
           bool page_texts);
  // From records read the record reader's way; the page refers to their texts.
  void assign(const std::vector<CrawlRecord>& from);
  void assign(std::vector<CrawlRecord>&&) = delete;  // the page would refer to freed texts
  // The same, the records' page texts kept by the page itself.
  void take(std::vector<CrawlRecord>&& from);
  std::string_view text_of(const Record& record) const {
    return std::string_view(text).substr(record.text_begin, record.text_end - record.text_begin);
  }
};

}  // namespace qm::records
