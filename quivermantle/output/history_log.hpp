#pragma once

// The history logs: one JSON array per kind of result, rewritten whole on every append under the log's
// lock, and the reader that lists a log as HistoryEntry records.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/error.hpp"

namespace qm {

// The one lock of a log file, however its path is written. Every append holds it for its whole read,
// change and rewrite; the reader holds it while it reads.
std::mutex& history_log_lock(const std::filesystem::path& log_path);

// Appends {"filepath", "timestamp", "url"} to output/<kind>/<kind>_log.json. Every failure is silent.
void append_output_log(std::string_view kind, std::string_view url, std::string_view filepath);
// Appends {"filepath", "payload", "timestamp", "url"} to output/pdfs/pdf_log.json.
api::ApiResult<void> append_pdf_log(std::string_view source, std::string_view filepath,
                                    const std::optional<json::Value>& payload);
// The same for output/screenshots/screenshot_log.json.
api::ApiResult<void> append_screenshot_log(std::string_view url, std::string_view filepath,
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

// One element of a history list.
struct HistoryEntry {
  std::string entry_type;
  std::string url;
  std::optional<std::string> filepath;
  std::string timestamp;
};
const json::Record<HistoryEntry>& describe(json::Tag<HistoryEntry>);

HistoryEntry history_entry_from_value(const json::Value& element, std::string_view kind);
// {"entry_type", "url", "filepath" (null when absent), "timestamp"} in this order.
json::OrderedValue history_entry_to_json(const HistoryEntry& entry);

// Every element of the log as a HistoryEntry, oldest first. Never fails: a missing or unreadable log gives
// an empty list; one whose text is not a JSON array also gives a warning line on the standard error stream.
std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind);

}  // namespace qm
