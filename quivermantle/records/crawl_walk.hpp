#pragma once

// The fast reading of crawl results with simdjson's on-demand parser, each string looked at as it stands in
// the text (escaped), unescaped only when its text is needed. Any text the record reader would not take as it
// stands (or reads in a way this walk does not follow) ends the walk unfinished: false, and what the walk gave
// is to be dropped; the caller then reads the text through the record reader, which decides. For this
// library's own readers (simdjson is private to it).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <simdjson.h>

#include "platform/json/escape.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/records/crawl_view.hpp"

namespace qm::records::walk {

namespace od = simdjson::ondemand;

// Below the record reader's own nesting limit: whatever is deeper is left to it. (The parser itself does not
// hold the on-demand walk to a depth.)
inline constexpr std::size_t kMaxDepth = 500;

// The document of `text`, whose `capacity` bytes from text.data() are readable, and its top value.
bool open_document(od::parser& parser, std::string_view text, std::size_t capacity, od::document& document,
                   od::value& top);
// Nothing follows the top value.
bool at_end(od::document& document);

bool once(bool& seen);
// A string value; false for any other kind of value.
bool read_string(od::value& value, json::RawText& out);
// Any value at `depth`, looked at whole so that nothing in it goes unchecked.
bool check_any(od::value value, std::size_t depth);
// A value read the exact way: its text handed to the program's own parser (shallow values only).
bool exact_tree(od::value value, json::Tree& tree);

bool read_key(od::field& field, std::string& key);

// Calls `each(key, value)` for every member of an object value, in order, while it holds.
template <class Each>
bool each_member(od::value value, Each&& each) {
  od::object object;
  if (value.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    if (std::move(member).get(field)) return false;
    std::string key;
    if (!read_key(field, key) || !each(key, field.value())) return false;
  }
  return true;
}

// One record of a result: its strings into `view`; its other values read whole into `values` when given,
// else only checked.
bool read_record(od::value value, RecordView& view, RecordValues* values);

// The records array of a result: each record read (its other values too when `with_values`) and given to
// `each(view, values)`.
template <class Each>
bool each_record(od::value value, bool with_values, Each&& each) {
  od::array array;
  if (value.get_array().get(array)) return false;
  for (auto element : array) {
    od::value item;
    RecordView view;
    RecordValues values;
    if (std::move(element).get(item) || !read_record(item, view, with_values ? &values : nullptr)) return false;
    each(view, values);
  }
  return true;
}

}  // namespace qm::records::walk
