#pragma once

// Crawl jobs of the rendering service: starting, re-running, checking and cancelling them, and the batch
// crawl over a URL list file ("batch-progress"), with their rows of the command table. Following a job to its
// end is crawl_watch's.

#include <array>

#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

asio::awaitable<Reply> start_crawl(Call call);
asio::awaitable<Reply> rerun_crawl(Call call);
asio::awaitable<Reply> check_crawl_status(Call call);
asio::awaitable<Reply> cancel_crawl(Call call);
asio::awaitable<Reply> batch_crawl(Call call);

inline constexpr std::array kCrawlCommands{
    task("start_crawl", start_crawl, {keys::kPayload, keys::kLabel, keys::kWait, keys::kFormats}),
    task("rerun_crawl", rerun_crawl, {keys::kJobId}),
    task("check_crawl_status", check_crawl_status, {keys::kJobId}),
    task("cancel_crawl", cancel_crawl, {keys::kJobId}),
    task("batch_crawl", batch_crawl, {keys::kFile, keys::kPayload, keys::kWait, keys::kFormats}),
};

}  // namespace qm::app::commands
