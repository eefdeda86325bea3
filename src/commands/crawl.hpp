#pragma once

// Crawl jobs of the rendering service: starting, re-running, checking and cancelling them, the watcher
// that follows one job to its end ("crawl-status", "crawl-complete"), and the batch crawl over a URL
// list file ("batch-progress").

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "src/program/dispatch.hpp"

namespace qm::app {

// Time between a handled status answer and the next status request.
inline constexpr std::chrono::milliseconds kCrawlPollInterval{3000};

// Every record of a completed crawl, fetched in pages of 100 with fresh credentials and handed to
// `on_page` page by page, as they come (with their html and markdown only when `page_texts`); yields the
// last page's status. Fails with the error's text on any page that cannot be had, the pages handed on
// before then not to be kept; and as soon as `on_page` answers false.
using RecordPageVisitor = std::function<bool(const output::RecordPage& page)>;
asio::awaitable<Expected<std::string, std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id,
                                                                        bool page_texts, RecordPageVisitor on_page,
                                                                        api::Patience patience);

// Follows one job until the service reports a terminal status; records and reports its end.
asio::awaitable<void> poll_crawl_job(AppHandlePtr app, http::ClientPtr client, std::string job_id, std::string url,
                                     std::optional<std::string> label, std::optional<std::vector<std::string>> formats);

namespace commands {
asio::awaitable<Reply> start_crawl(Call call);
asio::awaitable<Reply> rerun_crawl(Call call);
asio::awaitable<Reply> check_crawl_status(Call call);
asio::awaitable<Reply> cancel_crawl(Call call);
asio::awaitable<Reply> batch_crawl(Call call);
}  // namespace commands

}  // namespace qm::app
