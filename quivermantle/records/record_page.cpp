/*
 * Fills a RecordPage from crawl records. add appends each record's raw.json text to the one shared
 * buffer and keeps its range. assign rebuilds the page with views into the caller's records. take
 * does the same, then moves those records' page texts into the page so the views survive the
 * records.
 */
#include "quivermantle/records/record_page.hpp"

#include <utility>

namespace qm::records {

void RecordPage::clear() {
  text.clear();
  records.clear();
  held.clear();
}

void RecordPage::add(const RecordView& record, std::optional<json::Value> json, const json::FurtherKeys& further,
                     bool page_texts) {
  Record entry;
  // The half-open range [text_begin, text_end) is what text_of cuts out of the shared buffer.
  entry.text_begin = text.size();
  append_record_text(text, record, json, further);
  entry.text_end = text.size();
  auto page_text = [&](const std::optional<json::RawText>& field) -> std::optional<std::string_view> {
    if (!field || !page_texts) return std::nullopt;
    if (!field->escaped) return field->raw;
    // held is a deque, so adding at its end leaves earlier strings in place, and the views already
    // handed out stay valid.
    return held.emplace_back(field->text());
  };
  entry.url = record.url.text();
  entry.html = page_text(record.html);
  entry.markdown = page_text(record.markdown);
  entry.json = std::move(json);
  records.push_back(std::move(entry));
}

void RecordPage::assign(const std::vector<CrawlRecord>& from) {
  clear();
  for (const auto& record : from) add(view_of(record), record.json, record.further, true);
}

void RecordPage::take(std::vector<CrawlRecord>&& from) {
  // assign adds exactly one entry per record after clear, so records[i] matches from[i]. Each
  // moved string then gets its view re-pointed, because a moved string's characters need not stay
  // where they were.
  assign(from);
  for (std::size_t i = 0; i < from.size(); ++i) {
    for (auto [owned, view] :
         {std::pair{&from[i].html, &records[i].html}, std::pair{&from[i].markdown, &records[i].markdown}}) {
      if (!*owned) continue;
      held.push_back(std::move(**owned));
      *view = held.back();
    }
  }
}

}  // namespace qm::records
