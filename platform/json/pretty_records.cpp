#include "platform/json/pretty_records.hpp"

#include <algorithm>
#include <vector>

#include "platform/json/pretty_scan.hpp"
#include "platform/json/relayout.hpp"

namespace qm::json {
namespace {

using Kind = PrettyValue::Kind;

// Whether the key's values, read and written again, keep their text (and their key's name).
bool written_as_read(const DeclaredKey& key) {
  const bool kind = key.kind == ValueKind::String || key.kind == ValueKind::Boolean || key.kind == ValueKind::Any;
  return kind && key.key == key.written;
}

// Whether the record reads `value` under the key and writes it again as it stands.
bool keeps(const DeclaredKey& key, const PrettyValue& value) {
  if (value.kind == Kind::Null) {
    // Null is absence to an optional or nullable key: the one leaves it out, the other writes null again.
    if (key.presence == Presence::Optional) return false;
    return key.presence == Presence::Nullable || key.kind == ValueKind::Any;
  }
  switch (key.kind) {
    case ValueKind::String:
      return value.kind == Kind::String;
    case ValueKind::Boolean:
      return value.kind == Kind::Boolean;
    case ValueKind::Any:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool each_pretty_record(std::string_view text, std::span<const DeclaredKey> keys, bool further_keys,
                        const EachPrettyRecord& each) {
  if (!std::ranges::all_of(keys, written_as_read)) return false;
  std::vector<std::string_view> leading;
  leading.reserve(keys.size());
  for (const auto& key : keys) leading.push_back(key.key);
  std::string compact;
  PrettyScan scan;
  scan.leading_keys = leading;
  scan.on_element = [&](const PrettyElement& element) {
    if (element.value.kind != Kind::Object) return false;
    if (!further_keys && element.members.size() != keys.size()) return false;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (!keeps(keys[i], element.members[i].value)) return false;
    }
    compact.clear();
    append_compact(compact, element.value.text);
    each(element, compact);
    return true;
  };
  return scan_pretty_array(text, scan);
}

bool compact_pretty_records(std::string_view text, std::span<const DeclaredKey> keys, bool further_keys,
                            std::string& compact) {
  const std::size_t size = compact.size();
  compact += '[';
  const bool read = each_pretty_record(text, keys, further_keys, [&](const PrettyElement&, std::string_view record) {
    if (compact.size() > size + 1) compact += ',';
    compact += record;
  });
  if (!read) {
    compact.resize(size);
    return false;
  }
  compact += ']';
  return true;
}

}  // namespace qm::json
