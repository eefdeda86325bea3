/*
 * Tests the three file-name helpers against tables of cases. file_stem_from_url turns a URL, or a
 * label given in its place, into a file stem. slugify turns any text into a slug and falls back to
 * "page". fit_file_name joins a prefix and a suffix within a byte limit. Each table row is checked
 * in a loop that streams the row's name into the failure message, so a failing row names itself.
 */
#include "quivermantle/output/file_names.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using qm::output::file_stem_from_url;
using qm::output::slugify;

// One row for file_stem_from_url: when label is set, the rows show it replacing the URL entirely,
// and it is only sanitized, never cut or scheme-stripped.
struct StemCase {
  const char* name;
  std::string url;
  std::optional<std::string> label;
  std::string expected;
};

TEST(FileStemFromUrl, Table) {
  const std::string e_acute = "\xC3\xA9";  // two bytes
  const std::vector<StemCase> cases = {
      {"https host path query", "https://example.com/search?q=1&page=2", std::nullopt, "example.com_search_q=1_page=2"},
      {"http port closing slash", "http://localhost:8080/", std::nullopt, "localhost_8080_"},
      {"http after https", "https://http://a.b", std::nullopt, "a.b"},
      {"https after http", "http://https://a.b", std::nullopt, "a.b"},
      {"https removal joins http", "hthttps://tp://x", std::nullopt, "x"},
      {"capital scheme kept", "HTTPS://A.b", std::nullopt, "HTTPS___A.b"},
      {"escapes and hash kept", "https://a.b/%20#frag=x", std::nullopt, "a.b_%20#frag=x"},
      {"backslash star pipe", "https://a.b/x\\y*z|w\"q<>", std::nullopt, "a.b_x_y_z_w_q__"},
      {"empty", "", std::nullopt, ""},
      {"scheme only", "https://", std::nullopt, ""},
      {"ascii over 60", "https://" + std::string(70, 'a'), std::nullopt, std::string(60, 'a')},
      {"two-byte char at 60/61", std::string(59, 'a') + e_acute + "zz", std::nullopt, std::string(59, 'a')},
      {"two-byte char ends at 60", std::string(58, 'a') + e_acute + "zz", std::nullopt, std::string(58, 'a') + e_acute},
      {"label replaces url", "https://a.b", std::string("My Page"), "My Page"},
      {"long label not cut", "https://a.b", std::string(120, 'L'), std::string(120, 'L')},
      {"empty label", "https://a.b", std::string(""), ""},
      {"label separators", "https://a.b", std::string("a/b\\c:d"), "a_b_c_d"},
      {"label dot dot", "https://a.b", std::string(".."), ".."},
      {"label control chars", "x",
       std::string("a\tb\x1f"
                   "c\x7f"),
       "a_b_c"},
      // Characters that change how a name is shown are dropped: "report<RLO>fdp.exe" would read as
      // "reportexe.pdf".
      {"label bidirectional override", "x",
       std::string("report\xE2\x80\xAE"
                   "fdp.exe"),
       "reportfdp.exe"},
      {"url bidirectional controls", "https://a.b/\xE2\x81\xA7x\xE2\x80\x8F\xD8\x9C\xE2\x80\xAA", std::nullopt,
       "a.b_x"},
      {"C1 control", "x",
       std::string("a\xC2\x85"
                   "b\xC2\x9F"),
       "ab"},
      {"joiners and letters stay", "x",
       std::string("a\xE2\x80\x8D"
                   "b\xC3\xA9"),
       "a\xE2\x80\x8D"
       "b\xC3\xA9"},
  };
  // Streaming c.name after the check labels which row failed, since all rows share one test.
  for (const auto& c : cases) EXPECT_EQ(file_stem_from_url(c.url, c.label), c.expected) << c.name;
}

// One row for slugify: the input text and the exact slug expected.
struct SlugCase {
  const char* name;
  std::string text;
  std::string expected;
};

// The rows show that each run of characters other than letters, digits, marks, join controls,
// connector punctuation and '-' becomes one '_'. Leading and trailing '_' are trimmed, and an
// empty result becomes "page". The cap is 200 characters, not bytes: 300 three-byte ideographs
// (900 bytes) give 200 of them (600 bytes). The cut follows the trim, so 199 'a' + " b" becomes
// 199 'a' + "_b" and is cut to end in '_'.
TEST(Slugify, Table) {
  const std::string cjk = "\xE4\xB8\xAD";  // one ideograph, three bytes
  // Two runs of the same ideograph, 900 and 600 bytes, for the row checking that the 200 cap
  // counts characters.
  std::string cjk300, cjk200;
  for (int i = 0; i < 300; ++i) cjk300 += cjk;
  for (int i = 0; i < 200; ++i) cjk200 += cjk;
  const std::vector<SlugCase> cases = {
      {"address with space slash query", "https://example.com/my page?q=1", "example.com_my_page_q_1"},
      {"dashes stay, underscores trimmed", "-a b-_", "-a_b-"},
      {"two words and bang", "Hello World!", "Hello_World"},
      {"empty", "", "page"},
      {"scheme alone", "https://", "page"},
      {"only underscores", "___", "page"},
      {"only punctuation", "?!&=%#+", "page"},
      {"single emoji", "\xF0\x9F\x98\x80", "page"},
      {"capital scheme", "HTTP://X", "HTTP_X"},
      {"removal forms new scheme", "hthttp://tp://", "http"},
      {"removal forms new scheme mid", "hthttp://tp://a", "http_a"},
      {"schemes anywhere", "a https://b http://c", "a_b_c"},
      {"accented latin", "caf\xC3\xA9 cr\xC3\xA8me", "caf\xC3\xA9_cr\xC3\xA8me"},
      {"greek and cyrillic", "\xCE\xB1\xCE\xB2/\xD0\xB4\xD0\xB0", "\xCE\xB1\xCE\xB2_\xD0\xB4\xD0\xB0"},
      {"combining accent", "e\xCC\x81!", "e\xCC\x81"},
      {"arabic-indic digits", "\xD9\xA1\xD9\xA2 x", "\xD9\xA1\xD9\xA2_x"},
      {"join controls stay",
       "a\xE2\x80\x8C"
       "b\xE2\x80\x8D"
       "c",
       "a\xE2\x80\x8C"
       "b\xE2\x80\x8D"
       "c"},
      {"other format char goes",
       "a\xE2\x80\x8B"
       "b",
       "a_b"},
      {"connector punctuation stays",
       "a\xE2\x80\xBF"
       "b",
       "a\xE2\x80\xBF"
       "b"},
      {"250 ascii letters", std::string(250, 'x'), std::string(200, 'x')},
      {"300 ideographs", cjk300, cjk200},
      {"cut after trim may end in _", std::string(199, 'a') + " b", std::string(199, 'a') + "_"},
      {"invalid utf-8 byte",
       "a\xFF"
       "b",
       "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(slugify(c.text), c.expected) << c.name;
}

// The three checks point to a 255-byte total limit that cuts only the prefix. A 20-byte suffix
// leaves 235 bytes, which hold 78 whole three-byte ideographs. "short" + ".md" fits unchanged. 255
// 'a' + ".x" keeps 253 'a' so the total is exactly 255.
TEST(FitFileName, CutsThePrefixAtACharacterBoundary) {
  const std::string cjk = "\xE4\xB8\xAD";
  std::string prefix;
  for (int i = 0; i < 200; ++i) prefix += cjk;        // 600 bytes
  const std::string suffix = "_20250101_000000.pdf";  // 20 bytes
  std::string name = qm::output::fit_file_name(prefix, suffix);
  EXPECT_EQ(name.size(), 254u);  // 78 ideographs (234 bytes) + suffix; 79 would need 257
  EXPECT_EQ(name.substr(0, 234), prefix.substr(0, 234));
  EXPECT_EQ(name.substr(234), suffix);
  EXPECT_EQ(qm::output::fit_file_name("short", ".md"), "short.md");
  EXPECT_EQ(qm::output::fit_file_name(std::string(255, 'a'), ".x"), std::string(253, 'a') + ".x");
}

}  // namespace
