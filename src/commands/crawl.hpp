#pragma once

// Crawl jobs of the rendering service: starting, re-running, checking and cancelling them, and the batch
// crawl over a URL list file ("batch-progress"), with their rows of the command table. Following a job to its
// end is crawl_watch's.

#include <array>

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

asio::awaitable<Reply> start_crawl(Call call);
asio::awaitable<Reply> rerun_crawl(Call call);
asio::awaitable<Reply> check_crawl_status(Call call);
asio::awaitable<Reply> cancel_crawl(Call call);
asio::awaitable<Reply> batch_crawl(Call call);

inline constexpr std::array kCrawlCommands{
    task("start_crawl", start_crawl, {"payload", "label", "wait", "formats"}),
    task("rerun_crawl", rerun_crawl, {"jobId"}),
    task("check_crawl_status", check_crawl_status, {"jobId"}),
    task("cancel_crawl", cancel_crawl, {"jobId"}),
    task("batch_crawl", batch_crawl, {"file", "payload", "wait", "formats"}),
};

}  // namespace qm::app::commands
