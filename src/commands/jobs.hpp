#pragma once

// The job list, detail and deletion, and the analyses of stored crawls; all answered at once.

#include "src/lib/dispatch.hpp"

namespace qm::app::commands {
Reply list_jobs(Call& call);
Reply get_job_detail(Call& call);
Reply delete_jobs(Call& call);
Reply get_statistics(Call& call);
Reply search_results(Call& call);
Reply diff_crawls(Call& call);
}  // namespace qm::app::commands
