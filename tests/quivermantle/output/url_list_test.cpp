// URL list files: the two forms of the text, and which files are read at all.

#include "quivermantle/output/url_list.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;

TEST(UrlList, JsonArraysOrLines) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> urls;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"white space", " \n\t\r\n ", {}},
      {"empty array", "[]", {}},
      {"array without strings", "[1, null, {}]", {}},
      {"array items trimmed, # kept", "\n [\" a \", \"\", 5, null, \"#b\"] ", {"a", "#b"}},
      {"lines",
       "https://one\r\n\r\n# note\r\n   # note\r\n  https://two  \r\nhttps://three",
       {"https://one", "https://two", "https://three"}},
      {"an object is read as lines", "{\"a\": 1}", {"{\"a\": 1}"}},
      {"a JSON string keeps its quotes", "\"https://q\"", {"\"https://q\""}},
      {"Unicode white space", "\xe3\x80\x80https://u\xc2\xa0\n", {"https://u"}},
      {"byte-order mark before lines", "\xef\xbb\xbfhttps://a\nhttps://b", {"https://a", "https://b"}},
      {"byte-order mark before an array", "\xef\xbb\xbf[\"https://a\"]", {"https://a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::output::url_list_from_text(c.text), c.urls) << c.name;

  qm::test::TempWorkDir work;
  qm::fs::write_file_atomic("bad.txt", "https://a\n\xff").value();
  auto bad = qm::output::load_url_list("bad.txt");
  ASSERT_FALSE(bad);
  EXPECT_EQ(qm::api::display_api_error(bad.error()),
            std::string("Could not read the URL list bad.txt: ") + qm::fs::kNotUtf8Text);
  auto missing = qm::output::load_url_list("missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(qm::api::display_api_error(missing.error()),
            "Could not read the URL list missing.txt: No such file or directory");
}

TEST(UrlList, OnlyARegularFileOfBoundedSizeIsRead) {
  qm::test::TempWorkDir work;
  fs::create_directory("folder");
  qm::fs::write_file_atomic("big.txt", std::string(16 * 1024 * 1024 + 1, 'a')).value();
  qm::fs::write_file_atomic("limit.txt", std::string(16 * 1024 * 1024, 'a')).value();
  const std::pair<const char*, const char*> refused[] = {
      {"folder", "Could not read the URL list folder: not a regular file"},
      {"big.txt", "Could not read the URL list big.txt: larger than 16 MB"},
      {"/dev/zero", "Could not read the URL list /dev/zero: not a regular file"},  // would be read without end
  };
  for (auto [path, text] : refused) {
    auto list = qm::output::load_url_list(path);
    ASSERT_FALSE(list) << path;
    EXPECT_EQ(qm::api::display_api_error(list.error()), text);
  }
  EXPECT_EQ(qm::output::load_url_list("limit.txt").value().size(), 1u);
}

}  // namespace
