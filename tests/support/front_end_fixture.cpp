/*
 * Compares a front-end fixture in the source tree with the text the back end writes. When
 * QM_UPDATE_FIXTURES is exactly "1", the file is first rewritten atomically, then read back and
 * checked by the same comparison.
 */
#include "tests/support/front_end_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "tests/support/paths.hpp"

namespace qm::test {

void expect_front_end_fixture(std::string_view path, const std::string& written) {
  const std::filesystem::path fixture = std::filesystem::path(source_dir()) / path;
  if (const char* update = std::getenv("QM_UPDATE_FIXTURES"); update && std::string_view(update) == "1") {
    fs::write_file_atomic(fixture, written).value();
  }
  auto committed = fs::read_file(fixture);
  ASSERT_TRUE(committed) << fixture << ": " << committed.error();
  EXPECT_EQ(*committed, written) << fixture << " differs from the back end's; QM_UPDATE_FIXTURES=1 rewrites it";
}

}  // namespace qm::test
