/*
 * Example tests of the text helpers: hex digits and hex encoding, percent encoding and decoding,
 * and number parsing that refuses any text that is not wholly a number.
 */
#include "platform/base/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>

namespace qm::text {
namespace {

TEST(Text, HexDigitsBothWays) {
  EXPECT_EQ(hex_digit('0'), 0);
  EXPECT_EQ(hex_digit('a'), 10);
  EXPECT_EQ(hex_digit('F'), 15);
  EXPECT_EQ(hex_digit('g'), -1);
  // The length of 3 is given explicitly so the leading zero byte is encoded too, not taken as the
  // end of the text.
  EXPECT_EQ(hex_encode(std::string_view("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(hex_encode("\xab", HexCase::upper), "AB");
}

TEST(Text, PercentEncodingKeepsOnlyTheUnreservedAndWhatTheCallerNames) {
  EXPECT_EQ(percent_encode("a-b.c_d~e"), "a-b.c_d~e");
  // Each byte of a multi-byte character is escaped on its own, in upper-case hex.
  EXPECT_EQ(percent_encode("a b/c?d=é"), "a%20b%2Fc%3Fd%3D%C3%A9");
  EXPECT_EQ(percent_encode("/home/a b", {.also_plain = "/"}), "/home/a%20b");
  // With space_as_plus, a space becomes '+', and a literal '+' is escaped so it does not decode
  // back as a space.
  EXPECT_EQ(percent_encode("a b+c", {.also_plain = "", .space_as_plus = true}), "a+b%2Bc");
}

// An escape without two hex digits after '%' is copied unchanged, and '+' becomes a space only
// when plus_is_space is set.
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

// The same text is parsed into both widths. 65536 fits 64 bits but not 16, one past UINT64_MAX is
// refused, and so are signs, blanks, decimals, hex and exponents.
TEST(Text, AWholeNumberIsDigitsOnlyAndFitsItsType) {
  const struct {
    std::string_view in;
    std::optional<std::uint64_t> as_u16;  // none: refused
    std::optional<std::uint64_t> as_u64;
  } cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"65535", 65535, 65535},
      {"65536", std::nullopt, 65536},
      {"18446744073709551615", std::nullopt, UINT64_MAX},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-0", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"12a", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto u16 = whole_number<std::uint16_t>(c.in);
    // The 16-bit result is widened to a 64-bit optional so it can be compared with the table's
    // column.
    EXPECT_EQ(u16 ? std::optional<std::uint64_t>(*u16) : std::nullopt, c.as_u16) << '"' << c.in << '"';
    EXPECT_EQ(whole_number<std::uint64_t>(c.in), c.as_u64) << '"' << c.in << '"';
  }
}

TEST(Text, ADecimalNumberIsTheWholeText) {
  EXPECT_EQ(decimal_number("1.5"), 1.5);
  EXPECT_EQ(decimal_number("-2e3"), -2000.0);
  EXPECT_EQ(decimal_number("7"), 7.0);
  // "inf" is accepted and gives infinity, while the hex float "0x1p3" and a comma decimal are
  // refused.
  EXPECT_TRUE(std::isinf(decimal_number("inf").value()));
  for (std::string_view refused : {"", "1.5x", " 1", "1 ", "+1", "0x1p3", "1,5"})
    EXPECT_EQ(decimal_number(refused), std::nullopt) << '"' << refused << '"';
}

}  // namespace
}  // namespace qm::text
