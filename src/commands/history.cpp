#include "src/commands/history.hpp"

namespace qm::app {

Reply list_history(const output::HistoryLog& log) {
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& entry : output::read_history(log)) list.push_back(output::history_entry_to_json(entry));
  return reply_value(list);
}

}  // namespace qm::app
