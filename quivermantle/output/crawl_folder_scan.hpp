#pragma once

// The fast reading of a raw result (raw.json, whole in memory or mapped): walked once with the on-demand
// parser (records/crawl_walk), each record given on as a view of its strings as they stand in the text. Any
// text the record reader would not take as it stands ends the walk unfinished; the caller then reads the text
// through the record reader, which decides.

#include <cstddef>
#include <functional>
#include <string_view>

#include "quivermantle/records/crawl_view.hpp"

namespace qm::output::scan {

// Walks the whole result in `text` (with `capacity` bytes readable from text.data(), room for the parser's
// padding), each record in order. False when the walk could not vouch for the text; what `on_record` saw is
// then to be dropped.
bool scan_crawl_result(std::string_view text, std::size_t capacity,
                       const std::function<void(const records::RecordView&)>& on_record, records::ResultView& result);

}  // namespace qm::output::scan
