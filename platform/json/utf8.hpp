#pragma once

// UTF-8 checks shared by the JSON reader and writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace qm::json {

// Length of the well-formed UTF-8 sequence that starts at text[pos], or 0 when the bytes there are not one.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);
// Length of the maximal ill-formed subpart at text[pos] (at least 1): the bytes that one U+FFFD replaces.
std::size_t utf8_invalid_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);
// The text with every ill-formed subsequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t cp);

}  // namespace qm::json
