#pragma once

// The job list, detail and deletion, and the analyses of stored crawls, with their rows of the command table;
// all immediate commands. An analysis finds and opens its raw results in its turn and reads them beside later
// commands.

#include <array>

#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {
Answer list_jobs(Call& call);
Answer get_job_detail(Call& call);
Answer delete_jobs(Call& call);
Answer get_statistics(Call& call);
Answer search_results(Call& call);
Answer diff_crawls(Call& call);

inline constexpr std::array kJobCommands{
    immediate("list_jobs", list_jobs),
    immediate("get_job_detail", get_job_detail, {keys::kJobId}),
    immediate("delete_jobs", delete_jobs, {keys::kIds, keys::kDeleteFiles}),
    immediate("get_statistics", get_statistics, {keys::kJobId}),
    immediate("search_results", search_results, {keys::kJobId, keys::kQuery}),
    immediate("diff_crawls", diff_crawls, {keys::kJobA, keys::kJobB}),
};
}  // namespace qm::app::commands
