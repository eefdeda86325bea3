#pragma once

// The history lists of the History screen: one per page kind (src/commands/page_commands.hpp) and the
// crawler runs' (src/commands/crawlers/crawler_runner.hpp), each a row of its family.

#include "quivermantle/output/history_reader.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app {

// The log's entries as a JSON array of HistoryEntry objects; an error for a log that exists but cannot be
// listed (a missing log lists no entry). The log is read in the command's turn; the answer is made from
// that text beside later commands.
Answer list_history(const output::HistoryLog& log);

// The list command of a log.
template <const output::HistoryLog& Log>
Answer history_list(Call& /*call*/) {
  return list_history(Log);
}

}  // namespace qm::app
