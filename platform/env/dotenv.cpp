/*
 * Parses ".env" text in one forward pass, with a single cursor i_ over the string_view. run skips
 * blank lines and "#" comment lines and hands every other line to assignment. assignment reads an
 * optional "export", a name, "=" and a bare, single-quoted or double-quoted value. The first line
 * that cannot be read stops parsing and marks the result incomplete; the variables before it are
 * kept.
 */
#include "platform/env/dotenv.hpp"

namespace qm::env {
namespace {

class DotenvParser {
 public:
  explicit DotenvParser(std::string_view text) : s_(text) {}

  DotenvParse run() {
    DotenvParse result;
    while (i_ < s_.size()) {
      skip_blanks();
      if (at_line_end()) {
        skip_line_end();
        continue;
      }
      if (s_[i_] == '#') {
        skip_rest_of_line();
        continue;
      }
      std::string name;
      std::string value;
      // A failed assignment leaves i_ somewhere inside the line, so the loop stops here instead of
      // trying to resume at the next line.
      if (!assignment(name, value)) {
        result.complete = false;
        break;
      }
      result.variables.emplace_back(std::move(name), std::move(value));
    }
    return result;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;

  static bool is_blank(char c) { return c == ' ' || c == '\t'; }
  static bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
  }
  bool at_line_end() const { return i_ >= s_.size() || s_[i_] == '\n' || (s_[i_] == '\r' && next_is('\n')); }
  bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }
  void skip_blanks() {
    while (i_ < s_.size() && is_blank(s_[i_])) ++i_;
  }
  void skip_line_end() {
    if (i_ < s_.size() && s_[i_] == '\r') ++i_;
    if (i_ < s_.size() && s_[i_] == '\n') ++i_;
  }
  void skip_rest_of_line() {
    while (!at_line_end()) ++i_;
    skip_line_end();
  }

  // After a value: blanks, then an optional comment, then the end of the line.
  bool line_tail() {
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '#') {
      skip_rest_of_line();
      return true;
    }
    if (!at_line_end()) return false;
    skip_line_end();
    return true;
  }

  bool assignment(std::string& name, std::string& value) {
    // "export" counts only when a blank follows it, so "export=1" is read as a variable named
    // "export".
    if (s_.substr(i_).starts_with("export") && i_ + 6 < s_.size() && is_blank(s_[i_ + 6])) {
      i_ += 6;
      skip_blanks();
    }
    std::size_t start = i_;
    while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
    // Names may contain dots and may start with a digit; a line such as "=x" has an empty name and
    // fails.
    if (i_ == start) return false;
    name.assign(s_.substr(start, i_ - start));
    skip_blanks();
    if (i_ >= s_.size() || s_[i_] != '=') return false;
    ++i_;
    skip_blanks();
    // After a closing quote only blanks, a comment or the line end may follow; for example 'a'b
    // fails the whole line.
    if (i_ < s_.size() && s_[i_] == '\'') return single_quoted(value) && line_tail();
    if (i_ < s_.size() && s_[i_] == '"') return double_quoted(value) && line_tail();
    bare(value);
    return true;
  }

  // Up to the end of the line or a "#" after a blank; trailing blanks dropped.
  void bare(std::string& value) {
    std::size_t start = i_;
    while (!at_line_end()) {
      // "#" starts a comment only after a blank: a=b#c gives "b#c", a=b #c gives "b". A value that
      // begins with "#", as in "a= #x", is kept as "#x", because start already sits on the "#".
      if (s_[i_] == '#' && i_ > start && is_blank(s_[i_ - 1])) break;
      ++i_;
    }
    std::size_t end = i_;
    while (end > start && is_blank(s_[end - 1])) --end;
    value.assign(s_.substr(start, end - start));
    skip_rest_of_line();
  }

  bool single_quoted(std::string& value) {
    // Nothing is escaped inside single quotes, and the closing quote may lie on a later line, so
    // the newlines in between are kept in the value.
    std::size_t end = s_.find('\'', i_ + 1);
    if (end == std::string_view::npos) return false;
    value.assign(s_.substr(i_ + 1, end - i_ - 1));
    i_ = end + 1;
    return true;
  }

  bool double_quoted(std::string& value) {
    ++i_;
    while (i_ < s_.size()) {
      char c = s_[i_++];
      if (c == '"') return true;
      // A backslash that is the last character of the text is kept as it is. Unknown escapes keep
      // both characters, so \q stays "\q".
      if (c != '\\' || i_ >= s_.size()) {
        value.push_back(c);
        continue;
      }
      char e = s_[i_++];
      switch (e) {
        case 'n':
          value.push_back('\n');
          break;
        case 'r':
          value.push_back('\r');
          break;
        case 't':
          value.push_back('\t');
          break;
        case '"':
        case '\\':
        case '$':
        case '\'':
          value.push_back(e);
          break;
        default:
          value.push_back('\\');
          value.push_back(e);
          break;
      }
    }
    // The text ended before a closing quote, so the line fails.
    return false;
  }
};

}  // namespace

DotenvParse parse_dotenv(std::string_view text) { return DotenvParser(text).run(); }

}  // namespace qm::env
