#pragma once

// Crawl result folders: output/crawls/<url slug>[_<label slug>]_<local stamp>/ with raw.json, the page
// files of the chosen formats under pages/, combined.md and combined.json; and finding a job's raw result
// again (its folder, then two older places named after the job id). A save makes its folder and every file
// in it new: when the name is taken (a second save in the same second, or anything planted there), the folder
// is "..._<stamp>_2", "..._<stamp>_3" and so on.
//
// A folder is written as the records arrive: page files as they come, raw.json and the combined documents
// through temporary files. The page files share one durable point (one sync of the file system) and
// raw.json is renamed into place last, so a folder with a raw.json is a whole one.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/record_page.hpp"
#include "quivermantle/records/reports.hpp"

namespace qm::output {

// Page-file stems: the slug of the record's URL, cut to fit one name with the longest extension. Records of
// the same slug share a file; a cut that would make two slugs share one gets "_2", "_3", ... instead.
class PageNames {
 public:
  const std::string& stem_for(const std::string& url);

 private:
  std::map<std::string, std::string> by_slug_;
  std::set<std::string> taken_;
};

class CrawlFolderWriter {
 public:
  // Creates the folder, a new one; raw.json begins with `status`, and finish() mends it when the result's status
  // turns out otherwise. Formats: "html", "markdown", "json" (exact names; others are ignored).
  static api::ApiResult<CrawlFolderWriter> create(const std::string& url, const std::optional<std::string>& label,
                                                  const std::optional<std::vector<std::string>>& formats,
                                                  std::string status);

  // Adds a page of records in order: their page files and combined entries, and their text in raw.json.
  // The first page file or combined document that cannot be written ends those (kept as the save's
  // error); raw.json still takes every record.
  api::ApiResult<void> add(const records::RecordPage& page);
  std::size_t count() const { return count_; }
  // Whether page files want the records' html and markdown.
  bool wants_page_texts() const { return with_formats_ && (html_ || markdown_); }

  // Ends the folder: the page files synced, then raw.json holding `result`'s status and keys around the
  // records added (`result`'s own records are not looked at). Yields raw.json's path; the first error of
  // the page files when they were not all written, and then no raw.json.
  api::ApiResult<std::string> finish(const records::CrawlResult& result);

  // Removes what the writer wrote, and the folder when nothing else is left in it. The writer is spent.
  void discard();

  const std::filesystem::path& folder() const { return folder_; }
  // The folder's name in output/crawls, what a job's "output_dir" holds.
  std::string name() const { return folder_.filename().string(); }

 private:
  CrawlFolderWriter() = default;
  api::ApiResult<void> open_raw();
  api::ApiResult<void> write_pages(const records::RecordPage::Record& record);
  void drop_combined();

  std::filesystem::path folder_;
  bool with_formats_ = false;  // any format named, known or not: the pages folder is made
  bool html_ = false, markdown_ = false, json_ = false;
  bool pages_made_ = false;
  std::string status_;
  std::optional<fs::AtomicFileWriter> raw_;
  std::size_t raw_records_offset_ = 0;  // where the records' text begins in raw.json
  std::size_t count_ = 0;
  std::string text_;  // what one add() puts into raw.json
  PageNames names_;
  std::vector<std::filesystem::path> page_files_;
  std::unordered_set<std::string> written_pages_;  // the page files this writer has made
  std::optional<fs::AtomicFileWriter> combined_md_, combined_json_;
  std::optional<api::ApiError> pages_error_;
};

// True for an id usable as one plain file name: not empty, no "/", "\", ":" or NUL, neither "." nor "..".
bool is_plain_file_name(std::string_view id);

// The job's result folder under output/crawls: its "output_dir" when that is one plain file name, else none
// (an edited store must not point the program at files elsewhere).
std::optional<std::filesystem::path> crawl_folder_of(const records::Job& job);

// The job's raw result: <its crawl folder>/raw.json, else output/<id>/raw.json, else output/<id>.json (the
// last two only for plain file names); none when none exists.
std::optional<std::filesystem::path> find_raw_json(const std::string& job_id);

// Parses the text of a raw result file (refused unless it is UTF-8).
api::ApiResult<records::CrawlResult> parse_crawl_result_text(std::string_view text);

}  // namespace qm::output
