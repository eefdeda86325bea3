#pragma once

// The compact text of a list of records that stands in the writer's pretty form, taken from the text as it
// stands (pretty_scan.hpp) with the record's declaration deciding which texts read and write back alike.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/pretty_scan.hpp"
#include "platform/json/record.hpp"

namespace qm::json {

// Appends to `compact` the compact text of the list of records that `text` holds, when reading `text` as
// that list and writing it again gives the same text: every element an object whose keys are the declared
// ones in their order, each with a value its codec writes again as it stands, then (where the record keeps
// them) further keys in byte order. False, and `compact` as it was, for any other text, which the caller
// reads the exact way; false for every text when a key is written under another name or holds numbers,
// objects or arrays.
bool compact_pretty_records(std::string_view text, std::span<const DeclaredKey> keys, bool further_keys,
                            std::string& compact);

template <class T>
bool compact_pretty_records(std::string_view text, const Record<T>& record, std::string& compact) {
  return compact_pretty_records(text, record.declaration(), record.keeps_further_keys(), compact);
}

// The same walk record by record: `each` is given each element, its members as they stand in the text, and
// its compact text. False (after any number of calls, whose records are then to be dropped) where
// compact_pretty_records is false.
using EachPrettyRecord = std::function<void(const PrettyElement& element, std::string_view compact)>;
bool each_pretty_record(std::string_view text, std::span<const DeclaredKey> keys, bool further_keys,
                        const EachPrettyRecord& each);

template <class T>
bool each_pretty_record(std::string_view text, const Record<T>& record, const EachPrettyRecord& each) {
  return each_pretty_record(text, record.declaration(), record.keeps_further_keys(), each);
}

}  // namespace qm::json
