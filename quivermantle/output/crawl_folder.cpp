#include "quivermantle/output/crawl_folder.hpp"

#include <system_error>

#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm {

namespace {

namespace stdfs = std::filesystem;

api::ApiResult<void> make_folder(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) return unexpected(api::ApiError::io(fs::error_text(ec.value())));
  return {};
}

api::ApiResult<void> write(const stdfs::path& path, std::string_view bytes) {
  auto written = fs::write_file_atomic(path, bytes);
  if (!written) return unexpected(api::ApiError::io(written.error()));
  return {};
}

bool path_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

bool chosen(const std::optional<std::vector<std::string>>& formats, std::string_view name) {
  if (!formats) return false;
  for (const auto& format : *formats) {
    if (format == name) return true;
  }
  return false;
}

}  // namespace

bool is_plain_file_name(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos;
}

api::ApiResult<std::string> save_crawl_results(const std::string& job_id, const std::string& url,
                                               const std::optional<std::string>& label,
                                               const records::CrawlResult& result,
                                               const std::optional<std::vector<std::string>>& formats) {
  std::string prefix = slugify(url);
  if (label) prefix += "_" + slugify(*label);
  const std::string folder_name = fit_file_name(prefix, "_" + file_time_stamp(Clock::Local));
  const stdfs::path folder = stdfs::path(kOutputRoot) / "crawls" / folder_name;
  if (auto made = make_folder(folder); !made) return unexpected(std::move(made).error());

  (void)update_job(job_id, json::Value{{"output_dir", folder_name}});

  const stdfs::path raw = folder / "raw.json";
  if (auto w = write(raw, records::serialize_crawl_result_pretty(result)); !w) return unexpected(std::move(w).error());

  const bool html = chosen(formats, "html");
  const bool markdown = chosen(formats, "markdown");
  const bool json_format = chosen(formats, "json");
  if (!formats || formats->empty() || result.records.empty()) return path_text(raw);

  const stdfs::path pages = folder / "pages";
  if (auto made = make_folder(pages); !made) return unexpected(std::move(made).error());

  std::string combined_md;
  json::Value combined_json = json::Value::array();
  for (const auto& record : result.records) {
    const std::string page = slugify(record.url);
    if (html && record.html) {
      if (auto w = write(pages / (page + ".html"), *record.html); !w) return unexpected(std::move(w).error());
    }
    if (markdown && record.markdown) {
      if (auto w = write(pages / (page + ".md"), *record.markdown); !w) return unexpected(std::move(w).error());
      combined_md += "# " + record.url + "\n\n" + *record.markdown + "\n\n---\n\n";
    }
    if (json_format && record.json) {
      if (auto w = write(pages / (page + ".json"), json::dump(*record.json, json::Style::Pretty)); !w)
        return unexpected(std::move(w).error());
      combined_json.push_back(json::Value{{"data", *record.json}, {"url", record.url}});
    }
  }
  if (!combined_md.empty()) {
    if (auto w = write(folder / "combined.md", combined_md); !w) return unexpected(std::move(w).error());
  }
  if (!combined_json.empty()) {
    if (auto w = write(folder / "combined.json", json::dump(combined_json, json::Style::Pretty)); !w)
      return unexpected(std::move(w).error());
  }
  return path_text(raw);
}

std::optional<stdfs::path> find_raw_json(const std::string& job_id) {
  if (auto job = get_job(job_id); job && *job) {
    auto dir = (*job)->further.find("output_dir");
    if (dir != (*job)->further.end() && dir->second.is_string()) {
      stdfs::path path = stdfs::path(kOutputRoot) / "crawls" / dir->second.get<std::string>() / "raw.json";
      if (path_exists(path)) return path;
    }
  }
  if (!is_plain_file_name(job_id)) return std::nullopt;
  stdfs::path in_folder = stdfs::path(kOutputRoot) / job_id / "raw.json";
  if (path_exists(in_folder)) return in_folder;
  stdfs::path single = stdfs::path(kOutputRoot) / (job_id + ".json");
  if (path_exists(single)) return single;
  return std::nullopt;
}

api::ApiResult<records::CrawlResult> read_crawl_result_file(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text) return unexpected(api::ApiError::io(text.error()));
  if (!json::is_valid_utf8(*text)) return unexpected(api::ApiError::io("stream did not contain valid UTF-8"));
  auto result = records::parse_crawl_result(*text);
  if (!result) return unexpected(api::ApiError::json_error(result.error()));
  return std::move(*result);
}

api::ApiResult<std::optional<records::CrawlResult>> load_crawl_result(const std::string& job_id) {
  auto path = find_raw_json(job_id);
  if (!path) return std::optional<records::CrawlResult>();
  auto result = read_crawl_result_file(*path);
  if (!result) return unexpected(std::move(result).error());
  return std::optional<records::CrawlResult>(std::move(*result));
}

}  // namespace qm
