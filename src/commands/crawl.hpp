#pragma once

// Crawl jobs of the rendering service: starting, re-running, checking and cancelling them, and the batch
// crawl over a URL list file ("batch-progress"). Following a job to its end is crawl_watch's.

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {

asio::awaitable<Reply> start_crawl(Call call);
asio::awaitable<Reply> rerun_crawl(Call call);
asio::awaitable<Reply> check_crawl_status(Call call);
asio::awaitable<Reply> cancel_crawl(Call call);
asio::awaitable<Reply> batch_crawl(Call call);

}  // namespace qm::app::commands
