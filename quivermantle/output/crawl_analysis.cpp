#include "quivermantle/output/crawl_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "quivermantle/output/crawl_folder.hpp"

namespace qm::output {

namespace {

constexpr std::size_t kSnippetContext = 80;

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// Byte offset of character `index` (the text's size when beyond its end).
std::size_t byte_offset(std::string_view text, std::size_t index) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == index) return i;
      ++seen;
    }
  }
  return text.size();
}

std::string snippet_of(std::string_view text, std::size_t m, std::size_t k) {
  const std::size_t n = count_characters(text);
  const std::size_t start = std::min(m > kSnippetContext ? m - kSnippetContext : 0, n);
  const std::size_t stop = std::min(m + k + kSnippetContext, n);
  std::string window;
  if (start < stop) {
    const std::size_t from = byte_offset(text, start);
    window = std::string(text.substr(from, byte_offset(text, stop) - from));
  }
  std::replace(window.begin(), window.end(), '\n', ' ');
  std::string snippet = trim_unicode_white_space(window);
  if (m > kSnippetContext) snippet = "..." + snippet;
  if (m + k + kSnippetContext < n) snippet += "...";
  return snippet;
}

// Megabytes to two decimals, halves away from zero.
double megabytes(std::uint64_t bytes) { return std::round(static_cast<double>(bytes) / 1048576.0 * 100.0) / 100.0; }

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    UChar32 c;
    int32_t next = begin;
    U8_NEXT(bytes, next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    UChar32 c;
    int32_t prev = end;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"  // ICU's U8_PREV casts its argument C-style
    U8_PREV(bytes, begin, prev, c);
#pragma GCC diagnostic pop
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = prev;
  }
  return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string to_lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

records::CrawlStatistics statistics_of(const records::CrawlResult& result) {
  records::CrawlStatistics stats;
  stats.job_status = result.status;
  stats.total_records = result.records.size();
  for (const auto& record : result.records) {
    ++stats.status_breakdown[record.status ? *record.status : std::string("unknown")];
    if (record.html) stats.total_content_size_bytes += record.html->size();
    if (record.markdown) stats.total_content_size_bytes += record.markdown->size();
  }
  stats.total_content_size_mb = megabytes(stats.total_content_size_bytes);
  stats.browser_seconds = result.browser_seconds_used.value_or(0.0);
  return stats;
}

std::vector<records::SearchHit> search_in(const records::CrawlResult& result, std::string_view query) {
  const std::string q = to_lower_text(query);
  const std::size_t k = count_characters(q);
  std::vector<records::SearchHit> hits;
  static const std::string kEmpty;
  for (const auto& record : result.records) {
    const std::string& text = record.markdown ? *record.markdown : record.html ? *record.html : kEmpty;
    const std::string lower_text = to_lower_text(text);
    const std::size_t at = lower_text.find(q);
    if (at == std::string::npos && to_lower_text(record.url).find(q) == std::string::npos) continue;
    std::string snippet;
    if (at != std::string::npos)
      snippet = snippet_of(text, count_characters(std::string_view(lower_text).substr(0, at)), k);
    hits.push_back({record.url, std::move(snippet)});
  }
  return hits;
}

records::CrawlDiff compare_results(const records::CrawlResult& a, const records::CrawlResult& b) {
  std::set<std::string> urls_a, urls_b;
  for (const auto& r : a.records) urls_a.insert(r.url);
  for (const auto& r : b.records) urls_b.insert(r.url);
  return compare_url_sets(urls_a, urls_b);
}

namespace {

using scan::RawText;
using scan::RecordView;

// The result read the exact way, from the text already read.
api::ApiResult<records::CrawlResult> read_whole(const scan::RawFile& raw) {
  return parse_crawl_result_text(raw.text());
}

// True when an ASCII search can stand in for the lower-cased one on this text: no character whose lower
// case is (or holds) ASCII besides ASCII itself, U+0130 (C4 B0) and U+212A (E2 84 AA).
bool lowers_as_ascii(std::string_view text) {
  auto holds = [&](char lead, std::string_view rest) {
    for (std::size_t at = 0;;) {
      const void* hit = at < text.size() ? std::memchr(text.data() + at, lead, text.size() - at) : nullptr;
      if (!hit) return false;
      const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (text.substr(p + 1, rest.size()) == rest) return true;
      at = p + 1;
    }
  };
  return !holds('\xC4', "\xB0") && !holds('\xE2', "\x84\xAA");
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The lower-cased query and what its search may take as given.
struct Query {
  std::string lower;
  std::size_t characters = 0;
  bool ascii = false;
  bool escapable = false;  // holds a character that a JSON text may write as an escape
};

Query make_query(std::string_view query) {
  Query q;
  q.lower = to_lower_text(query);
  q.characters = count_characters(q.lower);
  q.ascii = is_ascii(q.lower);
  q.escapable = std::any_of(q.lower.begin(), q.lower.end(), [](char c) {
    return c == '"' || c == '\\' || c == '/' || static_cast<unsigned char>(c) < 0x20;
  });
  return q;
}

// Where the query first stands in the lower-cased text: the number of characters before it; none when it
// does not.
std::optional<std::size_t> match_in(std::string_view text, const Query& q) {
  if (q.ascii && lowers_as_ascii(text)) {
    const std::size_t at = scan::find_ascii_nocase(text, q.lower);
    if (at == std::string_view::npos) return std::nullopt;
    return count_characters(text.substr(0, at));
  }
  const std::string lower = to_lower_text(text);
  const std::size_t at = lower.find(q.lower);
  if (at == std::string::npos) return std::nullopt;
  return count_characters(std::string_view(lower).substr(0, at));
}

// The same on a page's text as it stands in the file: unescaped only when it may hold the query.
std::optional<std::size_t> match_in(const RawText& raw, const Query& q, std::string& text) {
  const bool raw_is_enough = q.ascii &&
                             !(raw.escaped && (q.escapable || raw.raw.find("\\u") != std::string_view::npos)) &&
                             lowers_as_ascii(raw.raw);
  if (raw_is_enough) {
    // Escapes stand only for characters the query lacks, so every place of it is also one in the raw text.
    const std::size_t at = scan::find_ascii_nocase(raw.raw, q.lower);
    if (at == std::string_view::npos) return std::nullopt;
    if (!raw.escaped) {
      text = std::string(raw.raw);
      return count_characters(raw.raw.substr(0, at));
    }
  }
  text = raw.text();
  return match_in(text, q);
}

}  // namespace

api::ApiResult<std::optional<CrawlSource>> open_crawl_result(const std::string& job_id) {
  auto path = find_raw_json(job_id);
  if (!path) return std::optional<CrawlSource>();
  auto file = fs::OpenFile::open(*path);
  if (!file) return unexpected(api::ApiError::io(std::move(file).error()));
  return std::optional<CrawlSource>(CrawlSource{std::move(*path), std::move(*file)});
}

api::ApiResult<records::CrawlStatistics> statistics_of(const CrawlSource& source) {
  auto raw = scan::RawFile::read(source.file);
  if (!raw) return unexpected(std::move(raw).error());
  records::CrawlStatistics stats;
  scan::ResultView head;
  const bool scanned = scan::scan_crawl_result(
      *raw,
      [&](const RecordView& record) {
        ++stats.total_records;
        ++stats.status_breakdown[record.status ? record.status->text() : std::string("unknown")];
        if (record.html) stats.total_content_size_bytes += record.html->size;
        if (record.markdown) stats.total_content_size_bytes += record.markdown->size;
      },
      head);
  if (!scanned) {
    auto result = read_whole(*raw);
    if (!result) return unexpected(std::move(result).error());
    return statistics_of(*result);
  }
  stats.job_status = head.status.text();
  stats.total_content_size_mb = megabytes(stats.total_content_size_bytes);
  stats.browser_seconds = head.browser_seconds_used.value_or(0.0);
  return stats;
}

api::ApiResult<std::vector<records::SearchHit>> search_in(const CrawlSource& source, std::string_view query) {
  auto raw = scan::RawFile::read(source.file);
  if (!raw) return unexpected(std::move(raw).error());
  const Query q = make_query(query);
  std::vector<records::SearchHit> hits;
  static const RawText kNoText;
  std::string text;
  scan::ResultView head;
  const bool scanned = scan::scan_crawl_result(
      *raw,
      [&](const RecordView& record) {
        const RawText& page = record.markdown ? *record.markdown : record.html ? *record.html : kNoText;
        const std::optional<std::size_t> m = match_in(page, q, text);
        if (!m) {
          const std::string url = record.url.text();
          if (!match_in(url, q)) return;
          hits.push_back({url, std::string()});
          return;
        }
        hits.push_back({record.url.text(), snippet_of(text, *m, q.characters)});
      },
      head);
  if (!scanned) {
    auto result = read_whole(*raw);
    if (!result) return unexpected(std::move(result).error());
    return search_in(*result, query);
  }
  return hits;
}

api::ApiResult<std::set<std::string>> page_urls_of(const CrawlSource& source) {
  auto raw = scan::RawFile::read(source.file);
  if (!raw) return unexpected(std::move(raw).error());
  std::set<std::string> urls;
  scan::ResultView head;
  const bool scanned = scan::scan_crawl_result(
      *raw, [&](const RecordView& record) { urls.insert(record.url.text()); }, head);
  if (!scanned) {
    auto result = read_whole(*raw);
    if (!result) return unexpected(std::move(result).error());
    urls.clear();
    for (const auto& record : result->records) urls.insert(record.url);
  }
  return urls;
}

records::CrawlDiff compare_url_sets(const std::set<std::string>& urls_a, const std::set<std::string>& urls_b) {
  records::CrawlDiff diff;
  std::set_difference(urls_b.begin(), urls_b.end(), urls_a.begin(), urls_a.end(), std::back_inserter(diff.added));
  std::set_difference(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.removed));
  std::set_intersection(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.common));
  diff.count_a = urls_a.size();
  diff.count_b = urls_b.size();
  return diff;
}

api::ApiResult<std::optional<records::CrawlDiff>> compare_sources(const api::ApiResult<std::optional<CrawlSource>>& a,
                                                                  const api::ApiResult<std::optional<CrawlSource>>& b) {
  if (!a) return unexpected(a.error());
  std::set<std::string> urls_a, urls_b;
  if (*a) {
    auto urls = page_urls_of(**a);
    if (!urls) return unexpected(std::move(urls).error());
    urls_a = std::move(*urls);
  }
  if (!b) return unexpected(b.error());
  if (*b) {
    auto urls = page_urls_of(**b);
    if (!urls) return unexpected(std::move(urls).error());
    urls_b = std::move(*urls);
  }
  if (!*a || !*b) return std::optional<records::CrawlDiff>();
  return std::optional<records::CrawlDiff>(compare_url_sets(urls_a, urls_b));
}

api::ApiResult<std::optional<records::CrawlStatistics>> crawl_stats(const std::string& job_id) {
  auto source = open_crawl_result(job_id);
  if (!source) return unexpected(std::move(source).error());
  if (!*source) return std::optional<records::CrawlStatistics>();
  auto stats = statistics_of(**source);
  if (!stats) return unexpected(std::move(stats).error());
  return std::optional<records::CrawlStatistics>(std::move(*stats));
}

api::ApiResult<std::vector<records::SearchHit>> search_crawl(const std::string& job_id, const std::string& query) {
  auto source = open_crawl_result(job_id);
  if (!source) return unexpected(std::move(source).error());
  if (!*source) return std::vector<records::SearchHit>();
  return search_in(**source, query);
}

api::ApiResult<std::optional<records::CrawlDiff>> compare_crawls(const std::string& job_a, const std::string& job_b) {
  auto a = open_crawl_result(job_a);
  if (!a) return unexpected(std::move(a).error());  // the first job's error comes first
  return compare_sources(a, open_crawl_result(job_b));
}

}  // namespace qm::output
