#pragma once

// The job list, detail and deletion, and the analyses of stored crawls; all immediate commands. An analysis
// finds and opens its raw results in its turn and reads them beside later commands.

#include <asio.hpp>

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {
// The store is read in the command's turn; the answer is made from that text beside later commands.
asio::awaitable<Reply> list_jobs(Call call);
Reply get_job_detail(Call& call);
Reply delete_jobs(Call& call);
asio::awaitable<Reply> get_statistics(Call call);
asio::awaitable<Reply> search_results(Call call);
asio::awaitable<Reply> diff_crawls(Call call);
}  // namespace qm::app::commands
