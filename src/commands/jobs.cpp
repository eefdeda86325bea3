/*
 * Answers the job commands from the job store and the stored crawl results. Listing, detail and
 * deletion reply at once. Deletion removes the store entries first and then, when asked, the
 * folders of the jobs it removed, while is_program_folder keeps the program's own folders out of
 * reach. The analysis commands open a job's crawl result when called and return a callable that
 * reads it later.
 */
#include "src/commands/jobs.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/crawl_analysis.hpp"
#include "quivermantle/output/crawl_folder.hpp"
#include "quivermantle/output/result_files.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app::commands {

namespace {

// The folders the program itself keeps under the output folder; never a job's folder, whatever its id.
bool is_program_folder(std::string_view name) {
  static constexpr auto kKindFolders = pages::result_folders(pages::PageKinds{});
  static constexpr std::string_view kOtherFolders[] = {"crawls", output::kCrawlerLog.folder()};
  // Only the given name's letters are lowered and the folder names are compared as they stand, so
  // a name "Crawls" matches the folder "crawls".
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  auto named = [&](std::string_view folder) {
    return std::equal(name.begin(), name.end(), folder.begin(), folder.end(),
                      [&](char a, char b) { return lower(a) == b; });
  };
  return std::ranges::any_of(kKindFolders, named) || std::ranges::any_of(kOtherFolders, named);
}

}  // namespace

Answer list_jobs(Call& /*call*/) {
  auto listed = jobs::list_jobs_json();
  if (!listed) return reply_error(jobs::unreadable_store_text(listed.error()));
  return reply_text(std::move(*listed));
}

Answer get_job_detail(Call& call) {
  const std::string job_id = call.string(keys::kJobId);
  auto job = jobs::get_job(job_id);
  // A store read failure and a job id that the readable store does not hold give two different
  // error replies.
  if (!job) return reply_error(jobs::unreadable_store_text(job.error()));
  if (!*job) return reply_error(jobs::job_not_found_text(job_id));
  return reply_value(records::job_to_json(**job));
}

Answer delete_jobs(Call& call) {
  const std::vector<std::string> ids = call.string_list(keys::kIds);
  const bool delete_files = call.optional_bool(keys::kDeleteFiles).value_or(false);
  auto removal = jobs::remove_jobs(ids);
  // Store removal comes first; when it fails, nothing on disk is touched.
  if (!removal) return reply_api_error(removal.error());
  if (!delete_files) return reply_null();

  // Only the folders of jobs this call removed: an id the store never held names no job's folder.
  std::string failures;
  std::set<std::string> done;
  for (const auto& id : ids) {
    // A repeated id is handled once, so its folders are not removed twice.
    if (!done.insert(id).second) continue;
    std::vector<std::filesystem::path> folders;
    // The folder named by the id under the output root counts only for a plain file name that is
    // not a program folder; an id "crawls" yields no folder here.
    if (output::is_plain_file_name(id) && !is_program_folder(id)) {
      folders.push_back(std::filesystem::path(output::kOutputRoot) / id);
    }
    bool named = false;
    for (const auto& job : removal->removed) {
      if (job.job_id != id) continue;
      named = true;
      // A job's result folder under output/crawls, unless a job that stays names it too.
      if (auto folder = output::crawl_folder_of(job);
          folder && !removal->still_named.contains(job.further.at("output_dir").get<std::string>())) {
        folders.push_back(*folder);
      }
    }
    // An id that matched no removed job removes no folder, not even the one the id names.
    if (!named) continue;
    for (const auto& folder : folders) {
      std::error_code ec;
      // symlink_status does not follow links, so a symbolic link, a plain file or a missing path
      // is skipped and only a real directory is removed.
      if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, ec))) continue;
      std::filesystem::remove_all(folder, ec);
      // Each failure is kept as "<id>: <reason>", joined by ", ", and the loop goes on with the
      // remaining folders.
      if (ec) {
        if (!failures.empty()) failures += ", ";
        failures += id + ": " + fs::error_text(ec.value());
      }
    }
  }
  if (!failures.empty()) return reply_error("Jobs deleted but some output files could not be removed: " + failures);
  return reply_null();
}

Answer get_statistics(Call& call) {
  // open_crawl_result runs now, in the command's own call; the statistics are read only when the
  // returned callable runs.
  return [source = output::open_crawl_result(call.string(keys::kJobId))]() -> Reply {
    if (!source) return reply_api_error(source.error());
    // A job without a stored crawl result gets the statistics JSON of an empty value rather than
    // an error.
    if (!*source) return reply_value(records::crawl_statistics_to_json(std::nullopt));
    auto stats = output::statistics_of(**source);
    if (!stats) return reply_api_error(stats.error());
    return reply_value(records::crawl_statistics_to_json(*stats));
  };
}

Answer search_results(Call& call) {
  const std::string job_id = call.string(keys::kJobId);
  return [query = call.string(keys::kQuery), source = output::open_crawl_result(job_id)]() -> Reply {
    if (!source) return reply_api_error(source.error());
    json::OrderedValue array = json::OrderedValue::array();
    if (!*source) return reply_value(array);
    auto hits = output::search_in(**source, query);
    if (!hits) return reply_api_error(hits.error());
    for (const auto& hit : *hits) array.push_back(records::search_hit_to_json(hit));
    return reply_value(array);
  };
}

Answer diff_crawls(Call& call) {
  const std::string job_a = call.string(keys::kJobA);
  const std::string job_b = call.string(keys::kJobB);
  using Source = api::ApiResult<std::optional<output::CrawlSource>>;
  Source a = output::open_crawl_result(job_a);
  // The first job's error comes first: the second one is not looked for then.
  Source b = a ? output::open_crawl_result(job_b) : Source(std::optional<output::CrawlSource>());
  return [a = std::move(a), b = std::move(b)]() -> Reply {
    auto diff = output::compare_sources(a, b);
    if (!diff) return reply_api_error(diff.error());
    return reply_value(records::crawl_diff_to_json(*diff));
  };
}

}  // namespace qm::app::commands
