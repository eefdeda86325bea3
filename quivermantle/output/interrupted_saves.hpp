#pragma once

// Finishing at start-up what a kill cut short in the crawl result folders: a save whose raw.json was
// written but whose job was not yet told, and a save that stopped before its raw.json.

#include <cstddef>

namespace qm::output {

struct SavesFinished {
  std::size_t completed = 0;  // jobs made "completed" from the raw.json of their folder
  std::size_t removed = 0;    // folders removed
};

// Start-up, before any command: the job store is opened (read anew, jobs::open_job_store), and only the jobs
// it finds without their ending (jobs::has_ending) and naming a folder are looked at. Such a job whose result
// folder holds a whole raw.json becomes "completed" with its "page_count" (the records in that raw.json);
// such a job's folder without one is removed, and the job no longer names it; a folder under output/crawls
// that no job names and that holds no raw.json is removed. Nothing is done while the job store cannot be
// read.
SavesFinished finish_interrupted_saves();

}  // namespace qm::output
