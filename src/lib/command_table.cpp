// Every command the page may call, one row each: immediate(name, body) runs on the calling thread and
// answers before returning; task(name, body) runs as a detached task on the runtime. A name that has no
// row is refused as unknown.

#include "src/commands/settings.hpp"
#include "src/lib/dispatch.hpp"

namespace qm::app {
namespace {

constexpr CommandEntry kCommands[] = {
    // Credentials
    immediate("get_credentials", commands::get_credentials),
    immediate("set_credentials", commands::set_credentials),
    immediate("clear_credentials", commands::clear_credentials),
    task("validate_credentials", commands::validate_credentials),

    // Output folders

    // History lists

    // Jobs and crawl analysis

    // Crawls

    // Page tasks

    // Batch page tasks

    // Site crawlers
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

desktop::CommandHandler make_invoke_handler(AppStatePtr state, AppHandlePtr app) {
  return [state = std::move(state), app = std::move(app)](desktop::Invocation invocation) {
    invoke_handler(command_table(), state, app, std::move(invocation));
  };
}

}  // namespace qm::app
