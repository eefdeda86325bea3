/*
 * Checks that reading a file as UTF-8 text returns its bytes unchanged when they are valid UTF-8
 * and fails with kNotUtf8Text otherwise, and that check_utf8 reaches the same verdict on the bytes
 * in memory. Each case is written to one path in turn, read back through read_utf8_file and
 * compared with check_utf8. Paths that cannot be read give the operating system's error text
 * instead.
 */
#include "platform/fs/utf8_file.hpp"

#include <string>

#include <gtest/gtest.h>

#include "platform/fs/atomic_file.hpp"
#include "tests/support/work_dir.hpp"

namespace {

TEST(Utf8File, ReadsUtf8TextAndRefusesOtherBytes) {
  qm::test::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII and multi-byte characters", "a \xc3\xa9 \xe8\xaa\x9e \xf0\x9f\x98\x80", true},
      {"a stray continuation byte", "a\x80", false},
      {"a sequence cut short at the end", "a\xe8\xaa", false},
      {"an over-long form", "\xc0\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
  };
  for (const auto& c : cases) {
    const auto path = dir.path() / "file.txt";
    qm::fs::write_file_atomic(path, c.bytes).value();
    auto read = qm::fs::read_utf8_file(path);
    EXPECT_EQ(bool(qm::fs::check_utf8(c.bytes)), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(read.value(), c.bytes) << c.name;
    } else {
      EXPECT_EQ(read.error(), qm::fs::kNotUtf8Text) << c.name;
      // A failed check_utf8 carries the same error text as a failed read, so either can be
      // compared against kNotUtf8Text.
      EXPECT_EQ(qm::fs::check_utf8(c.bytes).error(), qm::fs::kNotUtf8Text) << c.name;
    }
  }
  // A file that cannot be read gives the system's text.
  EXPECT_EQ(qm::fs::read_utf8_file(dir.path() / "missing.txt").error(), "No such file or directory");
  EXPECT_EQ(qm::fs::read_utf8_file(dir.path()).error(), "Is a directory");
}

}  // namespace
