#pragma once

// The history logs: one JSON array per kind of result, each element one saved result. The writer
// (history_writer.hpp) appends to a log and mends a torn one; the reader (history_reader.hpp) lists it.
// Both take a log's one lock, however its path is written.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/expected.hpp"
#include "platform/json/record.hpp"
#include "platform/json/tree.hpp"

namespace qm::output {

// One history log: the kind name its list shows and the log's path, output/<folder>/<file>, which its
// appenders write and its list reads.
struct HistoryLog {
  std::string_view kind;
  std::string_view path;
  // The folder under output/ that holds the log beside the kind's result files.
  constexpr std::string_view folder() const {
    const std::string_view below_root = path.substr(path.find('/') + 1);
    return below_root.substr(0, below_root.rfind('/'));
  }
};

inline constexpr HistoryLog kContentLog{"content", "output/content/content_log.json"};
inline constexpr HistoryLog kMarkdownLog{"markdown", "output/markdown/markdown_log.json"};
inline constexpr HistoryLog kJsonLog{"json", "output/json/json_log.json"};
inline constexpr HistoryLog kLinksLog{"links", "output/links/links_log.json"};
inline constexpr HistoryLog kScrapeLog{"scrape", "output/scrape/scrape_log.json"};
inline constexpr HistoryLog kSnapshotLog{"snapshot", "output/snapshots/snapshots_log.json"};
inline constexpr HistoryLog kPdfLog{"pdf", "output/pdfs/pdf_log.json"};
inline constexpr HistoryLog kScreenshotLog{"screenshot", "output/screenshots/screenshot_log.json"};
inline constexpr HistoryLog kCrawlerLog{"crawler", "output/crawlers/crawler_log.json"};  // written by the crawlers

// The one lock of a log file, however its path is written. The writer holds it while it changes the
// file's bytes (not while it syncs them); the reader holds it while it reads.
std::mutex& history_log_lock(const std::filesystem::path& log_path);

// One element of a page-task log, written with its keys sorted. "payload" only in the logs of the kinds
// that keep their request, where it is null when none was given.
struct LogEntry {
  std::string filepath;
  std::optional<json::Value> payload;
  std::string timestamp;
  std::string url;
};
const json::Record<LogEntry>& describe(json::Tag<LogEntry>);

// A page task's entry: {"filepath", "timestamp", "url"}, and "payload" (null when none is given) where
// the log keeps the request.
json::Value log_entry(std::string_view url, std::string_view filepath);
json::Value log_entry_with_payload(std::string_view url, std::string_view filepath,
                                   const std::optional<json::Value>& payload);
// A log's text read as a JSON array; the error is the reader's text.
Expected<json::Value, std::string> parse_log(std::string_view text);

}  // namespace qm::output
