#pragma once

// Lists a history log as HistoryEntry records, over the log's bytes as they stand where the log is in the
// writer's own form (history_writer.hpp), read whole by the JSON reader where it is not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/json/record.hpp"
#include "quivermantle/output/history_log.hpp"

namespace qm::output {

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
