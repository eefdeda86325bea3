#pragma once

// The commands each page kind (src/commands/page_kinds.hpp) adds to the command table: a single-page
// command that answers a task id and reports through the kind's completion event, a batch command that
// answers a BatchSummary, and the list of the kind's history log.

#include <array>
#include <cstddef>

#include "src/commands/batch.hpp"
#include "src/commands/history.hpp"
#include "src/commands/page_kinds.hpp"
#include "src/commands/page_task.hpp"
#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::pages {

// Every kind's single-page command, then every kind's batch command.
template <ListedKind... K>
constexpr std::array<CommandEntry, 2 * sizeof...(K)> page_task_rows(KindList<K...> /*kinds*/) {
  return {task(K::commands.single, single_command<K>, {keys::kInput, keys::kLabel})...,
          task(K::commands.batch, batch_command<K>, {keys::kUrls, keys::kInput})...};
}

// Every kind's history list.
template <ListedKind... K>
constexpr std::array<CommandEntry, sizeof...(K)> history_list_rows(KindList<K...> /*kinds*/) {
  return {immediate(K::commands.history, history_list<K::history_log>)...};
}

// The rows of the offered kinds.
inline constexpr auto kPageTaskCommands = page_task_rows(PageKinds{});
inline constexpr auto kPageHistoryCommands = history_list_rows(PageKinds{});

}  // namespace qm::app::pages
