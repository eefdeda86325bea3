#include "quivermantle/output/history_log.hpp"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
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
  json::Value list = json::Value::array();
  std::error_code ec;
  if (stdfs::symlink_status(log_path, ec).type() != stdfs::file_type::not_found) {
    auto text = fs::read_file(log_path);
    if (!text) return unexpected(AppendError{Failure::Read, text.error()});
    if (!json::is_valid_utf8(*text)) {
      return unexpected(AppendError{Failure::Read, "stream did not contain valid UTF-8"});
    }
    auto parsed = parse_log(*text);
    if (!parsed) return unexpected(AppendError{Failure::NotArray, parsed.error()});
    list = std::move(*parsed);
  }
  entry.timestamp = local_time_text();
  list.push_back(describe(json::Tag<LogEntry>{}).to_value(entry));
  if (auto written = fs::write_file_atomic(log_path, json::dump(list, json::Style::Pretty)); !written) {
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

void append_output_log(std::string_view kind, std::string_view url, std::string_view filepath) {
  const std::string path = fmt::format("{}/{}/{}_log.json", kOutputRoot, kind, kind);
  append_log_entry(HistoryLog{kind, path}, url, filepath);
}

api::ApiResult<void> append_pdf_log(std::string_view source, std::string_view filepath,
                                    const std::optional<json::Value>& payload) {
  return append_log_entry_with_payload(kPdfLog, source, filepath, payload);
}

api::ApiResult<void> append_screenshot_log(std::string_view url, std::string_view filepath,
                                           const std::optional<json::Value>& payload) {
  return append_log_entry_with_payload(kScreenshotLog, url, filepath, payload);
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

json::OrderedValue history_entry_to_json(const HistoryEntry& entry) {
  return describe(json::Tag<HistoryEntry>{}).to_ordered(entry);
}

std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind) {
  std::string text;
  {
    std::lock_guard guard(history_log_lock(log_path));
    auto read = fs::read_file(log_path);
    if (!read) return {};
    text = std::move(*read);
  }
  if (!json::is_valid_utf8(text)) return {};
  auto list = parse_log(text);
  if (!list) {
    std::string line = fmt::format("Warning: Failed to parse {} history at {}: {}\n", kind, log_path, list.error());
    std::fputs(line.c_str(), stderr);
    return {};
  }
  std::vector<HistoryEntry> entries;
  entries.reserve(list->size());
  for (const auto& element : *list) entries.push_back(history_entry_from_value(element, kind));
  return entries;
}

std::vector<HistoryEntry> read_history(const HistoryLog& log) { return read_history(std::string(log.path), log.kind); }

}  // namespace qm::output
