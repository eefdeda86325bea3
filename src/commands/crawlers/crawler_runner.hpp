#pragma once

// The site crawlers: the Crawler interface with its registry, the run_crawler command and the detached
// task that runs one search, saves its products and reports through "crawler-progress" and
// "crawler-complete"; and their rows of the command table, the run and the list of the runs' history log.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/output/history_log.hpp"
#include "quivermantle/records/inputs.hpp"
#include "src/commands/history.hpp"
#include "src/dispatch/app_state.hpp"
#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::crawlers {

struct CrawlerOutput {
  std::string search_url;  // the first result page
  json::Value data;        // array of product objects
  std::uint64_t item_count = 0;
};

using SearchResult = Expected<CrawlerOutput, std::string>;

class Crawler {
 public:
  virtual ~Crawler() = default;
  virtual std::string_view identifier() const = 0;
  // The same check for every crawler: a "query" text with something other than white space.
  static std::optional<std::string> validate_params(const json::Value& params);
  // The search; the caller keeps `params` alive and awaits it to its end.
  virtual asio::awaitable<SearchResult> start_search(http::ClientPtr client, const json::Value& params,
                                                     AppHandlePtr app, const std::string& task_id) const = 0;
};

// The one instance of each crawler.
const Crawler& crawler_for(records::CrawlerId id);

// "pages" as the searches read it: a text of an optional "+" and ASCII digits within 32 bits, clamped to
// 1..5; anything else gives 1.
std::uint32_t page_count(const json::Value& params);
// The "query" member when it is a string.
std::optional<std::string> query_text(const json::Value& params);
// Emits "crawler-progress" {"page", "task_id", "total_pages"}; failures are ignored.
void emit_progress(AppHandle& app, const std::string& task_id, std::uint32_t page, std::uint32_t total_pages);
// Emits the same with "retry_in" (whole seconds) each time the page's request begins to wait for the service's
// rate limit.
api::RateLimitObserver progress_while_waiting(AppHandle& app, std::string task_id, std::uint32_t page,
                                              std::uint32_t total_pages);

// The detached task of one run; its outputs are the result file, the log entry and the events.
asio::awaitable<void> crawler_task(AppHandlePtr app, std::string task_id, json::Value params, http::ClientPtr client,
                                   records::CrawlerId crawler_id, records::OutputFormat output_format);

}  // namespace qm::app::crawlers

namespace qm::app::commands {
asio::awaitable<Reply> run_crawler(Call call);

inline constexpr std::array kCrawlerCommands{
    task("run_crawler", run_crawler, {keys::kInput}),
};
inline constexpr std::array kCrawlerHistoryCommands{
    immediate("list_crawler_history", history_list<output::kCrawlerLog>),
};
}  // namespace qm::app::commands
