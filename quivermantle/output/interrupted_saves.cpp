#include "quivermantle/output/interrupted_saves.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::output {

namespace {

namespace stdfs = std::filesystem;

bool is_file(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_regular_file(stdfs::symlink_status(path, ec));
}

bool is_folder(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::is_directory(stdfs::symlink_status(path, ec));
}

// The records of a whole raw.json; none when it cannot be read as a crawl result.
std::optional<std::uint64_t> records_in(const stdfs::path& raw) {
  auto file = fs::OpenFile::open(raw);
  if (!file) return std::nullopt;
  const CrawlSource source{raw, std::move(*file)};
  auto stats = statistics_of(source);
  if (!stats) return std::nullopt;
  return stats->total_records;
}

std::string output_dir_of(const records::Job& job) {
  auto dir = job.further.find("output_dir");
  return dir != job.further.end() && dir->second.is_string() ? dir->second.get<std::string>() : std::string();
}

}  // namespace

namespace {

// By job id and folder name: the page count of a save to complete, or none for a folder that was removed.
using SaveEnds = std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>>;

// The folders of the jobs without an ending (pending, or brought home after a watch gave up): a whole
// raw.json makes an end to record, a folder without one is removed.
SaveEnds pending_saves(const std::vector<records::Job>& jobs, std::size_t& removed) {
  SaveEnds ends;
  for (const auto& job : jobs) {
    auto folder = crawl_folder_of(job);
    if (!folder || jobs::has_ending(job) || !is_folder(*folder)) continue;
    const std::pair<std::string, std::string> key{job.job_id, output_dir_of(job)};
    if (is_file(*folder / "raw.json")) {
      if (auto count = records_in(*folder / "raw.json")) ends[key] = *count;
      continue;
    }
    std::error_code ec;
    stdfs::remove_all(*folder, ec);
    if (!ec) {
      ++removed;
      ends[key] = std::nullopt;
    }
  }
  return ends;
}

// The ends recorded in their jobs: "completed" with the page count (and no error), or no folder named. How
// many completed.
std::size_t record_ends(const SaveEnds& ends) {
  if (ends.empty()) return 0;
  auto changed = jobs::change_jobs([&ends](std::vector<records::Job>& stored) {
    for (auto& job : stored) {
      auto end = !jobs::has_ending(job) ? ends.find({job.job_id, output_dir_of(job)}) : ends.end();
      if (end == ends.end()) continue;
      if (end->second) {
        job.status = "completed";
        job.further["page_count"] = *end->second;
        job.further.erase("error");
      } else {
        job.further.erase("output_dir");
      }
    }
  });
  if (!changed) return 0;
  return static_cast<std::size_t>(
      std::count_if(ends.begin(), ends.end(), [](const auto& end) { return end.second.has_value(); }));
}

// Removes the folders under output/crawls that no job names and that hold no raw.json. How many went.
std::size_t remove_unnamed_folders(const std::set<std::string>& named) {
  std::vector<stdfs::path> unnamed;
  std::error_code ec;
  for (stdfs::directory_iterator it(stdfs::path(kOutputRoot) / "crawls", ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& folder = it->path();
    if (!is_folder(folder) || named.contains(folder.filename().string()) || is_file(folder / "raw.json")) continue;
    unnamed.push_back(folder);
  }
  std::size_t removed = 0;
  for (const auto& folder : unnamed) {
    std::error_code failed;
    stdfs::remove_all(folder, failed);
    if (!failed) ++removed;
  }
  return removed;
}

}  // namespace

SavesFinished finish_interrupted_saves() {
  SavesFinished finished;
  auto jobs = jobs::load_jobs();
  if (!jobs) return finished;
  std::set<std::string> named;
  for (const auto& job : *jobs) {
    if (crawl_folder_of(job)) named.insert(output_dir_of(job));
  }
  const SaveEnds ends = pending_saves(*jobs, finished.removed);
  finished.completed = record_ends(ends);
  finished.removed += remove_unnamed_folders(named);
  return finished;
}

}  // namespace qm::output
