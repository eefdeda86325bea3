/*
 * Tests a scanner that accepts only the exact pretty text the writer makes for a top-level array,
 * plus the append helpers built on it. Accepted texts are made by parsing a value and dumping it
 * in Pretty style. The scanner then has to accept that text and fill an optional compact copy only
 * on success. It reports each element and its members through on_element, and it enforces leading
 * keys. Later tests check that pretty_append's kept prefix plus its tail equals a full rewrite.
 * They also check that torn_pretty_array and mended_pretty_array recover the whole part of an
 * append that stopped partway.
 */
#include "platform/json/pretty_scan.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/json/escape.hpp"

namespace {

using qm::json::PrettyElement;
using qm::json::PrettyScan;
using qm::json::PrettyValue;
using qm::json::Value;

// The result is unwrapped with value() and not checked, so every text passed here must be valid
// JSON.
Value parse(std::string_view text) { return qm::json::parse(text).value(); }
// Pretty style is the only form scan_pretty_array accepts, so every text these tests expect it to
// take comes from here or is spelled to match.
std::string pretty(const Value& value) { return qm::json::dump(value, qm::json::Style::Pretty); }

TEST(PrettyScanTest, TakesTheWritersPrettyTextAndGivesItsCompactText) {
  // Covers the full unsigned and signed 64-bit ranges and numbers just past them, very large and
  // tiny reals, negative zero and empty containers at several depths. Also covers every short
  // escape, control characters, NUL, a surrogate pair, and keys whose sorted order depends on
  // escapes.
  const char* arrays[] = {
      "[]",
      R"([null, true, false, 0, -5, 18446744073709551615, -9223372036854775808, 1.5, 1e300, 0.0001, -0.0, 1e-7])",
      R"([18446744073709551616, -9223372036854775809, 123456789012345678901234567890123456789])",
      R"([{}, [], [[]], {"a": {"b": [1, {"c": null}]}, "b": []}])",
      R"(["q\"b\\s\/n\nt\tc\u0001\u001fe\u00e9\ud83d\ude00\u007f\u0000", "caf\u00e9 \u65e5\u672c"])",
      R"([{"\"": 1, "\\": 2, "a": 3, "a\u0001": 4, "ab": 5, "\u00e9": 6}])",
  };
  for (const char* text : arrays) {
    const Value value = parse(text);
    // The compact output starts with a marker, so the check below shows the scan appends to the
    // string rather than replacing it.
    std::string compact = "kept:";
    PrettyScan scan;
    scan.compact = &compact;
    EXPECT_TRUE(qm::json::scan_pretty_array(pretty(value), scan)) << text;
    EXPECT_EQ(compact, "kept:" + qm::json::dump(value)) << text;
  }
  // Deep, up to the walk's nesting limit.
  const std::size_t depth = qm::json::kMaxPrettyDepth;
  // A nesting of exactly kMaxPrettyDepth arrays is accepted. One more level is refused, even
  // though parse and pretty both handle it.
  const Value deep = parse(std::string(depth, '[') + std::string(depth, ']'));
  // A default PrettyScan, with no compact output and no callback, only checks the form.
  EXPECT_TRUE(qm::json::scan_pretty_array(pretty(deep), {}));
  const Value deeper = parse(std::string(depth + 1, '[') + std::string(depth + 1, ']'));
  EXPECT_FALSE(qm::json::scan_pretty_array(pretty(deeper), {}));
}

// Each case is one small change to `one`, which is first shown to be accepted, so each refusal
// comes from the named change alone.
TEST(PrettyScanTest, RefusesEveryOtherForm) {
  const std::string one = "[\n  {\n    \"a\": 1,\n    \"b\": \"x\"\n  }\n]";
  ASSERT_TRUE(qm::json::scan_pretty_array(one, {}));
  struct Case {
    const char* name;
    std::string text;
  };
  // The accepted form is narrow. It uses a two-space indent, LF only, no final line break and no
  // surrounding white space, and keys unique and in byte order. Empty containers are written as []
  // and {}. Only the writer's own escapes are allowed, in lower case, and numbers must be spelled
  // as the writer spells them.
  const Case cases[] = {
      {"compact", R"([{"a":1,"b":"x"}])"},
      {"a final line break", one + "\n"},
      {"white space before", " " + one},
      {"another indentation", "[\n {\n    \"a\": 1,\n    \"b\": \"x\"\n  }\n]"},
      {"a tab", "[\n\t{\n    \"a\": 1,\n    \"b\": \"x\"\n  }\n]"},
      {"CR LF", "[\r\n  1\r\n]"},
      {"no blank after the colon", "[\n  {\n    \"a\":1\n  }\n]"},
      {"keys out of order", "[\n  {\n    \"b\": 1,\n    \"a\": 2\n  }\n]"},
      {"a repeated key", "[\n  {\n    \"a\": 1,\n    \"a\": 2\n  }\n]"},
      {"escaped keys out of order", "[\n  {\n    \"a\": 1,\n    \"\\\"\": 2\n  }\n]"},
      {"an empty array spread", "[\n]"},
      {"an empty object spread", "[\n  {\n  }\n]"},
      {"an escaped slash", "[\n  \"\\/\"\n]"},
      {"an escaped letter", "[\n  \"\\u0041\"\n]"},
      {"an escape in upper case", "[\n  \"\\u001F\"\n]"},
      {"a long form for a short escape", "[\n  \"\\u0008\"\n]"},
      {"an escaped surrogate pair", "[\n  \"\\ud83d\\ude00\"\n]"},
      {"an unknown escape", "[\n  \"\\x\"\n]"},
      {"a raw control character", "[\n  \"a\tb\"\n]"},
      {"invalid UTF-8", "[\n  \"\xFF\"\n]"},
      {"a truncated UTF-8 sequence", "[\n  \"\xC3\"\n]"},
      {"an unterminated string", "[\n  \"abc"},
      {"an exponent", "[\n  1e2\n]"},
      {"a capital exponent", "[\n  1E+300\n]"},
      {"a trailing zero", "[\n  1.50\n]"},
      {"negative zero", "[\n  -0\n]"},
      {"a leading zero", "[\n  01\n]"},
      {"out of range", "[\n  1e400\n]"},
      {"a bare word", "[\n  nul\n]"},
      {"a trailing comma", "[\n  1,\n]"},
      {"not an array", "{\n  \"a\": 1\n}"},
      {"a string", "\"a\""},
      {"empty", ""},
      {"a byte-order mark", "\xEF\xBB\xBF[]"},
      {"stray text", "[]x"},
  };
  for (const auto& c : cases) {
    std::string compact;
    PrettyScan scan;
    scan.compact = &compact;
    EXPECT_FALSE(qm::json::scan_pretty_array(c.text, scan)) << c.name;
    // A refused text leaves the compact output exactly as it was.
    EXPECT_EQ(compact, "") << c.name;
  }
}

// The table is indexed by the enum's value, so its order has to match the order of
// PrettyValue::Kind.
const char* kind_name(PrettyValue::Kind kind) {
  static const char* const kNames[] = {"null", "boolean", "number", "string", "array", "object"};
  return kNames[static_cast<int>(kind)];
}

TEST(PrettyScanTest, WalksTheElementsWithTheirMembers) {
  // pretty sorts keys, so the first element's members come out as filepath, timestamp, url, z.
  const std::string text =
      pretty(parse(R"([{"filepath": null, "timestamp": "t", "url": "a\"b", "z": {"url": "inner"}}, 7, "s", [1]])"));
  std::vector<std::string> seen;
  PrettyScan scan;
  // Each element gives its kind and its text as it stands in the pretty document. A string's text
  // is its escaped contents without quotes, as `a\"b` shows. An object also lists its top-level
  // members, and a nested value keeps its line breaks and deeper indentation.
  scan.on_element = [&](const PrettyElement& element) {
    std::string line = std::string(kind_name(element.value.kind)) + " " + std::string(element.value.text);
    for (const auto& member : element.members) {
      line +=
          " | " + std::string(member.key) + " " + kind_name(member.value.kind) + " " + std::string(member.value.text);
    }
    seen.push_back(line);
    return true;
  };
  ASSERT_TRUE(qm::json::scan_pretty_array(text, scan));
  // substr takes a count, not an end. The count is the position p of "\n  },", and starting at
  // offset 4 (past "[\n  ") the text ends at p+4, which is exactly after the element's closing
  // brace.
  const std::string first = text.substr(4, text.find("\n  },"));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"object " + first +
                                          " | filepath null null | timestamp string t | url string a\\\"b | z object "
                                          "{\n      \"url\": \"inner\"\n    }",
                                      "number 7", "string s", "array [\n    1\n  ]"}));
  EXPECT_EQ(qm::json::unescape(R"(a\"b\\c\b\f\n\r\t\u0001\u001f)"), "a\"b\\c\b\f\n\r\t\x01\x1f");

  // An element the caller refuses refuses the text, and its compact text goes.
  std::string compact = "kept";
  scan.compact = &compact;
  // A false return refuses the whole text. Here the fourth element, an array, is refused after
  // three were taken.
  scan.on_element = [](const PrettyElement& element) { return element.value.kind != PrettyValue::Kind::Array; };
  EXPECT_FALSE(qm::json::scan_pretty_array(text, scan));
  // Even though earlier elements were accepted, the compact output stays as it was.
  EXPECT_EQ(compact, "kept");
}

TEST(PrettyScanTest, ElementsMayStartWithARecordsOwnKeys) {
  // leading_keys must open every object element in this order, each exactly once. All of them are
  // required, since the object with only id and b is refused. The keys after them, and everything
  // inside nested objects, must keep byte order.
  static constexpr std::string_view kLeading[] = {"id", "b", "a"};
  PrettyScan scan;
  scan.leading_keys = kLeading;
  struct Case {
    std::vector<std::string> members;  // pretty, at the members' level
    bool taken;
  };
  const std::string sorted = "\"d\": {\n      \"y\": 1,\n      \"z\": 2\n    }";
  const std::string unsorted = "\"a\": {\n      \"z\": 1,\n      \"y\": 2\n    }";
  const Case cases[] = {
      {{"\"id\": 1", "\"b\": 2", "\"a\": 3"}, true},
      {{"\"id\": 1", "\"b\": 2", "\"a\": 3", "\"c\": 4", sorted}, true},
      {{"\"id\": 1", "\"b\": 2", "\"a\": 3", "\"d\": 4", "\"c\": 5"}, false},   // further keys in byte order
      {{"\"id\": 1", "\"b\": 2", "\"a\": 3", "\"c\": 4", "\"id\": 5"}, false},  // a record's key only once
      {{"\"id\": 1", "\"a\": 3", "\"b\": 2"}, false},
      {{"\"id\": 1", "\"b\": 2"}, false},
      {{"\"id\": 1", "\"b\": 2", unsorted}, false},  // free values inside keep byte order
  };
  for (const auto& c : cases) {
    std::string text = "[\n  {";
    // Members are joined at a four-space indent, which is pretty's layout for an object inside the
    // top array.
    for (std::size_t i = 0; i < c.members.size(); ++i) text += (i ? ",\n    " : "\n    ") + c.members[i];
    text += "\n  }\n]";
    EXPECT_EQ(qm::json::scan_pretty_array(text, scan), c.taken) << text;
  }
  // An empty object lacks the leading keys, so it is refused.
  EXPECT_FALSE(qm::json::scan_pretty_array("[\n  {}\n]", scan));
  EXPECT_TRUE(qm::json::scan_pretty_array("[\n  1\n]", scan));  // whether an element must be an object is the caller's
}

// pretty_append returns keep, a byte count of the old text to retain, and tail, the text to write
// after it. Together they must equal the pretty text of the list with the element pushed, both for
// an empty list and for a non-empty one.
TEST(PrettyScanTest, AppendingWritesWhatARewriteWrites) {
  const Value element = parse(R"({"url": "https://a.b/\u00e9", "payload": {"z": [1, 2.5], "a": null}, "n": -3})");
  for (const char* before : {"[]", R"([1, {"a": "x"}, [[]]])"}) {
    Value list = parse(before);
    const std::string text = pretty(list);
    auto append = qm::json::pretty_append(text, element);
    ASSERT_TRUE(append) << before;
    list.push_back(element);
    EXPECT_EQ(text.substr(0, append->keep) + append->tail, pretty(list)) << before;
  }
  // Each refused input is also refused by scan_pretty_array. They are a compact array, an object,
  // and pretty text followed by a space.
  for (const char* before : {R"([{"b":1,"a":2}])", "{}", "[\n  1\n] "}) {
    EXPECT_FALSE(qm::json::pretty_append(before, element)) << before;
  }
}

TEST(PrettyScanTest, FindsTheWholePartOfAnArrayWhoseAppendWasCutShort) {
  const Value before = parse(R"([{"a": "x", "n": 1}, {"a": "y", "p": {"q": [1, 2]}}])");
  const Value element = parse(R"({"a": "caf\u00e9 \"z\"\n", "n": 123456789012345678901234567890, "p": {"q": []}})");
  // An append writes its tail over the closing line; a kill may leave any beginning of it, over the old
  // bytes, and a disk may leave zeros after it.
  for (const Value& list : {Value::array(), before}) {
    Value longer = list;
    longer.push_back(element);
    const std::string text = pretty(list);
    auto append = qm::json::pretty_append(text, element);
    ASSERT_TRUE(append);
    // Each cut stands for a write stopped after cut bytes of the tail.
    for (std::size_t cut = 0; cut < append->tail.size(); ++cut) {
      std::string torn = text.substr(0, append->keep) + append->tail.substr(0, cut);
      // Old bytes past the written part are still on disk, so they are put back to make the torn
      // text.
      if (torn.size() < text.size()) torn += text.substr(torn.size());  // the old closing bytes not yet written over
      auto whole = qm::json::torn_pretty_array(torn);
      // When the written prefix matches the bytes it overwrote, the text is unchanged and there is
      // nothing to mend.
      if (torn == text) {
        EXPECT_FALSE(whole) << "nothing written yet";
        continue;
      }
      ASSERT_TRUE(whole) << cut << ": " << torn;
      const std::string mended = qm::json::mended_pretty_array(torn, *whole);
      EXPECT_TRUE(qm::json::scan_pretty_array(mended, {})) << mended;
      // Once the element's last brace is written it is whole, and stays.
      EXPECT_EQ(parse(mended), cut + 2 >= append->tail.size() ? longer : list) << cut;
      // Zero bytes after the torn text do not change the whole part found.
      EXPECT_EQ(qm::json::torn_pretty_array(torn + std::string(3, '\0')), whole) << cut;
    }
    // Only the closing bracket missing: the new element is whole and stays.
    const std::string whole_element = text.substr(0, append->keep) + append->tail;
    // With only the final "]" missing, the new element is still kept.
    auto whole = qm::json::torn_pretty_array(whole_element.substr(0, whole_element.size() - 1));
    ASSERT_TRUE(whole);
    EXPECT_EQ(parse(qm::json::mended_pretty_array(whole_element, *whole)), longer);
    // A complete append followed by zeros still counts as torn. Its whole part ends just before
    // the closing "\n]", at size minus 2.
    EXPECT_EQ(qm::json::torn_pretty_array(whole_element + std::string(2, '\0')), whole_element.size() - 2);
  }
  // Whole texts, and damage anywhere but at the end, are not for mending.
  for (std::string text :
       {pretty(before), std::string("[]"), std::string("[\n  1,\n  x\n]"), std::string("{\n  \"a\": 1"),
        std::string("[1, 2"), std::string("[]]"), pretty(before) + "x", std::string("")}) {
    // The rejected texts are intact pretty arrays, a bad element in the middle, an open object,
    // compact text, an extra bracket, trailing text and the empty string.
    EXPECT_FALSE(qm::json::torn_pretty_array(text)) << text;
  }
}

}  // namespace
