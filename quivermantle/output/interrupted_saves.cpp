#include "quivermantle/output/interrupted_saves.hpp"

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

SavesFinished finish_interrupted_saves() {
  SavesFinished finished;
  auto jobs = jobs::load_jobs();
  if (!jobs) return finished;

  std::set<std::string> named;
  // By job id and folder: the page count of a save to complete, or none for a folder that went.
  std::map<std::pair<std::string, std::string>, std::optional<std::uint64_t>> ends;
  for (const auto& job : *jobs) {
    auto folder = crawl_folder_of(job);
    if (!folder) continue;
    const std::string name = output_dir_of(job);
    named.insert(name);
    if (job.status != "pending" || !is_folder(*folder)) continue;
    if (is_file(*folder / "raw.json")) {
      if (auto count = records_in(*folder / "raw.json")) ends[{job.job_id, name}] = *count;
      continue;
    }
    std::error_code ec;
    stdfs::remove_all(*folder, ec);
    if (!ec) {
      ++finished.removed;
      ends[{job.job_id, name}] = std::nullopt;
    }
  }
  if (!ends.empty()) {
    auto changed = jobs::change_jobs([&ends](std::vector<records::Job>& stored) {
      for (auto& job : stored) {
        if (job.status != "pending") continue;
        auto end = ends.find({job.job_id, output_dir_of(job)});
        if (end == ends.end()) continue;
        if (end->second) {
          job.status = "completed";
          job.further["page_count"] = *end->second;
        } else {
          job.further.erase("output_dir");
        }
      }
    });
    if (changed) {
      for (const auto& [key, count] : ends) finished.completed += count ? 1U : 0U;
    }
  }

  std::vector<stdfs::path> unnamed;
  std::error_code ec;
  for (stdfs::directory_iterator it(stdfs::path(kOutputRoot) / "crawls", ec), end; !ec && it != end; it.increment(ec)) {
    const stdfs::path& folder = it->path();
    if (!is_folder(folder) || named.contains(folder.filename().string()) || is_file(folder / "raw.json")) continue;
    unnamed.push_back(folder);
  }
  for (const auto& folder : unnamed) {
    std::error_code removed;
    stdfs::remove_all(folder, removed);
    if (!removed) ++finished.removed;
  }
  return finished;
}

}  // namespace qm::output
