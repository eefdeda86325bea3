#pragma once

// The job list, detail and deletion, and the analyses of stored crawls; all immediate commands. An analysis
// finds and opens its raw results in its turn and reads them beside later commands.

#include "src/dispatch/dispatch.hpp"

namespace qm::app::commands {
// The store is read in the command's turn; the answer is made from that text beside later commands.
Answer list_jobs(Call& call);
Answer get_job_detail(Call& call);
Answer delete_jobs(Call& call);
Answer get_statistics(Call& call);
Answer search_results(Call& call);
Answer diff_crawls(Call& call);
}  // namespace qm::app::commands
