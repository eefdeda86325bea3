#pragma once

// A heavy user's months in the program's own formats, for the tests and benchmarks of large stores and logs:
// a job store of many batch crawls, and history logs of many entries.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/json/tree.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::test {

// Jobs as a daily batch crawl leaves them: a third labelled, most completed with their folder and page
// count, some errored. Their ids are `id_prefix` and the job's number.
std::vector<records::Job> heavy_jobs(std::size_t count, const std::string& id_prefix = "c0ffee");
// The store of those jobs, written as the program writes it; gives its size in bytes.
std::size_t write_heavy_store(const std::filesystem::path& path, std::size_t count);

// A log's entries: a page kind's, the PDF log's with their payloads, or the crawler runs'.
enum class LogKind { Page, Pdf, Crawler };
json::Value heavy_log_entries(LogKind kind, std::size_t count);
// The log written as the program writes it (its folder made).
void write_heavy_log(const std::filesystem::path& path, LogKind kind, std::size_t count);

// A time stamp and a page address of entry `i`.
std::string heavy_stamp(std::size_t i);
std::string heavy_page_url(std::size_t i);

}  // namespace qm::test
