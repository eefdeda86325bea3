#include "platform/json/escape.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/json/tree.hpp"

namespace {

// A string's raw text read as the parser reads the same string: refused alike, the same text, and canonical
// exactly where the writer writes it back as it stands; each piece at every place against 16-byte blocks.
TEST(RawText, ReadsEscapesAsTheParserDoes) {
  const std::string pieces[] = {
      R"(plain)",   R"(\"quoted\")", R"(\\)",     R"(\\\\\")", R"(a\nb\tc\r\b\f)", R"(\/)",       R"(\u00e9)",
      R"(\u00E9)",  R"(\u001f)",     R"(\u001F)", R"(\u000a)", R"(\ud83d\ude00)",  R"(\ud83d)",   R"(\ude00)",
      R"(\ud83dx)", R"(\u12)",       R"(\x)",     R"(\)",      R"(\\\)",           "\xc4\xb0\\n", R"(\u0130\\u)",
  };
  for (const auto& piece : pieces) {
    for (std::size_t shift = 0; shift < 18; ++shift) {
      for (const std::string& after : {std::string(), std::string(20, 'z')}) {
        const std::string raw = std::string(shift, 'a') + piece + after;
        const auto parsed = qm::json::parse("\"" + raw + "\"");
        const auto read = qm::json::RawText::read(raw);
        ASSERT_EQ(read.has_value(), parsed.has_value()) << raw;
        if (!read) continue;
        const std::string text = parsed->get<std::string>();
        EXPECT_EQ(read->text(), text) << raw;
        EXPECT_EQ(read->size, text.size()) << raw;
        EXPECT_EQ(read->escaped, text != raw) << raw;
        EXPECT_EQ(read->canonical, qm::json::dump(qm::json::Value(text)) == "\"" + raw + "\"") << raw;
      }
    }
  }
}

}  // namespace
