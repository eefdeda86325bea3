/*
 * Tests dump, the JSON writer: how numbers and strings are written, compact and pretty layout, key
 * order for sorted and ordered values, and trees that keep their text order. It also checks that
 * written doubles parse back to the same bits.
 */
#include "platform/json/tree.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

using qm::json::dump;
using qm::json::OrderedValue;
using qm::json::Style;
using qm::json::Value;

TEST(Dump, Numbers) {
  struct Case {
    Value value;
    const char* text;
  };
  // Integers are written without a fraction, while doubles always show ".0" or an exponent, so
  // their kind survives a read back. Plain notation holds up to 1e15 and down to 0.000015. 1e16
  // and 1.5e-6 switch to an exponent. 9007199254740993 has no exact double and becomes 2^53. NaN
  // and the infinities are written as null.
  const Case cases[] = {
      {0, "0"},
      {-17, "-17"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {120.0, "120.0"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {123.456, "123.456"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e17, "1.5e+17"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {1.5e-6, "1.5e-6"},
      {1.5e-7, "1.5e-7"},
      {1e-100, "1e-100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(c.value), c.text) << c.text;
}

// The fixed seed makes the 20,000 random bit patterns the same on every run. Patterns that are not
// finite are skipped, because they would be written as null.
TEST(Dump, DoublesReadBackExactly) {
  std::mt19937_64 random(12345);
  for (int k = 0; k < 20000; ++k) {
    std::uint64_t bits = random();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) continue;
    std::string text = dump(Value(d));
    auto back = qm::json::parse_tree(text);
    ASSERT_TRUE(back) << text;
    // Each double must read back as a Float, including whole values such as 2.0, and with exactly
    // the same value.
    ASSERT_EQ(back->kind, qm::json::Tree::Kind::Float) << text;
    ASSERT_EQ(back->number, d) << text;
  }
}

TEST(Dump, StringEscapesAndReplacement) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\s/", R"("q\"b\\s/")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dump(Value(c.text)), c.json);
    // Keys are written the same way.
    Value object = {{c.text, 1}};
    EXPECT_EQ(dump(object), "{" + c.json + ":1}");
  }
  // What is written reads back unchanged when it was valid UTF-8.
  std::string tricky = "line\nquote\" back\\ tab\t \xC3\xA9";
  EXPECT_EQ(*qm::json::parse(dump(Value(tricky))), Value(tricky));
}

TEST(Dump, LayoutAndKeyOrder) {
  // Value keeps its object keys sorted, so "a" comes out first whatever order the keys were given
  // in.
  Value sorted = {{"b", {1, 2.0}}, {"a", Value::object()}, {"c", Value::array()}, {"d", {{"x", nullptr}}}};
  EXPECT_EQ(dump(sorted), R"({"a":{},"b":[1,2.0],"c":[],"d":{"x":null}})");
  EXPECT_EQ(dump(sorted, Style::Pretty),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    2.0\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": {\n"
            "    \"x\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(dump(Value(true), Style::Pretty), "true");
  EXPECT_EQ(dump(Value::array(), Style::Pretty), "[]");

  // OrderedValue keeps insertion order, so "z" comes before "a".
  OrderedValue ordered;
  ordered["z"] = false;
  ordered["a"] = "x";
  EXPECT_EQ(dump(ordered), R"({"z":false,"a":"x"})");
  EXPECT_EQ(dump(ordered, Style::Pretty), "{\n  \"z\": false,\n  \"a\": \"x\"\n}");

  // The tree writes members in text order, repeats included, and keeps number kinds (an integer beyond 64
  // bits as it was written).
  auto tree = qm::json::parse_tree(R"({"b":1,"a":[-1,1.0,1E2,18446744073709551616],"b":"x"})");
  ASSERT_TRUE(tree);
  // The integer "1E2" keeps its Float kind and is written in the writer's own form, "100.0". The
  // repeated "b" key is written twice.
  EXPECT_EQ(dump(*tree), R"({"b":1,"a":[-1,1.0,100.0,18446744073709551616],"b":"x"})");
}

}  // namespace
