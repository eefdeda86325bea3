#pragma once

// Appends to the history logs. Appends are written by the file writer (platform/runtime/file_writer.hpp)
// over the array's closing bracket, the new elements and the bracket again, then synced: an append costs
// what it adds, and appends that arrive while one is written are written together with one sync. A kill
// part way through leaves a torn last element, which is cut off again (the log closed after its last whole
// element) before the log is listed or appended to; no element that an append reported written is ever lost.

#include <span>
#include <string>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "quivermantle/output/history_log.hpp"

namespace qm::output {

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

// What a task reports of an entry that could not be written: "The history entry could not be written: "
// and the reason.
std::string history_failure_text(const HistoryLog& log, const AppendFailure& failure);

// Mends each of the logs whose last append a kill cut short (start-up, before anything reads or writes them).
// Gives how many were mended.
std::size_t mend_torn_logs(std::span<const HistoryLog> logs);

}  // namespace qm::output
