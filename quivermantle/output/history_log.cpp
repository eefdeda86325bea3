#include "quivermantle/output/history_log.hpp"

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/pretty_scan.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

std::mutex& history_log_lock(const stdfs::path& log_path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  stdfs::path key = stdfs::weakly_canonical(stdfs::absolute(log_path, ec), ec);
  if (ec) key = stdfs::absolute(log_path, ec).lexically_normal();
  std::lock_guard guard(table_lock);
  auto& slot = locks[key.native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

Expected<std::optional<fs::LoadedFile>, std::string> read_log(const stdfs::path& log_path) {
  std::error_code ec;
  if (stdfs::symlink_status(log_path, ec).type() == stdfs::file_type::not_found) return std::optional<fs::LoadedFile>();
  auto file = fs::LoadedFile::read(log_path);
  if (!file) return unexpected(std::move(file).error());
  return std::optional<fs::LoadedFile>(std::move(*file));
}

Expected<bool, std::string> write_appended_log(const stdfs::path& log_path, std::string_view text,
                                               const json::Value& element) {
  auto append = json::pretty_append(text, element);
  if (!append) return false;
  auto writer = fs::AtomicFileWriter::create(log_path);
  if (!writer) return unexpected(std::move(writer).error());
  for (std::string_view part : {text.substr(0, append->keep), std::string_view(append->tail)}) {
    if (auto written = writer->append(part); !written) return unexpected(std::move(written).error());
  }
  if (auto committed = writer->commit(); !committed) return unexpected(std::move(committed).error());
  return true;
}

const json::Record<LogEntry>& describe(json::Tag<LogEntry>) {
  static const json::Record<LogEntry> r = json::Record<LogEntry>("LogEntry")
                                              .required("filepath", &LogEntry::filepath)
                                              .optional("payload", &LogEntry::payload)
                                              .required("timestamp", &LogEntry::timestamp)
                                              .required("url", &LogEntry::url);
  return r;
}

const json::Record<HistoryEntry>& describe(json::Tag<HistoryEntry>) {
  static const json::Record<HistoryEntry> r = json::Record<HistoryEntry>("HistoryEntry")
                                                  .required("entry_type", &HistoryEntry::entry_type)
                                                  .required("url", &HistoryEntry::url)
                                                  .nullable("filepath", &HistoryEntry::filepath)
                                                  .required("timestamp", &HistoryEntry::timestamp);
  return r;
}

namespace {

const char* json_type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::object:
      return "map";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::boolean:
      return "boolean";
    case json::Value::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// A log's text read as a JSON array; the error is the reader's text.
Expected<json::Value, std::string> parse_log(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return unexpected(value.error());
  if (!value->is_array()) {
    return unexpected(fmt::format("invalid type: {}, expected a sequence", json_type_name(*value)));
  }
  return std::move(*value);
}

enum class Failure { Folder, Read, NotArray, Write };
struct AppendError {
  Failure failure;
  std::string text;
};

// One append: under the log's lock, read the array (a missing file is an empty one), add the entry at the
// end and rewrite the file whole. An unreadable log or one that is not an array is left untouched.
Expected<void, AppendError> append_entry(const HistoryLog& log, LogEntry entry) {
  const stdfs::path log_path(log.path);
  std::lock_guard guard(history_log_lock(log_path));
  if (auto folder = ensure_output_folder(log.folder()); !folder) {
    return unexpected(AppendError{Failure::Folder, folder.error()});
  }
  auto read = read_log(log_path);
  if (!read) return unexpected(AppendError{Failure::Read, read.error()});
  const std::string_view text = *read ? (*read)->text() : std::string_view("[]");
  entry.timestamp = local_time_text();
  const json::Value element = describe(json::Tag<LogEntry>{}).to_value(entry);
  auto appended = write_appended_log(log_path, text, element);
  if (!appended) return unexpected(AppendError{Failure::Write, appended.error()});
  if (*appended) return {};

  if (auto utf8 = fs::check_utf8(text); !utf8) return unexpected(AppendError{Failure::Read, std::move(utf8).error()});
  auto list = parse_log(text);
  if (!list) return unexpected(AppendError{Failure::NotArray, list.error()});
  list->push_back(element);
  if (auto written = fs::write_file_atomic(log_path, json::dump(*list, json::Style::Pretty)); !written) {
    return unexpected(AppendError{Failure::Write, written.error()});
  }
  return {};
}

LogEntry entry_of(std::string_view url, std::string_view filepath) {
  LogEntry entry;
  entry.url = std::string(url);
  entry.filepath = json::to_valid_utf8(filepath);
  return entry;
}

}  // namespace

void append_log_entry(const HistoryLog& log, std::string_view url, std::string_view filepath) {
  (void)append_entry(log, entry_of(url, filepath));
}

api::ApiResult<void> append_log_entry_with_payload(const HistoryLog& log, std::string_view url,
                                                   std::string_view filepath,
                                                   const std::optional<json::Value>& payload) {
  LogEntry entry = entry_of(url, filepath);
  entry.payload = payload ? *payload : json::Value(nullptr);
  auto appended = append_entry(log, std::move(entry));
  if (appended) return {};
  const AppendError& error = appended.error();
  if (error.failure == Failure::NotArray) return unexpected(api::ApiError::json_error(error.text));
  return unexpected(api::ApiError::io(error.text));
}

HistoryEntry history_entry_from_value(const json::Value& element, std::string_view kind) {
  HistoryEntry entry;
  entry.entry_type = std::string(kind);
  auto text_of = [&](const char* key) -> const std::string* {
    if (!element.is_object()) return nullptr;
    auto it = element.find(key);
    if (it == element.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
  };
  if (const auto* url = text_of("url")) entry.url = *url;
  if (const auto* filepath = text_of("filepath")) entry.filepath = *filepath;
  if (const auto* timestamp = text_of("timestamp")) entry.timestamp = *timestamp;
  return entry;
}

namespace {

// What a history entry shows of one log element: its three texts as JSON writes them between their quotes;
// none where the element has no such string.
struct EntryTexts {
  std::optional<std::string_view> url, filepath, timestamp;
};
using EachEntry = std::function<void(const EntryTexts&)>;

// The elements of a log in the appenders' own form, walked as they stand; false (after any number of calls)
// for a text in any other form.
bool each_pretty_entry(std::string_view text, const EachEntry& each) {
  json::PrettyScan scan;
  scan.on_element = [&each](const json::PrettyElement& element) {
    EntryTexts texts;
    for (const auto& member : element.members) {
      if (member.value.kind != json::PrettyValue::Kind::String) continue;
      if (member.key == "url") {
        texts.url = member.value.text;
      } else if (member.key == "filepath") {
        texts.filepath = member.value.text;
      } else if (member.key == "timestamp") {
        texts.timestamp = member.value.text;
      }
    }
    each(texts);
    return true;
  };
  return json::scan_pretty_array(text, scan);
}

// The elements of a log in any other form, read whole by the JSON reader (the warning when it is not an
// array).
void each_read_entry(std::string_view text, const std::string& log_path, std::string_view kind, const EachEntry& each) {
  if (!json::is_valid_utf8(text)) return;
  auto list = parse_log(text);
  if (!list) {
    std::string line = fmt::format("Warning: Failed to parse {} history at {}: {}\n", kind, log_path, list.error());
    std::fputs(line.c_str(), stderr);
    return;
  }
  auto quoted = [](const std::string& value) { return json::dump(json::Value(value)); };
  for (const auto& element : *list) {
    const HistoryEntry entry = history_entry_from_value(element, kind);
    const std::string url = quoted(entry.url);
    const std::string timestamp = quoted(entry.timestamp);
    const std::string filepath = entry.filepath ? quoted(*entry.filepath) : std::string();
    auto inside = [](const std::string& quoted_text) {
      return std::string_view(quoted_text).substr(1, quoted_text.size() - 2);
    };
    EntryTexts texts{inside(url), std::nullopt, inside(timestamp)};
    if (entry.filepath) texts.filepath = inside(filepath);
    each(texts);
  }
}

std::optional<fs::LoadedFile> read_locked(const std::string& log_path) {
  std::lock_guard guard(history_log_lock(log_path));
  auto read = fs::LoadedFile::read(stdfs::path(log_path));
  if (!read) return std::nullopt;
  return std::move(*read);
}

// The log's text (none: no entries), its elements given to `each`; `start` is called with the log's size
// before the first, and again when the walk must begin anew.
void each_entry(const std::optional<fs::LoadedFile>& file, const std::string& log_path, std::string_view kind,
                const std::function<void(std::size_t)>& start, const EachEntry& each) {
  if (!file) return;
  const std::string_view text = file->text();
  start(text.size());
  if (each_pretty_entry(text, each)) return;
  start(text.size());
  each_read_entry(text, log_path, kind, each);
}

void read_entries(const std::string& log_path, std::string_view kind, const std::function<void(std::size_t)>& start,
                  const EachEntry& each) {
  each_entry(read_locked(log_path), log_path, kind, start, each);
}

std::string history_json(const std::optional<fs::LoadedFile>& file, const std::string& log_path,
                         std::string_view kind) {
  // Each entry in the record's own key order: "entry_type", "url", "filepath" (null when none), "timestamp".
  const std::string first = R"({"entry_type":)" + json::dump(json::Value(std::string(kind))) + R"(,"url":")";
  const std::string next = "," + first;
  std::string out = "[";
  each_entry(
      file, log_path, kind,
      [&](std::size_t log_size) {
        // The answer is about the log's size; room that is not written costs nothing.
        out.resize(1);
        fs::reserve_large(out, 2 * log_size + 4096);
      },
      [&](const EntryTexts& texts) {
        out += out.size() > 1 ? next : first;
        out += texts.url.value_or("");
        if (texts.filepath) {
          out += R"(","filepath":")";
          out += *texts.filepath;
          out += R"(","timestamp":")";
        } else {
          out += R"(","filepath":null,"timestamp":")";
        }
        out += texts.timestamp.value_or("");
        out += R"("})";
      });
  out += ']';
  return out;
}

}  // namespace

std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind) {
  std::vector<HistoryEntry> entries;
  read_entries(
      log_path, kind, [&](std::size_t) { entries.clear(); },
      [&](const EntryTexts& texts) {
        HistoryEntry& entry = entries.emplace_back();
        entry.entry_type = std::string(kind);
        if (texts.url) entry.url = json::unescape(*texts.url);
        if (texts.filepath) entry.filepath = json::unescape(*texts.filepath);
        if (texts.timestamp) entry.timestamp = json::unescape(*texts.timestamp);
      });
  return entries;
}

LogText read_log_text(const HistoryLog& log) {
  LogText text{std::string(log.path), std::string(log.kind), std::nullopt};
  text.file = read_locked(text.path);
  return text;
}

std::string history_json_of(const LogText& log) { return history_json(log.file, log.path, log.kind); }

std::vector<HistoryEntry> read_history(const HistoryLog& log) { return read_history(std::string(log.path), log.kind); }

}  // namespace qm::output
