#pragma once

// A page task's history entry appended the way the page tasks append it, from a thread that may wait.

#include <optional>
#include <string_view>

#include "platform/json/tree.hpp"
#include "quivermantle/output/history_writer.hpp"

namespace qm::test {

// {"filepath", "timestamp", "url"}.
inline output::AppendResult append_entry(const output::HistoryLog& log, std::string_view url,
                                         std::string_view filepath) {
  return output::append_to_log_waiting(log, output::log_entry(url, filepath), output::NotArray::Refuse);
}

// {"filepath", "payload", "timestamp", "url"}, "payload" null when none is given.
inline output::AppendResult append_entry_with_payload(const output::HistoryLog& log, std::string_view url,
                                                      std::string_view filepath,
                                                      const std::optional<json::Value>& payload) {
  return output::append_to_log_waiting(log, output::log_entry_with_payload(url, filepath, payload),
                                       output::NotArray::Refuse);
}

}  // namespace qm::test
