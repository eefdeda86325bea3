#pragma once

// Crawl result folders: output/crawls/<url slug>[_<label slug>]_<local stamp>/ with raw.json, the page
// files of the chosen formats under pages/, combined.md and combined.json; and finding a job's raw result
// again (its folder, then two older places named after the job id).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quivermantle/api/error.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm {

// Writes the folder and records its name as the job's "output_dir"; yields the path of raw.json.
// Formats: "html", "markdown", "json" (exact names; others are ignored).
api::ApiResult<std::string> save_crawl_results(const std::string& job_id, const std::string& url,
                                               const std::optional<std::string>& label,
                                               const records::CrawlResult& result,
                                               const std::optional<std::vector<std::string>>& formats);

// True for an id usable as one plain file name: not empty, no "/", "\" or ":", neither "." nor "..".
bool is_plain_file_name(std::string_view id);

// The job's raw result: output/crawls/<output_dir>/raw.json, else output/<id>/raw.json, else
// output/<id>.json (the last two only for plain file names); none when none exists.
std::optional<std::filesystem::path> find_raw_json(const std::string& job_id);

// The job's raw result read back; none when there is none.
api::ApiResult<std::optional<records::CrawlResult>> load_crawl_result(const std::string& job_id);
// Reads and parses one raw result file.
api::ApiResult<records::CrawlResult> read_crawl_result_file(const std::filesystem::path& path);

}  // namespace qm
