/*
 * Compares text a test writes with a file committed in the source tree. When QM_UPDATE_FIXTURES is
 * set, the file is rewritten before the comparison, which then passes. expect_fixture_block
 * splices new text into a marked block and hands the whole result to expect_fixture_file, so a
 * block is checked and rewritten the same way as a whole file.
 */
#include "tests/support/fixture_file.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "tests/support/paths.hpp"

namespace qm::test {

namespace {

std::filesystem::path in_source_tree(std::string_view path) { return std::filesystem::path(source_dir()) / path; }

}  // namespace

void expect_fixture_file(std::string_view path, const std::string& written) {
  const std::filesystem::path fixture = in_source_tree(path);
  // Only the exact value "1" rewrites; any other value, or none, only compares. A failed write is
  // not ignored, because value() is taken on its result.
  if (const char* update = std::getenv("QM_UPDATE_FIXTURES"); update && std::string_view(update) == "1") {
    fs::write_file_atomic(fixture, written).value();
  }
  auto committed = fs::read_file(fixture);
  ASSERT_TRUE(committed) << fixture << ": " << committed.error();
  EXPECT_EQ(*committed, written) << fixture << " differs from what the code writes; QM_UPDATE_FIXTURES=1 rewrites it";
}

void expect_fixture_block(std::string_view path, std::string_view name, const std::string& written) {
  auto committed = fs::read_file(in_source_tree(path));
  ASSERT_TRUE(committed) << path << ": " << committed.error();
  const std::string begin = "<!-- BEGIN " + std::string(name) + " -->\n";
  const std::string end = "<!-- END " + std::string(name) + " -->";
  const auto from = committed->find(begin);
  // END is searched for only after BEGIN, and a missing BEGIN keeps npos, so the one assertion
  // covers both. The splice keeps everything through the BEGIN line, then `written`, then the file
  // from END onward, so `written` needs its own final newline for END to start a line.
  const auto to = from == std::string::npos ? from : committed->find(end, from);
  ASSERT_NE(to, std::string::npos) << path << " has no block between " << begin << " and " << end;
  expect_fixture_file(path, committed->substr(0, from + begin.size()) + written + committed->substr(to));
}

}  // namespace qm::test
