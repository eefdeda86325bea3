/*
 * Turns a crawler's product array into a result file and records each run in the crawler log.
 * save_crawler_output makes the crawler's folder under the output root, stamps a UTC file name and
 * writes either pretty JSON or CSV. The CSV comes from csv_text, which gathers the header from
 * every object and then makes one record per element through build_csv_row, csv_cell_text and
 * csv_record. crawler_log_entry builds the log entry, which is appended either awaitably
 * (log_crawler_run) or blocking (append_crawler_log). Both map the writer's failure step to an
 * error text through crawler_log_result.
 */
#include "src/commands/crawlers/result_files.hpp"

#include <filesystem>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "platform/base/time_text.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/output/history_writer.hpp"
#include "quivermantle/output/result_files.hpp"

namespace qm::app::crawlers {

namespace stdfs = std::filesystem;

std::string csv_cell_text(const json::Value& element, const std::string& key) {
  if (!element.is_object()) return "";
  auto it = element.find(key);
  if (it == element.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  // Numbers, booleans, arrays and objects fall through to here, so a nested object lands in one
  // cell as its JSON text.
  return json::dump(*it);
}

std::vector<std::string> build_csv_row(const json::Value& element, const std::vector<std::string>& header) {
  std::vector<std::string> cells;
  cells.reserve(header.size());
  // Cells follow the header's order, not the element's own key order, so every row has one cell
  // per column; a non-object element yields a row of empty cells.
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
      // An inner quote is doubled inside the surrounding quotes: the field a"b becomes "a""b".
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
  // An empty array gives no header line at all, while an array of only non-objects gives an empty
  // header line followed by one empty line per element.
  if (data.empty()) return std::string();
  std::vector<std::string> header;
  std::unordered_set<std::string> taken;
  for (const auto& element : data) {
    if (!element.is_object()) continue;
    for (const auto& [key, value] : element.items()) {
      // insert reports whether the key was new, so a key seen again in a later object adds no
      // column: [{"a":1},{"a":2,"c":3}] gives the header a,c.
      if (taken.insert(key).second) header.push_back(key);
    }
  }
  std::string text = csv_record(header);
  for (const auto& element : data) text += csv_record(build_csv_row(element, header));
  // The check runs on the whole assembled text, so one invalid byte in any cell rejects the entire
  // file.
  if (!json::is_valid_utf8(text))
    return unexpected(fmt::format("CSV output is not valid UTF-8: {}", "invalid byte sequence"));
  return text;
}

Expected<std::string, std::string> save_crawler_output(std::string_view crawler_id, const json::Value& data,
                                                       records::OutputFormat format) {
  stdfs::path folder = stdfs::path(output::kOutputRoot) / output::kCrawlerLog.folder() / stdfs::path(crawler_id);
  std::error_code ec;
  // An already existing folder is not an error; failure is reported only through ec, which is why
  // ec is checked rather than the return value.
  stdfs::create_directories(folder, ec);
  if (ec) return unexpected(fmt::format("Failed to create output directory: {}", ec.message()));
  std::string stamp = time_text::file_time_stamp(time_text::Clock::Utc);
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
  // The extension follows the same csv flag that chose the serializer, so content and extension
  // always agree.
  auto path =
      output::write_numbered_file(folder, fmt::format("{}_{}", crawler_id, stamp), "", csv ? "csv" : "json", bytes);
  if (!path) return unexpected(fmt::format("Failed to write file: {}", path.error()));
  return output::path_text(*path);
}

namespace {

json::Value crawler_log_entry(std::string_view crawler_id, std::string_view query, std::string_view filepath,
                              std::uint64_t item_count) {
  // The path goes through to_valid_utf8 so the entry stays valid JSON text for any path bytes; the
  // entry's timestamp is local time, while the file name's stamp is UTC.
  return json::Value{{"crawler_id", crawler_id},
                     {"filepath", json::to_valid_utf8(filepath)},
                     {"item_count", item_count},
                     {"timestamp", time_text::local_time_text()},
                     {"url", query}};
}

Expected<void, std::string> crawler_log_result(const output::AppendResult& appended) {
  if (appended) return {};
  using Step = output::AppendFailure::Step;
  const output::AppendFailure& failure = appended.error();
  // Read and NotArray share one message; Write breaks out to the final return, which also covers
  // any step value not listed here.
  switch (failure.step) {
    case Step::Folder:
      return unexpected(fmt::format("Failed to create crawlers directory: {}", failure.text));
    case Step::Read:
    case Step::NotArray:
      return unexpected(fmt::format("Failed to read crawler log: {}", failure.text));
    case Step::Write:
      break;
  }
  return unexpected(fmt::format("Failed to write crawler log: {}", failure.text));
}

}  // namespace

// The parameters are owned strings because the coroutine suspends at co_await, and views into the
// caller's buffers could outlive them.
asio::awaitable<Expected<void, std::string>> log_crawler_run(std::string crawler_id, std::string query,
                                                             std::string filepath, std::uint64_t item_count) {
  auto appending = output::append_to_log(
      output::kCrawlerLog, crawler_log_entry(crawler_id, query, filepath, item_count), output::NotArray::Replace);
  const output::AppendResult appended = co_await std::move(appending);
  co_return crawler_log_result(appended);
}

Expected<void, std::string> append_crawler_log(std::string_view crawler_id, std::string_view query,
                                               std::string_view filepath, std::uint64_t item_count) {
  // Same entry and replacement policy as log_crawler_run, but the append is waited for on the
  // calling thread and its result mapped directly.
  return crawler_log_result(output::append_to_log_waiting(
      output::kCrawlerLog, crawler_log_entry(crawler_id, query, filepath, item_count), output::NotArray::Replace));
}

}  // namespace qm::app::crawlers
