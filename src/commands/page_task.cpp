/*
 * Defines the non-template helpers of the page task frame: writing a page's history entry, and
 * building and emitting the completion and rate-limit wait events, where each emission swallows
 * its own errors.
 */
#include "src/commands/page_task.hpp"

#include "src/commands/page_kind_blocks.hpp"

namespace qm::app::pages {

asio::awaitable<std::optional<std::string>> log_page(output::HistoryLog log, json::Value entry) {
  auto appending = output::append_to_log(log, std::move(entry), output::NotArray::Refuse);
  const output::AppendResult appended = co_await std::move(appending);
  // No text means the entry was written; a failure becomes text that names the log and the reason.
  if (appended) co_return std::nullopt;
  co_return output::history_failure_text(log, appended.error());
}

std::string history_failure_text(std::string_view reason) {
  // Builds the text from a default HistoryLog and the write step, with the reason as given.
  return output::history_failure_text(output::HistoryLog{},
                                      output::AppendFailure{output::AppendFailure::Step::Write, std::string(reason)});
}

json::Value task_completion(const std::string& task_id, const Outcome& outcome) {
  json::Value payload = json::Value::object();
  payload["task_id"] = task_id;
  if (outcome) {
    payload["filepath"] = outcome->path;
    if (outcome->history_error) payload["history_error"] = *outcome->history_error;
  } else {
    payload["error"] = outcome.error().text;
  }
  return payload;
}

void emit_completion(AppHandle& app, std::string_view event, const std::string& task_id,
                     const Outcome& outcome) noexcept {
  try {
    app.emit(std::string(event), task_completion(task_id, outcome));
  } catch (...) {
    // Nobody is left to tell.
  }
}

api::RateLimitObserver tell_task_wait(AppHandlePtr app, std::string task_id) {
  // The callable keeps its own handle and task id, so it can still report waits after the command
  // has returned.
  return [app = std::move(app), task_id = std::move(task_id)](std::chrono::milliseconds wait) {
    try {
      app->emit("page-task-progress", json::Value{{"retry_in", api::retry_seconds(wait)}, {"task_id", task_id}});
    } catch (...) {
      // Telling is no part of the task.
    }
  };
}

}  // namespace qm::app::pages
