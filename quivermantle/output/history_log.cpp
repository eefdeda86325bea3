/*
 * Supports the history logs with a lock table keyed by path, the JSON shape of one log entry,
 * entries stamped with local time, and a log's text read as an array. Entries are built through
 * the LogEntry record, so their keys come out in the order it declares.
 */
#include "quivermantle/output/history_log.hpp"

#include <functional>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "platform/base/time_text.hpp"
#include "platform/json/utf8.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

std::mutex& history_log_lock(const stdfs::path& log_path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  // Paths are keyed by their canonical absolute form, so "./output/x" and "output/x" share one
  // mutex; when that fails, the lexically normalised absolute path is the key.
  stdfs::path key = stdfs::weakly_canonical(stdfs::absolute(log_path, ec), ec);
  if (ec) key = stdfs::absolute(log_path, ec).lexically_normal();
  std::lock_guard guard(table_lock);
  auto& slot = locks[key.native()];
  // Entries are never removed, so the returned mutex lives for the rest of the program.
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

}  // namespace

Expected<json::Value, std::string> parse_log(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return unexpected(value.error());
  if (!value->is_array()) {
    // An object, for example, gives "invalid type: map, expected a sequence"; arrays never get
    // here.
    return unexpected(fmt::format("invalid type: {}, expected a sequence", json_type_name(*value)));
  }
  return std::move(*value);
}

json::Value log_entry(std::string_view url, std::string_view filepath) {
  LogEntry entry;
  entry.url = std::string(url);
  // The path may hold bytes that are not UTF-8, so it is converted before it goes into JSON.
  entry.filepath = json::to_valid_utf8(filepath);
  entry.timestamp = time_text::local_time_text();
  return describe(json::Tag<LogEntry>{}).to_value(entry);
}

json::Value log_entry_with_payload(std::string_view url, std::string_view filepath,
                                   const std::optional<json::Value>& payload) {
  json::Value entry = log_entry(url, filepath);
  // A missing payload is written as an explicit null rather than left out.
  entry["payload"] = payload ? *payload : json::Value(nullptr);
  return entry;
}

}  // namespace qm::output
