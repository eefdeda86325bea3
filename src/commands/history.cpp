#include "src/commands/history.hpp"

namespace qm::app {

Answer list_history(const output::HistoryLog& log) {
  return [text = output::read_log_text(log)] { return reply_text(output::history_json_of(text)); };
}

}  // namespace qm::app
