#pragma once

// JSON string escapes: the one decoder that the readers share, and strings looked at as they stand in a text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::json {

// The escape at text[at] (a backslash): what it stands for, or where and why the reader refuses it.
struct Escape {
  enum class Fault { None, EndOfText, Invalid, LoneSurrogate, UnpairedSurrogate };
  Fault fault = Fault::None;
  char32_t code_point = 0;
  std::size_t length = 0;    // bytes it takes in the text, when it is read
  std::size_t fault_at = 0;  // the byte a refusal other than EndOfText is reported at
};
Escape decode_escape(std::string_view text, std::size_t at);

// The letter after the backslash of a short escape as the writer writes it (all but "\/").
constexpr bool writer_short_escape(char letter) {
  return letter == '"' || letter == '\\' || letter == 'b' || letter == 'f' || letter == 'n' || letter == 'r' ||
         letter == 't';
}

// The text of a string as it stands between its quotes, its escapes (already checked) undone.
std::string unescape(std::string_view raw);

// A string as it stands between its quotes in a JSON text, or a plain text standing for itself.
struct RawText {
  std::string_view raw;
  bool escaped = false;   // holds a backslash escape
  bool canonical = true;  // the program's writer writes it as `raw` stands
  std::size_t size = 0;   // bytes once unescaped

  // A string's bytes between its quotes, its escapes checked; none when the reader would refuse one.
  static std::optional<RawText> read(std::string_view raw);
  // A text that is no JSON string: it stands for itself, and the writer escapes it.
  static RawText plain(std::string_view text) { return {text, false, false, text.size()}; }

  std::string text() const;
};

// The string as the writer writes it, quotes included.
void append_string(std::string& out, const RawText& text);

}  // namespace qm::json
