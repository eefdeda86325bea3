#pragma once

// Crawler result files (output/crawlers/<id>/<id>_<UTC stamp>.json or .csv) and the crawler log
// (output/crawlers/crawler_log.json).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/records/inputs.hpp"

namespace qm::app::crawlers {

// Writes the products as pretty JSON or as CSV; the path relative to the working directory.
Expected<std::string, std::string> save_crawler_output(std::string_view crawler_id, const json::Value& data,
                                                       records::OutputFormat format);

// Appends {"crawler_id", "filepath", "item_count", "timestamp", "url"} to the crawler log, through the
// file writer; the task waits without holding a thread. A log that is not a JSON array is replaced by a
// list holding the new entry alone.
asio::awaitable<Expected<void, std::string>> log_crawler_run(std::string crawler_id, std::string query,
                                                             std::string filepath, std::uint64_t item_count);
// The same, waiting for it.
Expected<void, std::string> append_crawler_log(std::string_view crawler_id, std::string_view query,
                                               std::string_view filepath, std::uint64_t item_count);

// CSV of an array: the header is the union of the objects' keys in order of first appearance; a record per
// element; empty text for an empty array. Not an array: nothing.
Expected<std::string, std::string> csv_text(const json::Value& data);
// One cell: "" for a missing key, null or a non-object; a string as is; anything else as compact JSON.
std::string csv_cell_text(const json::Value& element, const std::string& key);
std::vector<std::string> build_csv_row(const json::Value& element, const std::vector<std::string>& header);
// A record: fields quoted only when they hold a comma, a quote, CR or LF; ended by one line feed.
std::string csv_record(const std::vector<std::string>& fields);

}  // namespace qm::app::crawlers
