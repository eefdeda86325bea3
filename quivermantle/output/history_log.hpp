#pragma once

// The history logs: one JSON array per kind of result, rewritten whole on every append under the log's
// lock, and the reader that lists a log as HistoryEntry records.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs/loaded_file.hpp"
#include "platform/json/record.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/error.hpp"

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

// The one lock of a log file, however its path is written. Every append holds it for its whole read,
// change and rewrite; the reader holds it while it reads.
std::mutex& history_log_lock(const std::filesystem::path& log_path);

// A log's bytes read whole (the log's lock held by the caller); none when there is no file. The error is the
// file system's text.
Expected<std::optional<fs::LoadedFile>, std::string> read_log(const std::filesystem::path& log_path);
// Writes the log with `element` after the last element of the array that `text` (its content) holds, when
// the text is in the writer's pretty form: its bytes kept and the element's text after them, through the
// atomic writer. False, nothing written, for a text in any other form. The error is the file system's text.
Expected<bool, std::string> write_appended_log(const std::filesystem::path& log_path, std::string_view text,
                                               const json::Value& element);

// Appends {"filepath", "timestamp", "url"} to the log. Every failure is silent.
void append_log_entry(const HistoryLog& log, std::string_view url, std::string_view filepath);
// Appends {"filepath", "payload", "timestamp", "url"}, "payload" null when none is given.
api::ApiResult<void> append_log_entry_with_payload(const HistoryLog& log, std::string_view url,
                                                   std::string_view filepath,
                                                   const std::optional<json::Value>& payload);

// One element of a page-task log, written with its keys sorted. "payload" only in the PDF and screenshot
// logs, where it is null when none was given.
struct LogEntry {
  std::string filepath;
  std::optional<json::Value> payload;
  std::string timestamp;
  std::string url;
};
const json::Record<LogEntry>& describe(json::Tag<LogEntry>);

// One element of a history list, written as {"entry_type", "url", "filepath" (null when absent),
// "timestamp"} in this order.
struct HistoryEntry {
  std::string entry_type;
  std::string url;
  std::optional<std::string> filepath;
  std::string timestamp;
};
const json::Record<HistoryEntry>& describe(json::Tag<HistoryEntry>);

HistoryEntry history_entry_from_value(const json::Value& element, std::string_view kind);

// Every element of the log as a HistoryEntry, oldest first. Never fails: a missing or unreadable log gives
// an empty list; one whose text is not a JSON array also gives a warning line on the standard error stream.
std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind);
std::vector<HistoryEntry> read_history(const HistoryLog& log);
// A log's text as it stood when read under its lock (none when it could not be read), so that its list can
// be made later, elsewhere.
struct LogText {
  std::string path;
  std::string kind;
  std::optional<fs::LoadedFile> file;
};
LogText read_log_text(const HistoryLog& log);
// The same list as read_history gives, as the JSON text of its HistoryEntry objects (the list commands'
// answer), written straight from the log's text where the log is in the appenders' own form.
std::string history_json_of(const LogText& log);

}  // namespace qm::output
