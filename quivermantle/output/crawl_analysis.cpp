#include "quivermantle/output/crawl_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "quivermantle/output/crawl_folder.hpp"

namespace qm {

namespace {

constexpr std::size_t kSnippetContext = 80;

std::size_t count_characters(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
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

std::string snippet_of(const std::string& text, std::size_t m, std::size_t k) {
  const std::size_t n = count_characters(text);
  const std::size_t start = std::min(m > kSnippetContext ? m - kSnippetContext : 0, n);
  const std::size_t stop = std::min(m + k + kSnippetContext, n);
  std::string window;
  if (start < stop) {
    const std::size_t from = byte_offset(text, start);
    window = text.substr(from, byte_offset(text, stop) - from);
  }
  std::replace(window.begin(), window.end(), '\n', ' ');
  std::string snippet = trim_unicode_white_space(window);
  if (m > kSnippetContext) snippet = "..." + snippet;
  if (m + k + kSnippetContext < n) snippet += "...";
  return snippet;
}

}  // namespace

std::string trim_unicode_white_space(std::string_view text) {
  int32_t begin = 0, end = static_cast<int32_t>(text.size());
  while (begin < end) {
    UChar32 c;
    int32_t next = begin;
    U8_NEXT(text.data(), next, end, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    UChar32 c;
    int32_t prev = end;
    U8_PREV(text.data(), begin, prev, c);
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
  stats.total_content_size_mb =
      std::round(static_cast<double>(stats.total_content_size_bytes) / 1048576.0 * 100.0) / 100.0;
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
    if (at != std::string::npos) snippet = snippet_of(text, count_characters(std::string_view(lower_text).substr(0, at)), k);
    hits.push_back({record.url, std::move(snippet)});
  }
  return hits;
}

records::CrawlDiff compare_results(const records::CrawlResult& a, const records::CrawlResult& b) {
  std::set<std::string> urls_a, urls_b;
  for (const auto& r : a.records) urls_a.insert(r.url);
  for (const auto& r : b.records) urls_b.insert(r.url);
  records::CrawlDiff diff;
  std::set_difference(urls_b.begin(), urls_b.end(), urls_a.begin(), urls_a.end(), std::back_inserter(diff.added));
  std::set_difference(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.removed));
  std::set_intersection(urls_a.begin(), urls_a.end(), urls_b.begin(), urls_b.end(), std::back_inserter(diff.common));
  diff.count_a = urls_a.size();
  diff.count_b = urls_b.size();
  return diff;
}

api::ApiResult<std::optional<records::CrawlStatistics>> crawl_stats(const std::string& job_id) {
  auto result = load_crawl_result(job_id);
  if (!result) return unexpected(std::move(result).error());
  if (!*result) return std::optional<records::CrawlStatistics>();
  return std::optional<records::CrawlStatistics>(statistics_of(**result));
}

api::ApiResult<std::vector<records::SearchHit>> search_crawl(const std::string& job_id, const std::string& query) {
  auto result = load_crawl_result(job_id);
  if (!result) return unexpected(std::move(result).error());
  if (!*result) return std::vector<records::SearchHit>();
  return search_in(**result, query);
}

api::ApiResult<std::optional<records::CrawlDiff>> compare_crawls(const std::string& job_a, const std::string& job_b) {
  auto a = load_crawl_result(job_a);
  if (!a) return unexpected(std::move(a).error());
  auto b = load_crawl_result(job_b);
  if (!b) return unexpected(std::move(b).error());
  if (!*a || !*b) return std::optional<records::CrawlDiff>();
  return std::optional<records::CrawlDiff>(compare_results(**a, **b));
}

}  // namespace qm
