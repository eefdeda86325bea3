/*
 * run_crawler makes a task id, spawns crawler_task detached on the app and replies with that id at
 * once, so the search runs after the command has returned. The task looks up the crawler with
 * crawler_for, checks the params, awaits the search, saves its output and logs the run, then ends
 * with a "crawler-complete" payload that carries either the file path and count or an error. Every
 * emit here swallows its exceptions, so a failing event never ends a run. query_text and
 * page_count read the params object that the searches share.
 */
#include "src/commands/crawlers/crawler_runner.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/base/task_id.hpp"
#include "platform/base/text.hpp"
#include "src/commands/crawlers/amazon.hpp"
#include "src/commands/crawlers/result_files.hpp"
#include "src/commands/crawlers/page_fetch.hpp"
#include "src/commands/crawlers/walmart.hpp"

namespace qm::app::crawlers {

std::optional<std::string> Crawler::validate_params(const json::Value& params) {
  auto query = query_text(params);
  // An absent query, a non-string query or one that is only Unicode white space all fail with the
  // text "query is required".
  if (!query || trim_white_space(*query).empty()) return fmt::format("{} is required", "query");
  return std::nullopt;
}

const Crawler& crawler_for(records::CrawlerId id) {
  // Both crawlers are function-local statics, built on the first call and kept for the program's
  // life, so the references handed out stay valid.
  static const AmazonSearchCrawler amazon;
  static const WalmartSearchCrawler walmart;
  // Any id other than WalmartSearch falls through to the Amazon crawler, including a value outside
  // the enum.
  switch (id) {
    case records::CrawlerId::WalmartSearch:
      return walmart;
    case records::CrawlerId::AmazonSearch:
      break;
  }
  return amazon;
}

std::optional<std::string> query_text(const json::Value& params) {
  if (!params.is_object()) return std::nullopt;
  auto it = params.find("query");
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint32_t page_count(const json::Value& params) {
  if (!params.is_object()) return 1;
  auto it = params.find("pages");
  if (it == params.end() || !it->is_string()) return 1;
  std::string_view text = it->get_ref<const std::string&>();
  // One leading "+" is dropped before the digit parse. For example, "+3" gives 3, "9" is clamped
  // to 5, "0" is raised to 1, and a text that whole_number rejects gives 1.
  if (text.starts_with('+')) text.remove_prefix(1);
  const auto pages = text::whole_number<std::uint32_t>(text);
  return pages ? std::clamp<std::uint32_t>(*pages, 1, 5) : 1;
}

void emit_progress(AppHandle& app, const std::string& task_id, std::uint32_t page, std::uint32_t total_pages) {
  // Exceptions from emit are swallowed, so a failed event cannot abort the search that reports it.
  try {
    app.emit("crawler-progress", json::Value{{"page", page}, {"task_id", task_id}, {"total_pages", total_pages}});
  } catch (...) {
  }
}

api::RateLimitObserver progress_while_waiting(AppHandle& app, std::string task_id, std::uint32_t page,
                                              std::uint32_t total_pages) {
  // app is captured by reference, so the AppHandle must outlive the observer; task_id is moved in,
  // so the observer owns its copy.
  return [&app, task_id = std::move(task_id), page, total_pages](std::chrono::milliseconds wait) {
    try {
      app.emit("crawler-progress", json::Value{{"page", page},
                                               {"retry_in", api::retry_seconds(wait)},
                                               {"task_id", task_id},
                                               {"total_pages", total_pages}});
    } catch (...) {
    }
  };
}

namespace {

void emit_complete(AppHandle& app, const json::Value& payload) {
  try {
    app.emit("crawler-complete", payload);
  } catch (...) {
  }
}

// This has the same keys as the payload that run_crawler's spawn callback emits, so the front end
// reads every failure alike.
json::Value failure(std::string_view crawler_id, const std::string& task_id, const std::string& error) {
  return json::Value{{"crawler_id", crawler_id}, {"error", error}, {"task_id", task_id}};
}

}  // namespace

asio::awaitable<void> crawler_task(AppHandlePtr app, std::string task_id, json::Value params, http::ClientPtr client,
                                   records::CrawlerId crawler_id, records::OutputFormat output_format) {
  const Crawler& crawler = crawler_for(crawler_id);
  const std::string identifier(crawler.identifier());
  json::Value payload;
  try {
    // The checks run in order and the first failure wins, so a bad query is reported even when
    // there is no client.
    if (auto invalid = crawler.validate_params(params)) {
      payload = failure(identifier, task_id, *invalid);
    } else if (!client) {
      payload = failure(identifier, task_id, "The HTTP client is not available");
    } else if (auto output = co_await crawler.start_search(client, params, app, task_id); !output) {
      payload = failure(identifier, task_id, output.error());
    } else if (auto saved = save_crawler_output(identifier, output->data, output_format); !saved) {
      payload = failure(identifier, task_id, fmt::format("Failed to save results: {}", saved.error()));
    } else {
      // The log awaitable is built first and then moved into co_await. A log failure leaves the
      // success payload in place and only adds history_error.
      auto logging = log_crawler_run(identifier, query_text(params).value_or(""), *saved, output->item_count);
      const auto logged = co_await std::move(logging);
      payload = json::Value{
          {"crawler_id", identifier}, {"filepath", *saved}, {"item_count", output->item_count}, {"task_id", task_id}};
      // The result file stands; its run is missing from the History list, and the user is told why.
      if (!logged) payload["history_error"] = logged.error();
    }
  } catch (const std::exception& error) {
    // An exception from any step, the awaited search included, becomes a failure payload carrying
    // its message, and emit_complete still runs afterwards.
    payload = failure(identifier, task_id, error.what());
  }
  emit_complete(*app, payload);
}

}  // namespace qm::app::crawlers

namespace qm::app::commands {

asio::awaitable<Reply> run_crawler(Call call) {
  records::CrawlerInput input = call.record(keys::kInput, records::parse_crawler_input);
  const AppHandlePtr& app = call.app_ptr();
  http::ClientPtr client = call.state().client;
  auto new_id = new_task_id();
  // When no task id can be made, nothing is spawned and the command itself fails.
  if (!new_id) co_return reply_error(new_id.error());
  std::string task_id = std::move(new_id).value();
  std::string identifier(crawlers::crawler_for(input.crawler_id).identifier());
  // params and client move into the task. The callback holds its own copies of app, task_id and
  // identifier; it turns a failure text into a "crawler-complete" error with the same keys as
  // failure().
  app->spawn(crawlers::crawler_task(app, task_id, std::move(input.params), std::move(client), input.crawler_id,
                                    input.output_format),
             [app, task_id, identifier](const std::string& failure) {
               try {
                 app->emit("crawler-complete",
                           json::Value{{"crawler_id", identifier}, {"error", failure}, {"task_id", task_id}});
               } catch (...) {
               }
             });
  // Only the task id is returned, so the front end must match later events to this run by their
  // task_id.
  co_return reply_value(json::Value(task_id));
}

}  // namespace qm::app::commands
