#include "src/commands/history.hpp"

namespace qm::app {

Reply list_history(const HistoryLog& log) {
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& entry : read_history(log)) list.push_back(history_entry_to_json(entry));
  return reply_value(list);
}

}  // namespace qm::app
