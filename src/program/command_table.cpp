// Every command the page may call, one row each with the JSON keys it reads: immediate(name, body, keys)
// has its turn on the serial worker, one at a time in arrival order, and what it leaves runs beside later
// commands (src/dispatch/dispatch.hpp); task(name, body, keys) runs as a detached task on the runtime. The
// three commands of each page kind are one group of rows, named by the kinds' descriptors
// (src/commands/page_commands.hpp). A name that has no row is refused as unknown. The table is written to
// ui/src/lib/backend-commands.json, which the front end's calls are tested against (tests/src/backend_facts_test.cpp).

#include <array>
#include <cstddef>
#include <type_traits>

#include "src/commands/crawl.hpp"
#include "src/commands/crawlers/crawler_runner.hpp"
#include "src/commands/folders.hpp"
#include "src/commands/history.hpp"
#include "src/commands/jobs.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/settings.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app {
namespace {

template <class Part>
constexpr std::size_t row_count() {
  if constexpr (std::is_same_v<Part, CommandEntry>) {
    return 1;
  } else {
    return std::tuple_size_v<Part>;
  }
}

// One table of rows and groups of rows, in order.
template <class... Parts>
constexpr auto rows(const Parts&... parts) {
  std::array<CommandEntry, (row_count<Parts>() + ...)> table{};
  std::size_t next = 0;
  auto add = [&](const auto& part) {
    if constexpr (std::is_same_v<std::decay_t<decltype(part)>, CommandEntry>) {
      table[next++] = part;
    } else {
      for (const CommandEntry& entry : part) table[next++] = entry;
    }
  };
  (add(parts), ...);
  return table;
}

constexpr auto kCommands = rows(
    // Credentials
    immediate("get_credentials", commands::get_credentials),
    immediate("set_credentials", commands::set_credentials, {"accountId", "apiToken"}),
    immediate("clear_credentials", commands::clear_credentials),
    task("validate_credentials", commands::validate_credentials),

    // Output folders
    immediate("open_output_directory", commands::open_output_directory),
    immediate("get_output_directory", commands::get_output_directory),
    immediate("open_output_subdirectory", commands::open_output_subdirectory, {"subdir"}),

    // History lists: each page kind's, and the crawler runs'
    pages::history_list_rows(pages::PageKinds{}), immediate("list_crawler_history", history_list<output::kCrawlerLog>),

    // Jobs and crawl analysis
    immediate("list_jobs", commands::list_jobs), immediate("get_job_detail", commands::get_job_detail, {"jobId"}),
    immediate("delete_jobs", commands::delete_jobs, {"ids", "deleteFiles"}),
    immediate("get_statistics", commands::get_statistics, {"jobId"}),
    immediate("search_results", commands::search_results, {"jobId", "query"}),
    immediate("diff_crawls", commands::diff_crawls, {"jobA", "jobB"}),

    // Crawls
    task("start_crawl", commands::start_crawl, {"payload", "label", "wait", "formats"}),
    task("rerun_crawl", commands::rerun_crawl, {"jobId"}),
    task("check_crawl_status", commands::check_crawl_status, {"jobId"}),
    task("cancel_crawl", commands::cancel_crawl, {"jobId"}),
    task("batch_crawl", commands::batch_crawl, {"file", "payload", "wait", "formats"}),

    // Page tasks: each kind's single-page command, then each kind's batch command
    pages::page_task_rows(pages::PageKinds{}),

    // Site crawlers
    task("run_crawler", commands::run_crawler, {"input"}));

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

desktop::CommandHandler make_invoke_handler(AppStatePtr state, AppHandlePtr app) {
  SerialWorker serial = asio::make_strand(app->executor());
  return [state = std::move(state), app = std::move(app), serial](desktop::Invocation invocation) {
    invoke_handler(command_table(), state, app, serial, std::move(invocation));
  };
}

}  // namespace qm::app
