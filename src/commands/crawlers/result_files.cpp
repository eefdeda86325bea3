#include "src/commands/crawlers/result_files.hpp"

#include <filesystem>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/file_names.hpp"
#include "quivermantle/output/history_log.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::app::crawlers {

namespace stdfs = std::filesystem;

std::string csv_cell_text(const json::Value& element, const std::string& key) {
  if (!element.is_object()) return "";
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return json::dump(*it);
}

std::vector<std::string> build_csv_row(const json::Value& element, const std::vector<std::string>& header) {
  std::vector<std::string> cells;
  cells.reserve(header.size());
  for (const auto& key : header) cells.push_back(csv_cell_text(element, key));
  return cells;
}

std::string csv_record(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) line.push_back(',');
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      line += field;
      continue;
    }
    line.push_back('"');
    for (char c : field) {
      if (c == '"') line.push_back('"');
      line.push_back(c);
    }
    line.push_back('"');
  }
  line.push_back('\n');
  return line;
}

Expected<std::string, std::string> csv_text(const json::Value& data) {
  if (!data.is_array()) return unexpected(std::string("Expected JSON array for CSV conversion"));
  if (data.empty()) return std::string();
  std::vector<std::string> header;
  std::unordered_set<std::string> taken;
  for (const auto& element : data) {
    if (!element.is_object()) continue;
    for (const auto& [key, value] : element.items()) {
      if (taken.insert(key).second) header.push_back(key);
    }
  }
  std::string text = csv_record(header);
  for (const auto& element : data) text += csv_record(build_csv_row(element, header));
  if (!json::is_valid_utf8(text))
    return unexpected(fmt::format("CSV output is not valid UTF-8: {}", "invalid byte sequence"));
  return text;
}

Expected<std::string, std::string> save_crawler_output(std::string_view crawler_id, const json::Value& data,
                                                       records::OutputFormat format) {
  stdfs::path folder = stdfs::path(output::kOutputRoot) / output::kCrawlerLog.folder() / stdfs::path(crawler_id);
  std::error_code ec;
  stdfs::create_directories(folder, ec);
  if (ec) return unexpected(fmt::format("Failed to create output directory: {}", ec.message()));
  std::string stamp = output::file_time_stamp(output::Clock::Utc);
  const bool csv = format == records::OutputFormat::Csv;
  std::string bytes;
  if (csv) {
    auto text = csv_text(data);
    if (!text) return unexpected(text.error());
    bytes = std::move(*text);
  } else {
    try {
      bytes = json::dump(data, json::Style::Pretty);
    } catch (const std::exception& error) {
      return unexpected(fmt::format("Failed to serialize result: {}", error.what()));
    }
  }
  auto path =
      output::write_numbered_file(folder, fmt::format("{}_{}", crawler_id, stamp), "", csv ? "csv" : "json", bytes);
  if (!path) return unexpected(fmt::format("Failed to write file: {}", path.error()));
  return output::path_text(*path);
}

Expected<void, std::string> append_crawler_log(std::string_view crawler_id, std::string_view query,
                                               std::string_view filepath, std::uint64_t item_count) {
  const stdfs::path log_path(output::kCrawlerLog.path);
  std::lock_guard guard(output::history_log_lock(log_path));
  std::error_code ec;
  stdfs::create_directories(log_path.parent_path(), ec);
  if (ec) return unexpected(fmt::format("Failed to create crawlers directory: {}", ec.message()));
  auto read = output::read_log(log_path);
  if (!read) return unexpected(fmt::format("Failed to read crawler log: {}", read.error()));
  const std::string_view text = *read ? (*read)->text() : std::string_view("[]");
  const json::Value entry{{"crawler_id", crawler_id},
                          {"filepath", json::to_valid_utf8(filepath)},
                          {"item_count", item_count},
                          {"timestamp", output::local_time_text()},
                          {"url", query}};
  auto appended = output::write_appended_log(log_path, text, entry);
  if (!appended) return unexpected(fmt::format("Failed to write crawler log: {}", appended.error()));
  if (*appended) return {};

  if (auto utf8 = fs::check_utf8(text); !utf8) {
    return unexpected(fmt::format("Failed to read crawler log: {}", utf8.error()));
  }
  auto parsed = json::parse(text);
  json::Value list = parsed && parsed->is_array() ? std::move(*parsed) : json::Value::array();
  list.push_back(entry);
  std::string rewritten;
  try {
    rewritten = json::dump(list, json::Style::Pretty);
  } catch (const std::exception& error) {
    return unexpected(fmt::format("Failed to serialize crawler log: {}", error.what()));
  }
  if (auto written = fs::write_file_atomic(log_path, rewritten); !written) {
    return unexpected(fmt::format("Failed to write crawler log: {}", written.error()));
  }
  return {};
}

}  // namespace qm::app::crawlers
