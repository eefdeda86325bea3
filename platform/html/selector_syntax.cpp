// The selector grammar that Selector::parse accepts before the text reaches modest, whose parser can loop
// for ever on some malformed texts (such as "[]x]"). A recursive-descent check of Selectors Level 3 without
// namespaces, escapes or pseudo-elements: selector lists, combinators, type, universal, id, class and
// attribute selectors (with the six match operators and an optional case flag), pseudo-classes, :not() and
// :has() over selector lists, and the :nth-*() family over an+b.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/html.hpp"
#include "platform/html/selector_shape.hpp"

namespace qm::html {

namespace {

// Bounds the nesting of :not() and :has(), and so the recursion depth. pseudo_class needs depth +
// 1 < 16, so lists nest at most 15 levels below the top one.
constexpr int kMaxNesting = 16;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Every byte from 0x80 up counts, so each byte of a multi-byte UTF-8 character passes as a name
// character.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '-'; }

// ASCII only, with no locale involved.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower_text(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}
// `word` must already be lower case; only `text` is folded.
bool equals_lower(std::string_view text, std::string_view word) {
  if (text.size() != word.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (lower(text[i]) != word[i]) return false;
  }
  return true;
}

// Each method advances pos_ over what it accepts. Any false answer fails the whole check, so most
// methods leave pos_ where they stopped. ident and nth restore pos_ because their failure is tried
// against another reading.
class Checker {
 public:
  explicit Checker(std::string_view text) : text_(text) {}

  // Set by a list separator, a sibling combinator or any combinator inside a pseudo-class.
  bool beyond_ancestors = false;
  // The compounds of the top level, in order.
  std::vector<CompoundNeeds> compounds;

  bool whole() {
    skip_white();
    // Leading and trailing white space is allowed. at_end then refuses leftovers such as an
    // unmatched ")".
    if (!selector_list(0)) return false;
    skip_white();
    return at_end();
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool eat(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool skip_white() {
    std::size_t start = pos_;
    while (!at_end() && is_white(text_[pos_])) ++pos_;
    return pos_ > start;
  }

  // An identifier: an optional "-", then a name start or a second "-", then name characters.
  bool ident(std::string_view* out = nullptr) {
    // Examples: "a-1" and "-a" are accepted, as is "--x". "-1" fails: after the "-", the "1" is no
    // name start, so pos_ returns to the start.
    std::size_t start = pos_;
    if (peek() == '-') ++pos_;
    if (peek() == '-') {
      ++pos_;
    } else if (at_end() || !is_name_start(peek())) {
      pos_ = start;
      return false;
    }
    while (!at_end() && is_name_char(peek())) ++pos_;
    if (out) *out = text_.substr(start, pos_ - start);
    return true;
  }

  // The name after "#": one or more name characters.
  bool name() {
    // Unlike ident, a leading digit is allowed, so "#1a" passes.
    std::size_t start = pos_;
    while (!at_end() && is_name_char(peek())) ++pos_;
    return pos_ > start;
  }

  bool quoted() {
    char quote = peek();
    if (quote != '"' && quote != '\'') return false;
    ++pos_;
    while (!at_end() && peek() != quote) {
      char c = peek();
      // A backslash is refused because escapes lie outside the grammar. A raw line break is
      // refused too; an unclosed quote fails at eat(quote).
      if (c == '\\' || c == '\n' || c == '\r' || c == '\f') return false;
      ++pos_;
    }
    return eat(quote);
  }

  bool attribute(CompoundNeeds* needs) {
    // Example "[lang|=en i]": key "lang", then "|" as prefix, "=", the value "en", the flag "i",
    // and "]".
    if (!eat('[')) return false;
    skip_white();
    std::string_view key;
    if (!ident(&key)) return false;
    if (needs) needs->attributes.push_back(lower_text(key));
    skip_white();
    if (eat(']')) return true;
    // Each of these before "=" forms one of the other five match operators.
    static constexpr std::array<char, 5> kPrefixed = {'~', '|', '^', '$', '*'};
    bool prefixed = false;
    for (char c : kPrefixed) prefixed = prefixed || peek() == c;
    if (prefixed) ++pos_;
    if (!eat('=')) return false;
    skip_white();
    if (!quoted() && !ident()) return false;
    skip_white();
    // At most one flag letter is taken, followed only by white space and "]".
    if (peek() == 'i' || peek() == 'I' || peek() == 's' || peek() == 'S') {
      ++pos_;
      skip_white();
    }
    return eat(']');
  }

  // an+b, odd or even, with white space around the parts.
  bool nth() {
    // Examples: "odd", "5", "+5", "2n+1" and "2n + 1" pass. "-n" is read by ident, is neither
    // word, and is re-read as a sign followed by n. "2n-" fails, because a digit must follow the
    // sign.
    skip_white();
    std::size_t start = pos_;
    std::string_view word;
    if (ident(&word) && (equals_lower(word, "odd") || equals_lower(word, "even"))) {
      skip_white();
      return true;
    }
    pos_ = start;
    if (peek() == '+' || peek() == '-') ++pos_;
    bool digits = false;
    while (is_digit(peek())) {
      ++pos_;
      digits = true;
    }
    if (peek() == 'n' || peek() == 'N') {
      ++pos_;
      skip_white();
      if (peek() == '+' || peek() == '-') {
        ++pos_;
        skip_white();
        if (!is_digit(peek())) return false;
        while (is_digit(peek())) ++pos_;
      }
    } else if (!digits) {
      return false;
    }
    skip_white();
    return true;
  }

  bool pseudo_class(int depth) {
    if (!eat(':')) return false;
    std::string_view word;
    // Any name without parentheses passes, such as :hover. A second ":" is no identifier start, so
    // a pseudo-element fails here.
    if (!ident(&word)) return false;  // "::" pseudo-elements end here too
    if (!eat('(')) return true;
    bool ok = false;
    // Only not, has and the four nth forms may take arguments. For any other name, ok stays false.
    if (equals_lower(word, "not") || equals_lower(word, "has")) {
      skip_white();
      // Nested lists run at depth + 1, so their compounds are never recorded in `compounds`.
      ok = depth + 1 < kMaxNesting && selector_list(depth + 1);
      skip_white();
    } else if (equals_lower(word, "nth-child") || equals_lower(word, "nth-last-child") ||
               equals_lower(word, "nth-of-type") || equals_lower(word, "nth-last-of-type")) {
      ok = nth();
    }
    return ok && eat(')');
  }

  bool compound(int depth) {
    CompoundNeeds* needs = nullptr;
    // Only top-level compounds record their needs, one entry each. Pseudo-classes add nothing, so
    // needs may match more than the compound does.
    if (depth == 0) needs = &compounds.emplace_back();
    bool any = false;
    std::string_view word;
    if (eat('*')) {
      any = true;
    } else if (ident(&word)) {
      any = true;
      if (needs) needs->tag = lower_text(word);
    }
    while (!at_end()) {
      char c = peek();
      bool ok;
      if (c == '#') {
        ++pos_;
        std::size_t start = pos_;
        ok = name();
        // The id is kept as written; may_match compares it without case.
        if (needs) needs->id = std::string(text_.substr(start, pos_ - start));
      } else if (c == '.') {
        ++pos_;
        ok = ident(&word);
        if (ok && needs) needs->classes.emplace_back(word);
      } else if (c == '[') {
        ok = attribute(needs);
      } else if (c == ':') {
        ok = pseudo_class(depth);
      } else {
        break;
      }
      if (!ok) return false;
      any = true;
    }
    // A compound needs at least one part, so an empty text or a lone combinator fails.
    return any;
  }

  bool complex(int depth) {
    if (!compound(depth)) return false;
    while (true) {
      std::size_t before = pos_;
      bool white = skip_white();
      char c = peek();
      if (c == '>' || c == '+' || c == '~') {
        ++pos_;
        skip_white();
        // A top-level ">" keeps ancestors_only. Example: "a > b ~ c" sets beyond_ancestors at "~".
        if (c != '>' || depth > 0) beyond_ancestors = true;
        if (!compound(depth)) return false;
      } else if (white && !at_end() && c != ',' && c != ')') {
        if (depth > 0) beyond_ancestors = true;
        if (!compound(depth)) return false;
      } else {
        // The skipped white space is given back, so the caller's check for "," or ")" starts right
        // after the last compound.
        pos_ = before;
        return true;
      }
    }
  }

  bool selector_list(int depth) {
    if (!complex(depth)) return false;
    while (true) {
      std::size_t before = pos_;
      skip_white();
      if (!eat(',')) {
        pos_ = before;
        return true;
      }
      // Any comma at any depth sets it, so ":not(a, b)" also leaves ancestors_only false.
      beyond_ancestors = true;
      skip_white();
      if (!complex(depth)) return false;
    }
  }
};

}  // namespace

bool is_supported_selector(std::string_view text) { return Checker(text).whole(); }

// Example: "ul.menu > li a" gives compounds ul.menu, li and a, so leading is ul.menu and li. If
// beyond_ancestors is set, leading stays empty.
std::optional<SelectorShape> selector_shape(std::string_view text) {
  Checker checker(text);
  if (!checker.whole()) return std::nullopt;
  SelectorShape shape;
  shape.ancestors_only = !checker.beyond_ancestors;
  if (shape.ancestors_only && !checker.compounds.empty()) {
    checker.compounds.pop_back();
    shape.leading = std::move(checker.compounds);
  }
  return shape;
}

}  // namespace qm::html
