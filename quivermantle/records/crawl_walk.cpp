/*
 * Reads crawl results with simdjson's on-demand parser and answers false wherever its reading
 * could differ from the record reader's, so that the caller can fall back to that reader. Strings
 * are checked from their raw tokens through RawText::read. Scalars are then stepped past with
 * consume_scalar, so the parser validates them too. Other values are either only checked
 * (check_any, depth-limited) or reparsed by the program's parser (exact_tree, limited by a bracket
 * count). read_record ties these together for each record, using once to refuse duplicate named
 * keys. Each on-demand value must be used once and in document order.
 */
#include "quivermantle/records/crawl_walk.hpp"

#include <algorithm>
#include <optional>

namespace qm::records::walk {

namespace {

// A result is at depth 1, its records at 3, their values at 4.
constexpr std::size_t kRecordValueDepth = 4;

// Values read the exact way are shallow ones only, so that where they stand in the text cannot matter to
// the parser's nesting limit.
constexpr std::size_t kShallow = 400;

std::string_view trimmed_token(od::value& value) {
  // simdjson's raw token may run on through white space up to the next token. Trimming it makes a
  // string's closing quote the last byte.
  std::string_view token = value.raw_json_token();
  while (!token.empty() &&
         (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' || token.back() == '\t'))
    token.remove_suffix(1);
  return token;
}

// Steps past a scalar value whose token was looked at. The parser passes over a value left as it stands by
// counting brackets alone, which does not check the text it passes: `{"a":"x":"y"}}` would close the object.
bool consume_scalar(od::value& value, od::json_type type) {
  switch (type) {
    case od::json_type::string: {
      od::raw_json_string text;
      return !value.get_raw_json_string().get(text);
    }
    case od::json_type::number: {
      double number = 0;
      return !value.get_double().get(number);
    }
    case od::json_type::boolean: {
      bool flag = false;
      return !value.get_bool().get(flag);
    }
    case od::json_type::null: {
      bool null = false;
      // On anything but null, is_null either fails or gives false, and both count as failure here.
      return !value.is_null().get(null) && null;
    }
    default:
      return false;
  }
}

// An optional string: null is none.
bool read_optional_string(od::value& value, std::optional<json::RawText>& out) {
  bool null = false;
  if (value.is_null().get(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  out.emplace();
  // read_string checks the kind again, so a number under "status" fails the record.
  return read_string(value, *out);
}

}  // namespace

bool open_document(od::parser& parser, std::string_view text, std::size_t capacity, od::document& document,
                   od::value& top) {
  // The reader refuses a byte-order mark; the parser would not say so in the same way.
  if (text.empty() || text.starts_with("\xEF\xBB\xBF")) return false;
  // capacity counts the bytes readable from text.data(); the parser reads the bytes past the text
  // as padding.
  auto iterated = parser.iterate(simdjson::padded_string_view(text.data(), text.size(), capacity));
  if (iterated.error()) return false;
  document = std::move(iterated.value_unsafe());
  return !document.get_value().get(top);
}

// current_location gives an error once no token is left, so anything after the top value makes
// this false.
bool at_end(od::document& document) { return document.current_location().error() != simdjson::SUCCESS; }

// True the first time for a flag and false after that, so a second "url" key in one record fails
// it.
bool once(bool& seen) { return !std::exchange(seen, true); }

bool read_string(od::value& value, json::RawText& out) {
  const std::string_view token = trimmed_token(value);
  // The token must be quoted at both ends: `"x"` gives the escaped text x, while a token such as
  // ab fails.
  if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
  auto read = json::RawText::read(token.substr(1, token.size() - 2));
  // Stepping past the string after reading it makes the parser check it as well.
  if (!read || !consume_scalar(value, od::json_type::string)) return false;
  out = *read;
  return true;
}

bool read_key(od::field& field, std::string& key) {
  const char* start = field.key().raw();
  const char* end = start;
  while (*end != '"') end += *end == '\\' ? 2 : 1;
  auto raw = json::RawText::read(std::string_view(start, static_cast<std::size_t>(end - start)));
  if (!raw) return false;
  key = raw->text();
  return true;
}

bool check_any(od::value value, std::size_t depth) {
  od::json_type type;
  if (value.type().get(type)) return false;
  switch (type) {
    case od::json_type::object:
      // Depth is checked before going deeper. Record values start at depth 4, so values nested
      // past kMaxDepth fail and are left to the record reader.
      return depth <= kMaxDepth &&
             each_member(value, [&](const std::string&, od::value inner) { return check_any(inner, depth + 1); });
    case od::json_type::array: {
      od::array array;
      if (depth > kMaxDepth || value.get_array().get(array)) return false;
      for (auto element : array) {
        od::value inner;
        if (std::move(element).get(inner) || !check_any(inner, depth + 1)) return false;
      }
      return true;
    }
    case od::json_type::string: {
      json::RawText text;
      return read_string(value, text);
    }
    case od::json_type::number: {
      od::number number;
      // The number is parsed only to validate it; its value is not used.
      return !value.get_number().get(number);
    }
    case od::json_type::boolean:
    case od::json_type::null:
      return consume_scalar(value, type);
  }
  return false;
}

bool exact_tree(od::value value, json::Tree& tree) {
  od::json_type type;
  if (value.type().get(type)) return false;
  std::string_view text;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) || object.raw_json().get(text)) return false;
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) || array.raw_json().get(text)) return false;
  } else {
    text = value.raw_json_token();
    if (!consume_scalar(value, type)) return false;
  }
  // The bracket count bounds the nesting from above, and brackets inside strings count too. A flat
  // string holding 401 "[" characters is therefore refused as well, which only sends it to the
  // fallback.
  if (static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return c == '[' || c == '{'; })) >
      kShallow)
    return false;
  // Reparsing the value's own text through parse_tree reads it the way the program's own parser
  // does.
  auto parsed = json::parse_tree(text);
  if (!parsed) return false;
  tree = std::move(*parsed);
  return true;
}

bool read_record(od::value value, RecordView& view, RecordValues* values) {
  bool url = false;
  bool status = false;
  bool html = false;
  bool markdown = false;
  bool json = false;
  return each_member(value, [&](const std::string& key, od::value inner) {
    // url must be a string, and null fails. status, html and markdown take null as none.
    if (key == "url") return once(url) && read_string(inner, view.url);
    if (key == "status") return once(status) && read_optional_string(inner, view.status);
    if (key == "html") return once(html) && read_optional_string(inner, view.html);
    if (key == "markdown") return once(markdown) && read_optional_string(inner, view.markdown);
    const bool named = key == "json";
    // A repeated "json" fails the record. Repeated further keys are not refused: the later one
    // replaces the earlier through insert_or_assign.
    if (named && !once(json)) return false;
    // Without values, any other value is only checked, at the depth where record values stand.
    if (!values) return check_any(inner, kRecordValueDepth);
    json::Tree tree;
    if (!exact_tree(inner, tree)) return false;
    if (!named) {
      values->further.insert_or_assign(key, json::to_value(tree));
    } else if (tree.is_null()) {
      values->json.reset();
    } else {
      values->json = json::to_value(tree);
    }
    return true;
  });
}

}  // namespace qm::records::walk
