// Every command the page may call, one row each: immediate(name, body) runs on the serial worker, one at a
// time in arrival order; task(name, body) runs as a detached task on the runtime. A name that has no row
// is refused as unknown.

#include "src/commands/crawl.hpp"
#include "src/commands/crawlers/mod.hpp"
#include "src/commands/folders.hpp"
#include "src/commands/history.hpp"
#include "src/commands/jobs.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/settings.hpp"
#include "src/lib/dispatch.hpp"

namespace qm::app {
namespace {

// The order of the rows does not change dispatch, but names must differ: find_command returns the
// first match, so a later row with the same name never runs. The credential writes are immediate
// so that later commands see them in arrival order, while validate_credentials is a task because
// it waits on the network. Every history, job and analysis reader is immediate, and every fetch,
// crawl and batch is a task.
constexpr CommandEntry kCommands[] = {
    // Credentials
    immediate("get_credentials", commands::get_credentials),
    immediate("set_credentials", commands::set_credentials),
    immediate("clear_credentials", commands::clear_credentials),
    task("validate_credentials", commands::validate_credentials),

    // Output folders
    immediate("open_output_directory", commands::open_output_directory),
    immediate("open_output_subdirectory", commands::open_output_subdirectory),

    // History lists
    immediate("list_content_history", commands::list_content_history),
    immediate("list_markdown_history", commands::list_markdown_history),
    immediate("list_json_history", commands::list_json_history),
    immediate("list_links_history", commands::list_links_history),
    immediate("list_scrape_history", commands::list_scrape_history),
    immediate("list_snapshot_history", commands::list_snapshot_history),
    immediate("list_pdf_history", commands::list_pdf_history),
    immediate("list_screenshot_history", commands::list_screenshot_history),
    immediate("list_crawler_history", commands::list_crawler_history),

    // Jobs and crawl analysis
    immediate("list_jobs", commands::list_jobs),
    immediate("get_job_detail", commands::get_job_detail),
    immediate("delete_jobs", commands::delete_jobs),
    immediate("get_statistics", commands::get_statistics),
    immediate("search_results", commands::search_results),
    immediate("diff_crawls", commands::diff_crawls),

    // Crawls
    task("start_crawl", commands::start_crawl),
    task("rerun_crawl", commands::rerun_crawl),
    task("check_crawl_status", commands::check_crawl_status),
    task("cancel_crawl", commands::cancel_crawl),
    task("batch_crawl", commands::batch_crawl),

    // Page tasks
    task("fetch_content", commands::fetch_content),
    task("fetch_markdown", commands::fetch_markdown),
    task("fetch_links", commands::fetch_links),
    task("scrape_page", commands::scrape_page),
    task("extract_json", commands::extract_json),
    task("take_snapshot", commands::take_snapshot),
    task("take_screenshot", commands::take_screenshot),
    task("generate_pdf", commands::generate_pdf),

    // Batch page tasks
    task("batch_content", commands::batch_content),
    task("batch_markdown", commands::batch_markdown),
    task("batch_links", commands::batch_links),
    task("batch_scrape", commands::batch_scrape),
    task("batch_json", commands::batch_json),
    task("batch_snapshots", commands::batch_snapshots),
    task("batch_screenshots", commands::batch_screenshots),
    task("batch_pdfs", commands::batch_pdfs),

    // Site crawlers
    task("run_crawler", commands::run_crawler),
};

}  // namespace

// A view of the static array, valid for the whole program; nothing is copied.
std::span<const CommandEntry> command_table() { return kCommands; }

desktop::CommandHandler make_invoke_handler(AppStatePtr state, AppHandlePtr app) {
  // One strand per handler: every immediate command that passes through this handler is ordered on
  // it, but a second handler would get a strand of its own. app must be non-null here, since its
  // executor is taken before invoke_handler's own null check.
  SerialWorker serial = asio::make_strand(app->executor());
  // The handler holds its own references to the state and the application, so they live as long as
  // it does, and each copy of the strand refers to the same queue.
  return [state = std::move(state), app = std::move(app), serial](desktop::Invocation invocation) {
    invoke_handler(command_table(), state, app, serial, std::move(invocation));
  };
}

}  // namespace qm::app
