#include "platform/base/text.hpp"

#include <gtest/gtest.h>

namespace qm::text {
namespace {

TEST(Text, HexDigitsBothWays) {
  EXPECT_EQ(hex_digit('0'), 0);
  EXPECT_EQ(hex_digit('a'), 10);
  EXPECT_EQ(hex_digit('F'), 15);
  EXPECT_EQ(hex_digit('g'), -1);
  EXPECT_EQ(hex_encode(std::string_view("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(hex_encode("\xab", HexCase::upper), "AB");
}

TEST(Text, PercentEncodingKeepsOnlyTheUnreservedAndWhatTheCallerNames) {
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  EXPECT_EQ(percent_encode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
  EXPECT_EQ(percent_encode("/home/a b", {.also_plain = "/"}), "/home/a%20b");
  EXPECT_EQ(percent_encode("a b+c", {.also_plain = "", .space_as_plus = true}), "a+b%2Bc");
}

TEST(Text, PercentDecodingLeavesBrokenEscapesAlone) {
  const struct {
    std::string_view in;
    bool plus_is_space;
    std::string_view out;
  } cases[] = {
      {"a%20b", false, "a b"}, {"%2f%2F", false, "//"}, {"100%", false, "100%"},
      {"%4", false, "%4"},     {"%zz", false, "%zz"},   {"%41", false, "A"},
      {"a+b", false, "a+b"},   {"a+b", true, "a b"},    {"a%2Fb%zz%4", false, "a/b%zz%4"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.plus_is_space), c.out) << c.in;
}

}  // namespace
}  // namespace qm::text
