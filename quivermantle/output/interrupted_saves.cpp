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

}  // namespace

namespace {

// The folders of the jobs without an ending (pending, or brought home after a watch gave up): a whole
// raw.json makes an end to record (with its page count), a folder without one is removed (an end without a
// page count).
std::vector<jobs::SaveEnd> pending_saves(const std::vector<jobs::PendingSave>& pending, std::size_t& removed) {
  std::vector<jobs::SaveEnd> ends;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& save : pending) {
    if (!is_plain_file_name(save.output_dir) || !seen.insert({save.job_id, save.output_dir}).second) continue;
    const stdfs::path folder = stdfs::path(kOutputRoot) / "crawls" / save.output_dir;
    if (!is_folder(folder)) continue;
    if (is_file(folder / "raw.json")) {
      if (auto count = records_in(folder / "raw.json")) ends.push_back({save.job_id, save.output_dir, *count});
      continue;
    }
    std::error_code ec;
    stdfs::remove_all(folder, ec);
    if (!ec) {
      ++removed;
      ends.push_back({save.job_id, save.output_dir, std::nullopt});
    }
  }
  return ends;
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
  auto pending = jobs::open_job_store();
  if (!pending) return finished;
  const std::vector<jobs::SaveEnd> ends = pending_saves(*pending, finished.removed);
  if (jobs::finish_saves(ends)) {
    finished.completed = static_cast<std::size_t>(
        std::count_if(ends.begin(), ends.end(), [](const jobs::SaveEnd& end) { return end.page_count.has_value(); }));
  }
  auto named = jobs::named_folders();
  if (named) finished.removed += remove_unnamed_folders(*named);
  return finished;
}

}  // namespace qm::output
