// URL list files: the two forms of the text, and which files are read at all.

#include "quivermantle/output/url_list.hpp"

#include <filesystem>
#include <optional>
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

TEST(UrlList, OnlyARegularTextFileOfBoundedSizeIsRead) {
  qm::test::TempWorkDir work;
  fs::create_directory("folder");
  qm::fs::write_file_atomic("big.txt", std::string(16 * 1024 * 1024 + 1, 'a')).value();
  const std::string start = "https://a.test/";
  qm::fs::write_file_atomic("limit.txt", start + std::string(16 * 1024 * 1024 - start.size(), 'a')).value();
  qm::fs::write_file_atomic("data.bin", std::string("https://a.test/\n\0\x01\x02", 19)).value();
  const std::pair<const char*, const char*> refused[] = {
      {"folder", "Could not read the URL list folder: not a regular file"},
      {"data.bin", "Could not read the URL list data.bin: not a text file (it holds a NUL byte)"},
      {"big.txt", "Could not read the URL list big.txt: larger than 16 MB"},
      {"/dev/zero", "Could not read the URL list /dev/zero: files under /proc, /sys and /dev are not URL lists"},
  };
  for (auto [path, text] : refused) {
    auto list = qm::output::load_url_list(path);
    ASSERT_FALSE(list) << path;
    EXPECT_EQ(qm::api::display_api_error(list.error()), text);
  }
  EXPECT_EQ(qm::output::load_url_list("limit.txt").value().urls.size(), 1u);
}

// The system's own trees hold the process's secrets (its environment, the token among them) and devices:
// no file there is taken for a list, whichever way it is named.
TEST(UrlList, FilesOfTheSystemsOwnTreesAreRefused) {
  qm::test::TempWorkDir work;
  fs::create_symlink("/proc/self/environ", "environ.txt");
  for (const char* path : {"/proc/self/environ", "/proc/self/cmdline", "/sys/kernel/uevent_seqnum", "/dev/null",
                           "/dev/shm/../null", "environ.txt"}) {
    auto list = qm::output::load_url_list(path);
    ASSERT_FALSE(list) << path;
    EXPECT_EQ(qm::api::display_api_error(list.error()), std::string("Could not read the URL list ") + path +
                                                            ": files under /proc, /sys and /dev are not URL lists");
  }
}

// Only http(s) URLs are sent, after the single URL field's rule; every other entry is reported as skipped.
TEST(UrlList, OnlyHttpUrlsAreSentAndTheRestIsSkipped) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://example.com/a?b=1#c", "https://example.com/a?b=1#c"},
      {"HTTP://Example.com", "HTTP://Example.com"},
      {"example.com/page", "https://example.com/page"},
      {"docs.example.com:8443/x", "https://docs.example.com:8443/x"},
      {"http://localhost:8080/", "http://localhost:8080/"},
      {"https://[::1]:9000/", "https://[::1]:9000/"},
      {"https://bÃ¼cher.example/", "https://bÃ¼cher.example/"},
      {"CF_API_TOKEN=abc123", nullptr},
      {"HOME=/root", nullptr},
      {"EMAIL=me@example.com", nullptr},
      {"https://user:pass@example.com/", nullptr},
      {"a-long-secret-token-0123456789", nullptr},
      {"ftp://example.com/file", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://", nullptr},
      {"https://exa mple.com", nullptr},
      {"https://example.com/", nullptr},
      {"https://example.com:99999/", nullptr},
      {"https://example.com:/", nullptr},
      {"https://-example.com/", nullptr},
  };
  for (auto [entry, sent] : cases) {
    auto url = qm::output::sendable_url(entry);
    if (sent) {
      EXPECT_EQ(url, std::optional<std::string>(sent)) << entry;
    } else {
      EXPECT_FALSE(url) << entry << " -> " << url.value_or("");
    }
  }

  qm::test::TempWorkDir work;
  qm::fs::write_file_atomic("list.txt", "# pages\nexample.com/a\nPATH=/usr/bin:/bin\nhttps://b.test/\nnot a url\n")
      .value();
  auto list = qm::output::load_url_list("list.txt").value();
  EXPECT_EQ(list.urls, (std::vector<std::string>{"https://example.com/a", "https://b.test/"}));
  EXPECT_EQ(list.skipped_count, 2u);
  EXPECT_EQ(list.skipped, (std::vector<std::string>{"PATH=/usr/bin:/bin", "not a url"}));
}

// A file that was never a list, a key file say, is told as a count and its first few entries cut short:
// its text does not come back whole.
TEST(UrlList, WhatIsSkippedIsCountedAndOnlyTheFirstFewAreNamedCutShort) {
  qm::test::TempWorkDir work;
  std::string key = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  std::string accented;  // 150 characters of two bytes each
  for (int i = 0; i < 150; ++i) accented += "\xc3\xa9";
  key += accented + "\n";
  for (int i = 0; i < 20000; ++i)
    key += "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW" + std::to_string(i) + "\n";
  key += "-----END OPENSSH PRIVATE KEY-----\nhttps://a.test/\n";
  qm::fs::write_file_atomic("id_ed25519", key).value();
  auto list = qm::output::load_url_list("id_ed25519").value();
  EXPECT_EQ(list.urls, (std::vector<std::string>{"https://a.test/"}));
  EXPECT_EQ(list.skipped_count, 20003u);
  ASSERT_EQ(list.skipped.size(), qm::output::kSkippedShown);
  EXPECT_EQ(list.skipped[0], "-----BEGIN OPENSSH PRIVATE KEY-----");
  EXPECT_EQ(list.skipped[1], accented.substr(0, 2 * qm::output::kSkippedCharacters)) << "cut at a character";
  EXPECT_EQ(list.skipped[9], "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW7");
}

}  // namespace
