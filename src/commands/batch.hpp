#pragma once

// The batch page command of every kind: one payload template, then each URL of the list in turn, strictly
// one after another, with exactly the steps of a single page; one item per URL in list order. Each time an
// item's request begins to wait for the service's rate limit, "page-batch-progress" tells it: "batch" (the
// command's name), "index" (from 1), "retry_in" (whole seconds), "total" and "url".

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "quivermantle/records/reports.hpp"
#include "src/commands/page_task.hpp"
#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::pages {

template <PageKind K>
asio::awaitable<Reply> batch_command(Call call) {
  const std::vector<std::string> urls = call.string_list(keys::kUrls);
  auto input = call.record(keys::kInput, K::parse_input);
  auto client = K::new_client();
  if (!client) co_return reply_api_error(client.error());
  const auto template_payload = K::build_payload(std::move(input));
  const http::ClientPtr http = call.state().client;

  AppHandle& app = call.app();
  records::BatchSummary summary;
  summary.results.reserve(urls.size());
  for (std::size_t i = 0; i < urls.size(); ++i) {
    const std::string& url = urls[i];
    auto payload = template_payload;
    payload.url = url;
    api::RateLimitObserver on_rate_limit = [&app, &url, index = i + 1,
                                            total = urls.size()](std::chrono::milliseconds wait) {
      try {
        app.emit("page-batch-progress", json::Value{{"batch", K::commands.batch},
                                                    {"index", index},
                                                    {"retry_in", api::retry_seconds(wait)},
                                                    {"total", total},
                                                    {"url", url}});
      } catch (...) {
        // Telling is no part of the batch.
      }
    };
    Outcome outcome =
        co_await attempt_page<K>(*http, client.value(), payload, url, std::nullopt, std::move(on_rate_limit));
    records::BatchItemResult item;
    item.url = url;
    if (outcome) {
      item.filepath = std::move(outcome->path);
      item.history_error = std::move(outcome->history_error);
    } else {
      if constexpr (save_failure_ends_batch<K>()) {
        if (outcome.error().in_save) co_return reply_error(std::move(outcome.error().text));
      }
      item.error = std::move(outcome.error().text);
    }
    summary.results.push_back(std::move(item));
  }
  co_return reply_value(records::batch_summary_to_json(summary));
}

}  // namespace qm::app::pages
