#include "src/commands/history.hpp"

namespace qm::app {

Reply list_history(const output::HistoryLog& log) { return reply_text(output::read_history_json(log)); }

}  // namespace qm::app
