/*
 * Checks the JSON tree parser and its conversions: parse_tree builds a Tree whose kind, integer,
 * uinteger, number, text, items and members fields are read directly, parse yields the free Value,
 * and to_value and from_value move between the two. The number cases fix when a literal becomes
 * Unsigned, Integer or Float, and how integers past 64 bits keep their digits through dump and
 * through both conversions. The object cases show that the tree keeps every member in text order,
 * repeats included, while the Value keeps the last repeat. The error cases require both parsers to
 * give the same message with line and column, and nesting past a cap must fail with an error.
 */
#include "platform/json/tree.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using qm::json::Tree;
using Kind = qm::json::Tree::Kind;

// Records a non-fatal failure that shows the parser's error, then returns a default Tree, so the
// calling test goes on and its own checks report what differs.
Tree parse_ok(const std::string& text) {
  auto tree = qm::json::parse_tree(text);
  EXPECT_TRUE(tree) << text << ": " << (tree ? "" : tree.error());
  return tree ? *tree : Tree{};
}

// A literal with no fraction or exponent that fits 64 bits is Unsigned when it has no minus sign
// and Integer when it does; anything else is Float, and only the field of the chosen kind is
// nonzero.
TEST(ParseTree, NumberKinds) {
  struct Case {
    const char* text;
    Kind kind;
    std::int64_t integer;
    std::uint64_t uinteger;
    double number;
  };
  // For example, 18446744073709551616 is one past the uint64 maximum in the row above, so it falls
  // to Float; -9223372036854775809 is one below the int64 minimum and does the same. 1e-400
  // underflows to 0.0 and parses, unlike 1e400 in ErrorTexts.
  const Case cases[] = {
      {"0", Kind::Unsigned, 0, 0, 0},
      {"42", Kind::Unsigned, 0, 42, 0},
      {"18446744073709551615", Kind::Unsigned, 0, std::numeric_limits<std::uint64_t>::max(), 0},
      {"18446744073709551616", Kind::Float, 0, 0, 18446744073709551616.0},  // its digits kept too
      {"-1", Kind::Integer, -1, 0, 0},
      {"-9223372036854775808", Kind::Integer, std::numeric_limits<std::int64_t>::min(), 0, 0},
      {"-9223372036854775809", Kind::Float, 0, 0, -9223372036854775809.0},
      {"1280.0", Kind::Float, 0, 0, 1280.0},
      {"1e3", Kind::Float, 0, 0, 1000.0},
      {"-2.5E-3", Kind::Float, 0, 0, -0.0025},
      {"0.1", Kind::Float, 0, 0, 0.1},
      {"1e-400", Kind::Float, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    Tree t = parse_ok(c.text);
    EXPECT_EQ(t.kind, c.kind) << c.text;
    EXPECT_EQ(t.integer, c.integer) << c.text;
    EXPECT_EQ(t.uinteger, c.uinteger) << c.text;
    EXPECT_EQ(t.number, c.number) << c.text;
  }
  // Minus zero is a Float rather than Unsigned 0, so its sign bit survives.
  Tree minus_zero = parse_ok("-0");
  EXPECT_EQ(minus_zero.kind, Kind::Float);
  EXPECT_TRUE(std::signbit(minus_zero.number));
}

// An integer outside both 64-bit ranges keeps its digits in text next to an approximate double,
// and dump writes the digits; this must hold as a member, as an array element, after to_value,
// after from_value, in pretty style and in OrderedValue.
TEST(ParseTree, IntegersBeyond64BitsAreKeptAsWritten) {
  const std::string digits[] = {"18446744073709551616", "-9223372036854775809", "123456789012345678901234567890",
                                "9" + std::string(400, '9')};
  for (const std::string& number : digits) {
    // The spaces after the colon and the comma are dropped by the compact dump that is compared
    // below.
    const std::string text = R"({"big": )" + number + R"(, "list": [)" + number + "]}";
    Tree tree = parse_ok(text);
    const Tree* big = tree.find("big");
    ASSERT_TRUE(big);
    EXPECT_TRUE(big->is_big_integer()) << number;
    EXPECT_EQ(big->text, number);
    // The double keeps at least the sign, even for the 401-digit case.
    EXPECT_EQ(std::signbit(big->number), number.front() == '-');
    const std::string compact = R"({"big":)" + number + R"(,"list":[)" + number + "]}";
    EXPECT_EQ(qm::json::dump(tree), compact);
    // Through the free value and back, and as the value parsed straight.
    const qm::json::Value value = qm::json::to_value(tree);
    EXPECT_EQ(qm::json::big_integer_digits(value["big"]), number);
    EXPECT_EQ(qm::json::dump(value), compact);
    EXPECT_EQ(qm::json::dump(qm::json::from_value(value)), compact);
    EXPECT_EQ(qm::json::dump(qm::json::parse(text).value(), qm::json::Style::Pretty),
              "{\n  \"big\": " + number + ",\n  \"list\": [\n    " + number + "\n  ]\n}");
    EXPECT_EQ(qm::json::dump(qm::json::OrderedValue(value)), compact);
  }
  // A number read as a double still reads as one.
  EXPECT_EQ(parse_ok("1e30").text, "");
  EXPECT_EQ(qm::json::dump(qm::json::parse("100000000000000000000.0").value()), "1e+20");
}

// The tree keeps all three members in text order, the repeated b included; find returns the first
// match, so find("b") gives 1 and not "x".
TEST(ParseTree, KeepsMembersInTextOrderWithRepeats) {
  Tree t = parse_ok(R"( {"b": 1, "a": [true, false, null], "b": "x"} )");
  ASSERT_TRUE(t.is_object());
  ASSERT_EQ(t.members.size(), 3u);
  EXPECT_EQ(t.members[0].first, "b");
  EXPECT_EQ(t.members[1].first, "a");
  EXPECT_EQ(t.members[2].first, "b");
  ASSERT_NE(t.find("b"), nullptr);
  EXPECT_EQ(t.find("b")->uinteger, 1u);
  EXPECT_EQ(t.find("c"), nullptr);
  const Tree& a = t.members[1].second;
  ASSERT_EQ(a.items.size(), 3u);
  EXPECT_TRUE(a.items[0].boolean);
  EXPECT_EQ(a.items[1].kind, Kind::Boolean);
  EXPECT_TRUE(a.items[2].is_null());

  // The free value keeps the last repeat, both through the tree and parsed directly.
  qm::json::Value expected = {{"a", {true, false, nullptr}}, {"b", "x"}};
  EXPECT_EQ(qm::json::to_value(t), expected);
  auto direct = qm::json::parse(R"({"b": 1, "a": [true, false, null], "b": "x"})");
  ASSERT_TRUE(direct);
  EXPECT_EQ(*direct, expected);
}

// Escapes, a surrogate pair, an escaped NUL and raw UTF-8 all become UTF-8 text, while ill-formed
// raw bytes are replaced rather than refused: "\xE2\x82" gives one replacement, "\xC0\xAF" two and
// "\xED\xA0\x80" three.
TEST(ParseTree, Strings) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"caf\xC3\xA9 \xE2\x82\xAC\"", "caf\xC3\xA9 \xE2\x82\xAC"},
      // Ill-formed UTF-8: one U+FFFD per maximal ill-formed subpart.
      {"\"a\xFF"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD"},
      {"\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xF0\x9F\x98\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    Tree t = parse_ok(c.text);
    EXPECT_EQ(t.kind, Kind::String) << c.text;
    EXPECT_EQ(t.text, c.expected) << c.text;
  }
  // Keys are replaced in the same way as string values.
  Tree key = parse_ok("{\"k\xFF\": 1}");
  ASSERT_EQ(key.members.size(), 1u);
  EXPECT_EQ(key.members[0].first, "k\xEF\xBF\xBD");
}

TEST(ParseTree, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[\n1\n", "EOF while parsing a list at line 3 column 0"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul1", "expected ident at line 1 column 4"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\ud800\\", "EOF while parsing a string at line 1 column 8"},
      {"\"\\ud800\\u00", "EOF while parsing a string at line 1 column 11"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"NaN", "expected value at line 1 column 1"},
  };
  // Both parsers run on each text, so the free-value path must give the same messages as the tree.
  for (const auto& c : cases) {
    auto tree = qm::json::parse_tree(c.text);
    ASSERT_FALSE(tree) << c.text;
    EXPECT_EQ(tree.error(), c.error) << c.text;
    auto value = qm::json::parse(c.text);
    ASSERT_FALSE(value) << c.text;
    EXPECT_EQ(value.error(), c.error) << c.text;
  }
}

// Depth 512 parses and depth 513 fails at the 513th bracket; inputs far deeper that are never
// closed must make both parsers return an error.
TEST(ParseTree, NestingIsCapped) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(qm::json::parse_tree(nested(512)));
  auto too_deep = qm::json::parse_tree(nested(513));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error(), "recursion limit exceeded at line 1 column 513");
  // Hostile input fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(qm::json::parse_tree(std::string(1000000, '[')));
  EXPECT_FALSE(qm::json::parse(std::string(500000, '{')));
  EXPECT_FALSE(qm::json::parse(std::string(500000, '[')));
}

// from_value turns a negative integer into Integer and a nonnegative signed one into Unsigned, and
// it replaces ill-formed string bytes just as the parser does.
TEST(ParseTree, FromValueKeepsKindsAndSanitisesText) {
  qm::json::Value v = {{"n", -5}, {"p", 5}, {"u", 7u}, {"f", 1.5}, {"s", "a\xFF"}, {"l", {1, nullptr}}};
  Tree t = qm::json::from_value(v);
  ASSERT_TRUE(t.is_object());
  EXPECT_EQ(t.find("n")->kind, Kind::Integer);
  EXPECT_EQ(t.find("p")->kind, Kind::Unsigned);
  EXPECT_EQ(t.find("u")->uinteger, 7u);
  EXPECT_EQ(t.find("f")->number, 1.5);
  EXPECT_EQ(t.find("s")->text, "a\xEF\xBF\xBD");
  EXPECT_EQ(t.find("l")->items.size(), 2u);

  // OrderedValue keeps insertion order, so the tree lists z before a; after to_value, the plain
  // Value equals one written with a first.
  qm::json::OrderedValue ordered;
  ordered["z"] = 1;
  ordered["a"] = 2;
  Tree ot = qm::json::from_value(ordered);
  ASSERT_EQ(ot.members.size(), 2u);
  EXPECT_EQ(ot.members[0].first, "z");
  EXPECT_EQ(qm::json::to_value(ot), (qm::json::Value{{"a", 2}, {"z", 1}}));
}

}  // namespace
