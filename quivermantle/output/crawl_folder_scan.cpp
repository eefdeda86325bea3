/*
 * Reads a raw result in one pass of the on-demand parser, checking each top-level member against
 * the keys it knows. Records go to the caller's callback as they are met, and status and browser
 * seconds are stored into the result view. A member seen twice, a value of the wrong type, or text
 * after the object makes the walk report false.
 */
#include "quivermantle/output/crawl_folder_scan.hpp"

#include <cstdint>

#include "platform/fs/loaded_file.hpp"
#include "quivermantle/records/crawl_walk.hpp"

namespace qm::output::scan {

namespace walk = records::walk;
namespace od = walk::od;

// The parser reads past the text's end up to its padding, so a loaded file's padding must cover
// that much.
static_assert(fs::LoadedFile::kPadding >= simdjson::SIMDJSON_PADDING, "a loaded file has room for the parser");

bool scan_crawl_result(std::string_view text, std::size_t capacity,
                       const std::function<void(const records::RecordView&)>& on_record, records::ResultView& result) {
  od::parser parser;
  if (parser.allocate(text.size(), walk::kMaxDepth)) return false;
  od::document document;
  od::value top;
  if (!walk::open_document(parser, text, capacity, document, top)) return false;

  bool status = false;
  bool records = false;
  bool total = false;
  bool cursor = false;
  bool seconds = false;
  const bool read = walk::each_member(top, [&](const std::string& key, od::value value) {
    if (key == "status") return walk::once(status) && walk::read_string(value, result.status);
    if (key == "records") {
      return walk::once(records) &&
             walk::each_record(value, false, [&](const records::RecordView& record, const records::RecordValues&) {
               on_record(record);
             });
    }
    if (key == "total") {
      bool null = false;
      std::uint64_t number = 0;
      // A total must be null or an unsigned integer; its value is checked but not kept.
      return walk::once(total) && !value.is_null().get(null) && (null || !value.get_uint64().get(number));
    }
    if (key == "cursor") return walk::once(cursor) && walk::check_any(value, 2);
    if (key == "browserSecondsUsed") {
      bool null = false;
      double number = 0;
      if (!walk::once(seconds) || value.is_null().get(null) || (!null && value.get_double().get(number))) return false;
      if (!null) result.browser_seconds_used = number;
      return true;
    }
    return walk::check_any(value, 2);
  });
  // Nothing may follow the object.
  return read && walk::at_end(document);
}

}  // namespace qm::output::scan
