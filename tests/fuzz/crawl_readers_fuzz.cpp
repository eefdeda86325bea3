// The two readers of crawl results. Whenever the fast walk of a raw result takes a text, the record reader
// takes it too, and the analyses answer the same fed by either; the search answers as a plain lower-cased
// search of the record reader's pages does. Whenever the fast reader of a record page answer takes it, the
// record reader takes it too, and the page holds what it reads, down to each record's raw.json text.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/tree.hpp"
#include "quivermantle/api/page_reader.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/records/record_page.hpp"
#include "quivermantle/records/results.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;
namespace output = qm::output;
namespace records = qm::records;

namespace {

// Each query goes through the fast walk, the record reader and plain_search in raw_result, so all
// three have to agree on it.
constexpr const char* kQueries[] = {"a", "price", "\xc3\xa9", "\"/", "\xc4\xb0", "k", "\xcf\x83"};

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx). For the bytes 0x61 0xC3 0xA9,
// 0xA9 & 0xC0 is 0x80, so it is skipped and n is 2. For valid UTF-8 this gives a count of
// characters, not bytes.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The search the plain way: every page text lower-cased whole.
std::vector<records::SearchHit> plain_search(const records::CrawlResult& result, std::string_view query) {
  // The query is lower-cased once with the same helper as the page text, so the two compare in the
  // same case.
  const std::string q = output::to_lower_text(query);
  std::vector<records::SearchHit> hits;
  for (const auto& record : result.records) {
    // Markdown is preferred, HTML is used when there is no markdown, and a record with neither
    // searches an empty text.
    const std::string text = record.markdown ? *record.markdown : record.html ? *record.html : std::string();
    const std::string lower = output::to_lower_text(text);
    // Only the first occurrence on a page counts, so each record gives at most one hit.
    const std::size_t at = lower.find(q);
    if (at == std::string::npos) {
      // With no match in the page text, a match in the lower-cased URL still makes a hit, but with
      // an empty snippet.
      if (output::to_lower_text(record.url).find(q) != std::string::npos) hits.push_back({record.url, ""});
      continue;
    }
    // snippet_of takes character positions, not byte offsets. The byte offset `at` is turned into
    // a character count of the lower-cased prefix, and the query's length is counted the same way.
    hits.push_back({record.url, output::snippet_of(text, characters(lower.substr(0, at)), characters(q))});
  }
  return hits;
}

// Order matters: the hit lists must match element by element, on url and snippet.
bool same_hits(const std::vector<records::SearchHit>& a, const std::vector<records::SearchHit>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].url != b[i].url || a[i].snippet != b[i].snippet) return false;
  }
  return true;
}

// Statistics are compared through their JSON text, so two statistics are equal when they dump to
// the same string.
std::string stats_text(const records::CrawlStatistics& stats) {
  return qm::json::dump(records::crawl_statistics_to_json(stats));
}

// The fast walk is given the string's capacity as its readable length, which relies on the padding
// reserved by the caller.
void raw_result(const std::string& padded) {
  auto stats = output::visit_fast(padded, padded.capacity(), output::StatisticsVisitor());
  // Only a text the fast walk accepts is checked. A refusal here ends the case, while the record
  // reader may still accept texts the fast walk refuses.
  if (!stats) return;
  auto exact = output::parse_crawl_result_text(padded);
  check(exact.has_value(), "the record reader takes a raw result the fast walk takes");
  check(stats_text(*stats) == stats_text(output::visit_result(*exact, output::StatisticsVisitor())),
        "the statistics are the same from either reader");
  auto urls = output::visit_fast(padded, padded.capacity(), output::PageUrlsVisitor());
  check(urls && *urls == output::visit_result(*exact, output::PageUrlsVisitor()),
        "the page URLs are the same from either reader");
  // Every query is checked twice: the fast walk against the record reader, then against
  // plain_search.
  for (const char* query : kQueries) {
    auto hits = output::visit_fast(padded, padded.capacity(), output::SearchVisitor(query));
    check(hits && same_hits(*hits, output::visit_result(*exact, output::SearchVisitor(query))),
          "the search hits are the same from either reader");
    // check aborts when hits is empty, so this line only runs when the fast walk produced hits.
    check(same_hits(*hits, plain_search(*exact, query)), "the search hits are those of the plain search");
  }
}

void record_page(const std::string& padded) {
  qm::api::PageReader reader;
  qm::api::PageAnswer answer;
  records::RecordPage fast;
  // Each record the fast reader yields goes straight into the fast page, together with its JSON
  // and its `further` value, in the order read.
  const bool read = reader.read(padded, padded.capacity(), answer,
                                [&](const records::RecordView& record, records::RecordValues&& values) {
                                  fast.add(record, std::move(values.json), values.further, true);
                                });
  // As with the raw result, only page answers the fast reader takes are compared.
  if (!read) return;
  auto exact = records::parse_crawl_response(padded);
  check(exact.has_value(), "the record reader takes a page answer the fast reader takes");
  check(answer.success == exact->success && answer.has_result == exact->result.has_value(),
        "the page answer's envelope is the same from either reader");
  // Without a result there is no status, cursor or record to compare, so the envelope is all that
  // is checked.
  if (!exact->result) return;
  check(answer.status == exact->result->status && answer.cursor == exact->result->cursor,
        "the page answer's status and cursor are the same from either reader");
  // The expected page is built by assigning the record reader's records, which gives the text the
  // fast page has to equal.
  records::RecordPage expected;
  expected.assign(exact->result->records);
  check(fast.text == expected.text && fast.records.size() == expected.records.size(),
        "the page's raw.json text is the same from either reader");
  // Dumping a record's ordered form nested at indent 2 is the record writer's text, which each
  // record's raw.json text must match.
  const auto& form = describe(qm::json::Tag<records::CrawlRecord>{});
  for (std::size_t i = 0; i < fast.records.size(); ++i) {
    const auto& a = fast.records[i];
    const auto& b = expected.records[i];
    check(a.url == b.url && a.html == b.html && a.markdown == b.markdown && a.json == b.json,
          "the page's records are the same from either reader");
    check(expected.text_of(b) == qm::json::dump_nested(form.to_ordered(exact->result->records[i]), 2),
          "a record's raw.json text is what the record writer writes");
  }
}

}  // namespace

// Both targets read the same padded string, the raw result first and then the record page.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The fast readers want readable room after the text.
  std::string padded(qm::fuzz::as_text(data, size));
  // Reserving 64 bytes past the size makes the capacity larger than the text, so the fast readers
  // can read beyond its end.
  padded.reserve(size + 64);
  raw_result(padded);
  record_page(padded);
  return 0;
}
