/*
 * Builds large, repeatable test data in the program's own formats: jobs for a job store, and
 * entries for the history logs. Each value is computed from the entry's index i, so the same count
 * always gives the same bytes. heavy_stamp and heavy_page_url feed both the jobs and the log
 * entries. write_heavy_store and write_heavy_log serialize the lists with the program's own code
 * and write them atomically.
 */
#include "tests/support/heavy_user.hpp"

#include <cstdio>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"

namespace qm::test {

// Each field cycles by its own modulus, so months stay in 1..12 and days in 1..28. For example, i
// = 30 gives month 1 + 30 % 12 = 7, day 1 + 30 % 28 = 3, hour 6, minute 30 and second 210 % 60 =
// 30, which is "2025-07-03 06:30:30".
std::string heavy_stamp(std::size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "2025-%02zu-%02zu %02zu:%02zu:%02zu", 1 + i % 12, 1 + i % 28, i % 24, i % 60,
                (i * 7) % 60);
  return text;
}

// Forty shops repeat through i % 40, while the item number keeps each address distinct.
std::string heavy_page_url(std::size_t i) {
  return "https://shop" + std::to_string(i % 40) + ".example.com/item-" + std::to_string(i) +
         "?p=" + std::to_string(i % 9);
}

std::vector<records::Job> heavy_jobs(std::size_t count, const std::string& id_prefix) {
  std::vector<records::Job> list;
  list.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    records::Job job;
    // Both numbers grow with i, so ids are unique under one prefix. For example, i = 5 with the
    // default prefix gives "c0ffee1000005-4a5b-9c8d-100000000005".
    job.job_id = id_prefix + std::to_string(1000000 + i) + "-4a5b-9c8d-" + std::to_string(100000000000 + i);
    job.url = "https://site" + std::to_string(i) + ".example.org/";
    if (i % 3 == 0) job.label = "batch " + std::to_string(i / 100);
    job.payload = {{"url", job.url},
                   {"limit", 100},
                   {"depth", 3},
                   {"formats", {"markdown", "html"}},
                   {"crawlPurposes", {"search"}},
                   {"options", {{"includePatterns", {job.url + "docs/**"}}}}};
    job.started_at = heavy_stamp(i);
    // Every eleventh job (0, 11, 22, ...) is errored, so job 0 always is. Only completed jobs get
    // an output folder and a page count.
    job.status = i % 11 == 0 ? "errored" : "completed";
    if (job.status == "completed") {
      job.further["output_dir"] = "site" + std::to_string(i) + ".example.org_20250101_120000";
      job.further["page_count"] = i % 100;
    }
    list.push_back(std::move(job));
  }
  return list;
}

std::size_t write_heavy_store(const std::filesystem::path& path, std::size_t count) {
  const std::string text = jobs::serialize_jobs(heavy_jobs(count));
  fs::write_file_atomic(path, text).value();
  // The size returned is that of the serialized text that was written.
  return text.size();
}

json::Value heavy_log_entries(LogKind kind, std::size_t count) {
  json::Value list = json::Value::array();
  for (std::size_t i = 0; i < count; ++i) {
    json::Value entry{{"timestamp", heavy_stamp(i)}, {"url", heavy_page_url(i)}};
    switch (kind) {
      case LogKind::Page:
        entry["filepath"] = "output/content/shop" + std::to_string(i % 40) + ".example.com_item-" + std::to_string(i) +
                            "_20250101_120000.html";
        break;
      case LogKind::Pdf:
        entry["filepath"] = "output/pdfs/item-" + std::to_string(i) + "_20250101_120000.pdf";
        entry["payload"] = {{"url", heavy_page_url(i)}, {"pdfOptions", {{"format", "a4"}}}};
        break;
      case LogKind::Crawler:
        // Odd i gives one crawler id and even i the other. The url set above is replaced here by a
        // search phrase.
        entry["crawler_id"] = i % 2 ? "amazon_search" : "walmart_search";
        entry["filepath"] = "output/crawlers/amazon_search/amazon_search_20250101_1200" + std::to_string(i) + ".json";
        entry["item_count"] = i % 97;
        entry["url"] = "usb hub " + std::to_string(i);
        break;
    }
    list.push_back(std::move(entry));
  }
  return list;
}

void write_heavy_log(const std::filesystem::path& path, LogKind kind, std::size_t count) {
  std::filesystem::create_directories(path.parent_path());
  fs::write_file_atomic(path, json::dump(heavy_log_entries(kind, count), json::Style::Pretty)).value();
}

}  // namespace qm::test
