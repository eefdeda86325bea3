#pragma once

// The history logs: one JSON array per kind of result, and the reader that lists a log as HistoryEntry
// records. Appends are written by the file writer (platform/runtime/file_writer.hpp) over the array's
// closing bracket, the new elements and the bracket again, then synced: an append costs what it adds, and
// appends that arrive while one is written are written together with one sync. A kill part way through
// leaves a torn last element, which is cut off again (the log closed after its last whole element) before
// the log is listed or appended to; no element that an append reported written is ever lost.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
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

// The one lock of a log file, however its path is written. The writer holds it while it changes the
// file's bytes (not while it syncs them); the reader holds it while it reads.
std::mutex& history_log_lock(const std::filesystem::path& log_path);

// Why an append wrote nothing: the step that failed and the file system's or the JSON reader's text.
struct AppendFailure {
  enum class Step { Folder, Read, NotArray, Write };
  Step step = Step::Write;
  std::string text;
};
using AppendResult = Expected<void, AppendFailure>;
// What an append does with a log whose text is not a JSON array: leave it as it is and fail, or start it
// again with the new elements alone.
enum class NotArray { Refuse, Replace };

// Appends `element` at the end of the log, creating its folder and the log when missing; the task waits
// without holding a thread until the element is on disk (or could not be written, and then nothing of it
// is). A torn log is mended first; a log in another form than the writer's own (but a JSON array) is
// rewritten whole in that form.
asio::awaitable<AppendResult> append_to_log(HistoryLog log, json::Value element, NotArray not_array);
// The same for a thread that may block (never the file writer's own).
AppendResult append_to_log_waiting(const HistoryLog& log, json::Value element, NotArray not_array);

// A page task's entry: {"filepath", "timestamp", "url"}, and "payload" (null when none is given) where
// the log keeps the request.
json::Value log_entry(std::string_view url, std::string_view filepath);
json::Value log_entry_with_payload(std::string_view url, std::string_view filepath,
                                   const std::optional<json::Value>& payload);
// What a task reports of an entry that could not be written: "The history entry could not be written: "
// and the reason.
std::string history_failure_text(const HistoryLog& log, const AppendFailure& failure);

// Appends {"filepath", "timestamp", "url"} to the log, waiting for it. Every failure is silent.
void append_log_entry(const HistoryLog& log, std::string_view url, std::string_view filepath);
// Appends {"filepath", "payload", "timestamp", "url"}, "payload" null when none is given, waiting for it.
api::ApiResult<void> append_log_entry_with_payload(const HistoryLog& log, std::string_view url,
                                                   std::string_view filepath,
                                                   const std::optional<json::Value>& payload);

// The nine logs, as the program writes and lists them.
inline constexpr const HistoryLog* kHistoryLogs[] = {&kContentLog, &kMarkdownLog,   &kJsonLog,
                                                     &kLinksLog,   &kScrapeLog,     &kSnapshotLog,
                                                     &kPdfLog,     &kScreenshotLog, &kCrawlerLog};
// Mends each log whose last append a kill cut short (start-up, before anything reads or writes them).
// Gives how many were mended.
std::size_t mend_torn_logs();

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

// Every element of the log as a HistoryEntry, oldest first (a torn log as it is mended). Never fails: a
// missing or unreadable log gives an empty list; one whose text is not a JSON array also gives a warning
// line on the standard error stream.
std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind);
std::vector<HistoryEntry> read_history(const HistoryLog& log);
// A log's text as it stood when read under its lock (none when there is no log), so that its list can be
// made later, elsewhere; `failure` says why a log that exists could not be read.
struct LogText {
  std::string path;
  std::string kind;
  std::optional<fs::LoadedFile> file;
  std::string failure;
};
LogText read_log_text(const HistoryLog& log);
// The same list as read_history gives, as the JSON text of its HistoryEntry objects (the list commands'
// answer), written straight from the log's text where the log is in the appenders' own form. A log that
// exists but cannot be read, is not UTF-8 or is not a JSON array is an error ("Failed to read {kind}
// history at {path}: {reason}", or "Failed to parse ..." with the warning line), not an empty list.
Expected<std::string, std::string> history_json_of(const LogText& log);

}  // namespace qm::output
