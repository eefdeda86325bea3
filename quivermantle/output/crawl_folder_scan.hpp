#pragma once

// The fast reading of crawl results: a raw result for the analyses (the file read whole) and the
// service's record pages for the crawl folder, each walked once with simdjson's on-demand parser, each
// string looked at as it stands in the text (escaped), unescaped only when its text is needed. Any text the
// record reader would not take as it stands (or reads in a way this walk does not follow) ends the walk
// unfinished; the caller then reads the text through the record reader, which decides.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs/atomic_file.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/output/crawl_folder.hpp"

namespace qm::output::scan {

// A file read whole into memory of its own, followed by at least the parser's padding of zero bytes. The
// memory is taken in huge pages where the system gives them (touching a large text page by page is what
// costs here) and goes back to the system with the object.
class RawFile {
 public:
  // The error is the file system's text, as reading the file would give it.
  static api::ApiResult<RawFile> read(const fs::OpenFile& opened);
  RawFile(RawFile&& other) noexcept;
  RawFile& operator=(RawFile&& other) noexcept;
  ~RawFile();

  // The file at `path`; the error is the file system's text, as reading the file would give it.
  static api::ApiResult<RawFile> read(const std::filesystem::path& path);

  std::string_view text() const { return {data_, size_}; }
  std::size_t capacity() const { return reserved_; }  // readable bytes from text().data()

 private:
  RawFile() = default;
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;
};

// Makes room for `bytes` more in `text`; a large room is taken in huge pages where the system gives them,
// for the same reason as RawFile's memory.
void reserve_large(std::string& text, std::size_t bytes);

// A JSON string as it stands between its quotes, its escapes already checked.
struct RawText {
  std::string_view raw;
  bool escaped = false;   // holds a backslash escape
  bool canonical = true;  // its escapes are the ones the program's own writer writes
  std::size_t size = 0;   // bytes once unescaped
  std::string text() const;
};

struct RecordView {
  RawText url;  // "" when the record has none
  std::optional<RawText> status, html, markdown;
};

struct ResultView {
  RawText status;  // "" when the result has none
  std::optional<double> browser_seconds_used;
};

// Walks the whole result, each record in order. False when the walk could not vouch for the text; what
// `on_record` saw is then to be dropped.
bool scan_crawl_result(const RawFile& file, const std::function<void(const RecordView&)>& on_record,
                       ResultView& result);

// What a record page answer says besides its records.
struct PageAnswer {
  bool success = false;
  bool has_result = false;
  std::string status;                 // "" when the result has none
  std::optional<std::string> cursor;  // a JSON value other than a string as its compact text
};

// Reads record page answers one after another, its parser's memory kept from page to page.
class PageReader {
 public:
  PageReader();
  ~PageReader();
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Reads an answer whose text has room for the parser's padding after it (`capacity` bytes readable from
  // body.data()) into `page`, whose texts may refer into `body`; the records' html and markdown only when
  // `page_texts` (page files want them). False when the walk cannot vouch for the body; `page` is then to
  // be dropped.
  bool read(std::string_view body, std::size_t capacity, bool page_texts, PageAnswer& answer, RecordPage& page);

 private:
  struct Parser;
  std::unique_ptr<Parser> parser_;
};

// The first place of `needle` (ASCII, lower case) in `haystack`, ASCII letters compared without case;
// npos when there is none.
std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle);

}  // namespace qm::output::scan
