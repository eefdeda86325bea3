/*
 * Converts JSON text between layouts by scanning characters, without parsing it. append_compact
 * drops whitespace outside strings. append_pretty indents compact text by two spaces per nesting
 * level, with one element or member per line. Both copy each string whole, so spaces, commas and
 * colons inside strings stay as they are.
 */
#include "platform/json/relayout.hpp"

#include <cstring>

namespace qm::json {

namespace {

// The end of the string whose opening quote is at `at`: just past its closing quote (the text's size when
// it has none).
std::size_t string_end(std::string_view text, std::size_t at) {
  for (std::size_t from = at + 1; from < text.size();) {
    const void* quote = std::memchr(text.data() + from, '"', text.size() - from);
    if (!quote) break;
    const auto q = static_cast<std::size_t>(static_cast<const char*>(quote) - text.data());
    std::size_t backslashes = 0;
    while (q - backslashes > at + 1 && text[q - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return q + 1;
    from = q + 1;
  }
  // For an unclosed string, callers copy the rest of the text and stop.
  return text.size();
}

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

void newline(std::string& out, std::size_t level) {
  out.push_back('\n');
  out.append(2 * level, ' ');
}

}  // namespace

void append_compact(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      const std::size_t end = string_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (is_space(text[i])) {
      ++i;
    } else {
      const std::size_t start = i;
      while (i < text.size() && text[i] != '"' && !is_space(text[i])) ++i;
      out.append(text.substr(start, i - start));
    }
  }
}

// `level` is the starting indent, so the text can sit inside an outer value. With level 1, "[1,2]"
// becomes "[\n    1,\n    2\n  ]".
void append_pretty(std::string& out, std::string_view compact, std::size_t level) {
  std::size_t i = 0;
  while (i < compact.size()) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        const std::size_t end = string_end(compact, i);
        out.append(compact.substr(i, end - i));
        i = end;
        continue;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        out.push_back(c);
        // An empty "[]" or "{}" stays on one line rather than becoming "[\n]".
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out.push_back(close);
          i += 2;
          continue;
        }
        newline(out, ++level);
        break;
      }
      case '}':
      case ']':
        // Keeps the unsigned level from wrapping when closes outnumber opens.
        newline(out, level > 0 ? --level : 0);
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline(out, level);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
    ++i;
  }
}

}  // namespace qm::json
