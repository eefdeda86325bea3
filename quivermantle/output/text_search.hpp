#pragma once

// The text search of stored crawls: a query lower-cased the Unicode way, found in a page's text as it stands
// in a JSON text where that gives the same answer, and the snippet around a match. The page is not lower-cased
// whole: only the places where its characters could lower to the query's first one are compared, character by
// character, so a page in any script costs about what a search of its bytes costs.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::u32string code_points;  // of `lower`
  std::size_t characters = 0;
  bool ascii = false;
  bool escapable = false;  // holds a character that a JSON text may write as an escape
  // Where a match may begin: each character (as UTF-8) whose lower case begins with the query's first
  // character, and how far into that lower case the match begins.
  struct Start {
    std::string form;
    std::size_t into = 0;
  };
  std::vector<Start> starts;
};

// Where the query first stands in the lower-cased text: the number of characters before it; none when it
// does not.
std::optional<std::size_t> match_in(std::string_view text, const TextQuery& query);
// The same found by lower-casing the whole text, the way the search is defined.
std::optional<std::size_t> match_in_lowered(std::string_view text, const TextQuery& query);
// The same on a string as it stands in a JSON text: unescaped (into `text`, which then holds the string's
// text) only when it may hold the query.
std::optional<std::size_t> match_in(const json::RawText& raw, const TextQuery& query, std::string& text);

// The text around a match of `length` characters at character `at`: up to 80 characters either side, line
// breaks as blanks, "..." where it is cut.
std::string snippet_of(std::string_view text, std::size_t at, std::size_t length);

}  // namespace qm::output
