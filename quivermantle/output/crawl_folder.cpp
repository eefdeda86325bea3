/*
 * Writes one crawl into a newly made folder under output/crawls and finds raw results again for
 * reading. create makes the folder and opens raw.json with the opening of its JSON, up to the
 * records list; each add appends a page's records to it and, when formats were asked for, writes
 * per-page files under pages and appends to combined.md and combined.json. finish closes the list,
 * commits the combined documents, syncs once and commits raw.json last, while discard removes what
 * was made. A page failure is kept in pages_error_; it stops further page output, not the raw.json
 * appends, and it fails finish.
 */
#include "quivermantle/output/crawl_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <type_traits>
#include <utility>

#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::output {

namespace {

namespace stdfs = std::filesystem;

// Makes the folder together with any missing parents; a folder that already exists is not an
// error.
api::ApiResult<void> make_folder(const stdfs::path& path) {
  std::error_code ec;
  stdfs::create_directories(path, ec);
  if (ec) return unexpected(api::ApiError::io(fs::error_text(ec.value())));
  return {};
}

// A folder made new inside the crawl's own folder: never one that is there already.
api::ApiResult<void> make_new_subfolder(const stdfs::path& path) {
  // The mode 0777 is narrowed by the process umask.
  if (::mkdir(path.c_str(), 0777) != 0) return unexpected(api::ApiError::io(fs::error_text(errno)));
  return {};
}

// Turns a platform result that carries error text into the API's io error, keeping the value, or
// nothing for void.
template <class T>
api::ApiResult<T> io_result(Expected<T, std::string> result) {
  if (!result) return unexpected(api::ApiError::io(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

bool path_exists(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(path, ec);
}

// Absent formats choose nothing; a name counts only when it matches exactly.
bool chosen(const std::optional<std::vector<std::string>>& formats, std::string_view name) {
  return formats && std::ranges::any_of(*formats, [name](const std::string& format) { return format == name; });
}

// raw.json of a result without records, split where its records go: the text up to and including the
// list's "[", and the text after its "]".
constexpr std::string_view kEmptyRecords = "\"records\": []";

// Serializes the result without its records, so the frame carries the status, total, cursor,
// browser seconds and further keys, then splits it at the empty list.
std::pair<std::string, std::string> raw_json_frame(const records::CrawlResult& result) {
  records::CrawlResult head;
  head.status = result.status;
  head.total = result.total;
  head.cursor = result.cursor;
  head.browser_seconds_used = result.browser_seconds_used;
  head.further = result.further;
  const std::string text = records::serialize_crawl_result_pretty(head);
  // A string value never holds a raw line break, so the first "\n  " + kEmptyRecords is the list itself.
  const std::size_t at = text.find("\n  " + std::string(kEmptyRecords)) + 3;
  // kEmptyRecords is 13 characters ending in "[]": with at on its opening quote, at + 12 stops
  // just past "[" and at + 13 starts just past "]".
  return {text.substr(0, at + kEmptyRecords.size() - 1), text.substr(at + kEmptyRecords.size())};
}

// Copies `length` bytes from offset `from` of one open file to the end of another.
Expected<void, std::string> copy_range(int source, std::size_t from, std::size_t length, int target) {
  // copy_file_range advances offset itself; the target's offset pointer is null, so its own file
  // position is used and moved.
  auto offset = static_cast<off_t>(from);
  while (length > 0) {
    const ssize_t n = ::copy_file_range(source, &offset, target, nullptr, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(fs::error_text(errno));
    // A zero return before length bytes are copied means the source ended early; it is reported as
    // EIO instead of looping forever.
    if (n == 0) return unexpected(fs::error_text(EIO));
    length -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

const std::string& PageNames::stem_for(const std::string& url) {
  // The room leaves space for a five-byte extension such as ".html" or ".json"; ".md" is shorter.
  static constexpr std::size_t kRoom = kMaxNameBytes - std::string_view(".html").size();
  std::string slug = slugify(url);
  // A slug seen before gets its earlier stem again, so the records of one page share that page's
  // files.
  if (auto known = by_slug_.find(slug); known != by_slug_.end()) return known->second;
  std::string stem(cut_at_char_boundary(slug, kRoom));
  // A stem already taken, by another slug cut to the same bytes, gets "_2", then "_3" and so on,
  // with the slug cut shorter so that stem and suffix still fit in the room.
  for (int n = 2; taken_.contains(stem); ++n) {
    const std::string suffix = "_" + std::to_string(n);
    stem = std::string(cut_at_char_boundary(slug, kRoom - suffix.size())) + suffix;
  }
  taken_.insert(stem);
  return by_slug_.emplace(std::move(slug), std::move(stem)).first->second;
}

// Refuses the empty name, "." and "..", and any name holding "/", "\", ":" or a NUL, so that the
// id names exactly one entry inside its parent folder.
bool is_plain_file_name(std::string_view id) {
  // A NUL ends the name for the system: "..\0x" would name the parent folder.
  return !id.empty() && id != "." && id != ".." &&
         id.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

api::ApiResult<CrawlFolderWriter> CrawlFolderWriter::create(const std::string& url,
                                                            const std::optional<std::string>& label,
                                                            const std::optional<std::vector<std::string>>& formats,
                                                            std::string status) {
  // The prefix is the URL's slug, followed by an underscore and the label's slug when there is a
  // label.
  std::string prefix = slugify(url);
  if (label) prefix += "_" + slugify(*label);
  const std::string stamp = "_" + time_text::file_time_stamp(time_text::Clock::Local);
  // output/crawls is followed wherever the user has put it; the crawl's own folder is always made new,
  // under the next free name of "<prefix>_<stamp>", "<prefix>_<stamp>_2", ...
  const stdfs::path crawls = stdfs::path(kOutputRoot) / "crawls";
  if (auto made = make_folder(crawls); !made) return unexpected(std::move(made).error());
  // n counts the attempts: the first name uses the stamp alone, and later ones add "_" and n to
  // it.
  auto folder = fs::make_new_folder(
      crawls, [&](unsigned n) { return fit_file_name(prefix, n > 1 ? stamp + "_" + std::to_string(n) : stamp); });
  if (!folder) return unexpected(api::ApiError::io(std::move(folder).error()));
  CrawlFolderWriter writer;
  writer.folder_ = std::move(*folder);

  // An empty format list counts as none: no pages folder is made.
  writer.with_formats_ = formats && !formats->empty();
  writer.html_ = chosen(formats, "html");
  writer.markdown_ = chosen(formats, "markdown");
  writer.json_ = chosen(formats, "json");
  writer.status_ = std::move(status);
  // When raw.json cannot be opened, the new folder is removed again, so a failed create leaves
  // nothing behind.
  if (auto opened = writer.open_raw(); !opened) {
    writer.discard();
    return unexpected(std::move(opened).error());
  }
  return writer;
}

api::ApiResult<void> CrawlFolderWriter::open_raw() {
  auto raw = io_result(fs::AtomicFileWriter::create(folder_ / "raw.json"));
  if (!raw) return unexpected(std::move(raw).error());
  records::CrawlResult head;
  head.status = status_;
  // Only the opening, up to the list's "[", is written now; the closing waits for finish, whose
  // result may carry another status.
  const std::string opening = raw_json_frame(head).first;
  if (auto written = io_result(raw->append(opening)); !written) return written;
  // Marks where the records begin, so that finish can copy them behind a different opening.
  raw_records_offset_ = opening.size();
  raw_.emplace(std::move(*raw));
  return {};
}

api::ApiResult<void> CrawlFolderWriter::add(const records::RecordPage& page) {
  // An empty page writes nothing, so count_ counts only the records that were written.
  if (page.records.empty()) return {};
  text_.clear();
  for (const auto& record : page.records) {
    // The first record follows "[" on a new line, and later ones follow a comma, each indented
    // four spaces, which matches the pretty layout.
    text_ += count_++ == 0 ? "\n    " : ",\n    ";
    text_ += page.text_of(record);
  }
  if (auto written = io_result(raw_->append(text_)); !written) return written;
  raw_->start_writeback();

  // Page output is skipped when no formats were asked for, or when an earlier page step failed.
  if (!with_formats_ || pages_error_) return {};
  if (!pages_made_) {
    // The pages folder is made on the first page of records only, and it must not exist already.
    if (auto made = make_new_subfolder(folder_ / "pages"); !made) {
      pages_error_ = std::move(made).error();
      return {};
    }
    pages_made_ = true;
  }
  for (const auto& record : page.records) {
    if (auto written = write_pages(record); !written) {
      pages_error_ = std::move(written).error();
      // After a page failure the combined writers are dropped, and their temporary files with
      // them, so no part-written combined document is committed.
      drop_combined();
      break;
    }
  }
  return {};
}

api::ApiResult<void> CrawlFolderWriter::write_pages(const records::RecordPage::Record& record) {
  // When the formats name none of html, markdown and json, nothing is written here, though the
  // pages folder is still made.
  if (!html_ && !markdown_ && !json_) return {};
  const stdfs::path pages = folder_ / "pages";
  const std::string& stem = names_.stem_for(record.url);
  auto page = [&](const std::string& extension, std::string_view bytes) -> api::ApiResult<void> {
    stdfs::path path = pages / (stem + extension);
    // Records of one page name share its file: the first makes it new, the later ones rewrite it.
    const bool first = written_pages_.insert(path.native()).second;
    // Listed before it is written: a write that fails part way (a full disk) may leave the file behind.
    if (first) page_files_.push_back(path);
    return io_result(fs::write_file_unsynced(path, bytes, first ? fs::Taken::Refused : fs::Taken::Own));
  };
  auto combined = [&](std::optional<fs::AtomicFileWriter>& file, const char* name,
                      std::string_view bytes) -> api::ApiResult<void> {
    if (!file) {
      auto created = io_result(fs::AtomicFileWriter::create(folder_ / name));
      if (!created) return unexpected(std::move(created).error());
      file.emplace(std::move(*created));
    }
    return io_result(file->append(bytes));
  };
  if (html_ && record.html) {
    if (auto w = page(".html", *record.html); !w) return w;
  }
  if (markdown_ && record.markdown) {
    if (auto w = page(".md", *record.markdown); !w) return w;
    // Each markdown record adds a section to combined.md, headed by its URL and ended by a rule.
    std::string section = "# " + record.url + "\n\n";
    section += *record.markdown;
    section += "\n\n---\n\n";
    if (auto w = combined(combined_md_, "combined.md", section); !w) return w;
  }
  if (json_ && record.json) {
    if (auto w = page(".json", json::dump(*record.json, json::Style::Pretty)); !w) return w;
    const std::string element = json::dump_nested(json::Value{{"data", *record.json}, {"url", record.url}}, 1);
    // The first element opens the array and later ones are joined by commas; finish adds the
    // closing "]".
    if (auto w = combined(combined_json_, "combined.json", (combined_json_ ? ",\n  " : "[\n  ") + element); !w)
      return w;
  }
  return {};
}

void CrawlFolderWriter::drop_combined() {
  combined_md_.reset();
  combined_json_.reset();
}

void CrawlFolderWriter::discard() {
  // The temporary files go with their writers.
  raw_.reset();
  drop_combined();
  std::error_code ec;
  for (const auto& path : page_files_) stdfs::remove(path, ec);
  page_files_.clear();
  // Only when empty: a folder of the same name may hold another crawl's files.
  if (pages_made_) stdfs::remove(folder_ / "pages", ec);
  pages_made_ = false;
  // Removing a folder succeeds only when it is empty; errors are ignored, so discard itself never
  // fails.
  stdfs::remove(folder_, ec);
  count_ = 0;
}

api::ApiResult<std::string> CrawlFolderWriter::finish(const records::CrawlResult& result) {
  auto [opening, closing] = raw_json_frame(result);
  // The records are copied into a new temporary raw.json, after an opening that carries the final
  // status.
  if (result.status != status_) {
    // The opening already written names another status: the records move behind the right one.
    auto raw = io_result(fs::AtomicFileWriter::create(folder_ / "raw.json"));
    if (!raw) return unexpected(std::move(raw).error());
    if (auto w = io_result(raw->append(opening)); !w) return unexpected(std::move(w).error());
    // The end of the current temporary file is where the records written so far end; the copy
    // spans from raw_records_offset_ up to it.
    const off_t end = ::lseek(raw_->fd(), 0, SEEK_END);
    if (end < 0) return unexpected(api::ApiError::io(fs::error_text(errno)));
    if (auto copied = io_result(copy_range(raw_->fd(), raw_records_offset_,
                                           static_cast<std::size_t>(end) - raw_records_offset_, raw->fd()));
        !copied)
      return unexpected(std::move(copied).error());
    // The new writer replaces the old one, whose temporary file goes with it.
    raw_.emplace(std::move(*raw));
    status_ = result.status;
  }
  // With no records the list is closed at once, giving "[]"; otherwise it closes on its own line,
  // indented two spaces.
  if (auto w = io_result(raw_->append((count_ == 0 ? "]" : "\n  ]") + closing)); !w)
    return unexpected(std::move(w).error());

  // The page files and combined documents first, then one durable point, then raw.json.
  if (!pages_error_ && combined_json_) {
    // combined.json is closed only when it was opened and no page step has failed.
    if (auto w = io_result(combined_json_->append("\n]")); !w) pages_error_ = std::move(w).error();
  }
  // Each combined document is committed only while no error has been met, so the first failure
  // stops the rest.
  for (auto* file : {&combined_md_, &combined_json_}) {
    if (pages_error_ || !*file) continue;
    if (auto w = io_result((*file)->commit()); !w) pages_error_ = std::move(w).error();
  }
  drop_combined();
  // A single sync of the folder's file system follows the page files and combined documents, ahead
  // of committing raw.json.
  if (!page_files_.empty()) {
    if (auto synced = io_result(fs::sync_file_system(folder_)); !synced && !pages_error_)
      pages_error_ = std::move(synced).error();
  }
  // On any page failure, raw.json is left uncommitted and finish returns that error.
  if (pages_error_) return unexpected(*pages_error_);
  const stdfs::path raw = folder_ / "raw.json";
  if (auto committed = io_result(raw_->commit()); !committed) return unexpected(std::move(committed).error());
  raw_.reset();
  return path_text(raw);
}

std::optional<stdfs::path> crawl_folder_of(const records::Job& job) {
  auto dir = job.further.find("output_dir");
  // A missing or non-text "output_dir" names no folder, and a name that is not a plain file name
  // is refused, so the path stays one level inside crawls.
  if (dir == job.further.end() || !dir->second.is_string()) return std::nullopt;
  const auto& name = dir->second.get_ref<const std::string&>();
  if (!is_plain_file_name(name)) return std::nullopt;
  return stdfs::path(kOutputRoot) / "crawls" / name;
}

std::optional<stdfs::path> find_raw_json(const std::string& job_id) {
  // The folder named by the store is tried first; a store error, an unknown id or a missing
  // raw.json falls through to paths made from the id itself.
  if (auto job = jobs::get_job(job_id); job && *job) {
    if (auto folder = crawl_folder_of(**job)) {
      stdfs::path path = *folder / "raw.json";
      if (path_exists(path)) return path;
    }
  }
  // The id becomes part of a path only when it is a plain file name.
  if (!is_plain_file_name(job_id)) return std::nullopt;
  stdfs::path in_folder = stdfs::path(kOutputRoot) / job_id / "raw.json";
  if (path_exists(in_folder)) return in_folder;
  // After the id's own folder, a single file named by the id with ".json" is tried.
  stdfs::path single = stdfs::path(kOutputRoot) / (job_id + ".json");
  if (path_exists(single)) return single;
  return std::nullopt;
}

api::ApiResult<records::CrawlResult> parse_crawl_result_text(std::string_view text) {
  // Text that is not valid UTF-8 gives an io error, while a failed JSON parse gives a json error.
  if (auto utf8 = fs::check_utf8(text); !utf8) return unexpected(api::ApiError::io(std::move(utf8).error()));
  auto result = records::parse_crawl_result(text);
  if (!result) return unexpected(api::ApiError::json_error(result.error()));
  return std::move(*result);
}

}  // namespace qm::output
