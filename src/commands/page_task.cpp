#include "src/commands/page_task.hpp"

namespace qm::app::pages {

json::Value task_completion(const std::string& task_id, const Outcome& outcome) {
  json::Value payload = json::Value::object();
  payload["task_id"] = task_id;
  if (outcome) {
    payload["filepath"] = outcome.value();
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

}  // namespace qm::app::pages
