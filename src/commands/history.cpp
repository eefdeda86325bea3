/*
 * Reads a history log once and returns a deferred answer that turns that text into the JSON list.
 */
#include "src/commands/history.hpp"

namespace qm::app {

Answer list_history(const output::HistoryLog& log) {
  return [text = output::read_log_text(log)] {
    auto listed = output::history_json_of(text);
    return listed ? reply_text(std::move(*listed)) : reply_error(std::move(listed).error());
  };
}

}  // namespace qm::app
