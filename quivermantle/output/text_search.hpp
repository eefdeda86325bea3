#pragma once

// The text search of stored crawls: a query lower-cased the Unicode way, found in a page's text as it stands
// in a JSON text where that gives the same answer, and the snippet around a match.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/escape.hpp"

namespace qm::output {

// The text without Unicode white space (White_Space) at either end.
std::string trim_unicode_white_space(std::string_view text);
// Unicode full lower-case mapping of UTF-8 text.
std::string to_lower_text(std::string_view text);

// The first place of `needle` (ASCII, lower case) in `haystack`, ASCII letters compared without case;
// npos when there is none.
std::size_t find_ascii_nocase(std::string_view haystack, std::string_view needle);

// A lower-cased query and what its search may take as given.
struct TextQuery {
  explicit TextQuery(std::string_view query);
  std::string lower;
  std::size_t characters = 0;
  bool ascii = false;
  bool escapable = false;  // holds a character that a JSON text may write as an escape
};

// Where the query first stands in the lower-cased text: the number of characters before it; none when it
// does not.
std::optional<std::size_t> match_in(std::string_view text, const TextQuery& query);
// The same on a string as it stands in a JSON text: unescaped (into `text`, which then holds the string's
// text) only when it may hold the query.
std::optional<std::size_t> match_in(const json::RawText& raw, const TextQuery& query, std::string& text);

// The text around a match of `length` characters at character `at`: up to 80 characters either side, line
// breaks as blanks, "..." where it is cut.
std::string snippet_of(std::string_view text, std::size_t at, std::size_t length);

}  // namespace qm::output
