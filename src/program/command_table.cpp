// Every command the page may call, listed by concern. Each command family writes its rows beside the bodies
// they name, in its header: immediate(name, body, keys) has its turn on the serial worker, one at a time in
// arrival order, and what it leaves runs beside later commands (src/dispatch/dispatch.hpp); task(name, body,
// keys) runs as a detached task on the runtime; keys are the JSON keys the body reads. The commands of each
// page kind come from the kinds' descriptors (src/commands/page_commands.hpp). A name that has no row is
// refused as unknown. ui/src/lib/backend-commands.json lists every command of the table in its order, with
// its keys and kind; the front end's calls are tested against it (tests/src/backend_facts_test.cpp writes it).

#include <array>
#include <cstddef>

#include "src/commands/crawl.hpp"
#include "src/commands/crawlers/crawler_runner.hpp"
#include "src/commands/folders.hpp"
#include "src/commands/jobs.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/settings.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app {
namespace {

// One table of the groups of rows, in order.
template <std::size_t... N>
constexpr auto rows(const std::array<CommandEntry, N>&... groups) {
  std::array<CommandEntry, (N + ...)> table{};
  std::size_t next = 0;
  auto add = [&](const auto& group) {
    for (const CommandEntry& entry : group) table[next++] = entry;
  };
  (add(groups), ...);
  return table;
}

constexpr auto kCommands = rows(
    // Credentials (src/commands/settings.hpp)
    commands::kCredentialCommands,
    // Output folders (src/commands/folders.hpp)
    commands::kOutputFolderCommands,
    // History lists: each page kind's (src/commands/page_commands.hpp), and the crawler runs'
    pages::kPageHistoryCommands, commands::kCrawlerHistoryCommands,
    // Jobs and crawl analysis (src/commands/jobs.hpp)
    commands::kJobCommands,
    // Crawls (src/commands/crawl.hpp)
    commands::kCrawlCommands,
    // Page tasks: each kind's single-page command, then each kind's batch command (src/commands/page_commands.hpp)
    pages::kPageTaskCommands,
    // Site crawlers (src/commands/crawlers/crawler_runner.hpp)
    commands::kCrawlerCommands);

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

desktop::CommandHandler make_invoke_handler(AppStatePtr state, AppHandlePtr app) {
  SerialWorker serial = asio::make_strand(app->executor());
  return [state = std::move(state), app = std::move(app), serial](desktop::Invocation invocation) {
    invoke_handler(command_table(), state, app, serial, std::move(invocation));
  };
}

}  // namespace qm::app
