#include "platform/fs/loaded_file.hpp"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/work_dir.hpp"

namespace {

using qm::fs::LoadedFile;

// Read or mapped, a file gives its bytes and zero bytes after them for the parser's padding, whatever
// its size against the page, and in memory kept from a larger file read before.
TEST(LoadedFile, EitherWayGivesTheBytesAndZeroPadding) {
  qm::test::TempDir temp;
  const auto path = temp.path() / "raw.json";
  for (const std::size_t size :
       std::initializer_list<std::size_t>{0, 1, 4096 - 64, 4096 - 63, 4096, 8191, (6 << 20) + 7, (4 << 20) + 1}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(qm::fs::write_file_atomic(path, bytes));
    auto opened = qm::fs::OpenFile::open(path).value();
    for (bool map : {false, true}) {
      auto file = (map ? LoadedFile::map(opened) : LoadedFile::read(opened)).value();
      ASSERT_EQ(file.text(), bytes) << size << (map ? " mapped" : " read");
      ASSERT_GE(file.capacity(), size + LoadedFile::kPadding);
      EXPECT_EQ(std::string_view(file.text().data() + size, LoadedFile::kPadding),
                std::string(LoadedFile::kPadding, '\0'))
          << size << (map ? " mapped" : " read");
    }
  }
}

// A mapped file replaced meanwhile (the way the program writes its files) still gives the text it had.
TEST(LoadedFile, AMappedFileReplacedKeepsItsText) {
  qm::test::TempDir temp;
  const auto path = temp.path() / "raw.json";
  ASSERT_TRUE(qm::fs::write_file_atomic(path, std::string(10000, 'x')));
  auto file = LoadedFile::map(qm::fs::OpenFile::open(path).value()).value();
  ASSERT_TRUE(qm::fs::write_file_atomic(path, "new"));
  std::filesystem::remove(path);
  EXPECT_EQ(file.text(), std::string(10000, 'x'));
  LoadedFile moved = std::move(file);
  EXPECT_EQ(moved.text().size(), 10000u);
}

}  // namespace
