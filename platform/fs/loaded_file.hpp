#pragma once

// Files read whole into memory of their own, or mapped, for readers that walk large texts at once.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/expected.hpp"
#include "platform/fs/atomic_file.hpp"

namespace qm::fs {

// A file read whole, followed by at least kPadding zero bytes (room a vectorised parser may read past the
// text's end). The memory is taken in huge pages where the system gives them (touching a large text page by
// page is what costs here); a large one is kept for the next large read when the object goes
// (platform/base/kept_buffers.hpp).
class LoadedFile {
 public:
  static constexpr std::size_t kPadding = 64;

  // The errors are the file system's texts, as reading the file would give them.
  static Expected<LoadedFile, std::string> read(const OpenFile& opened);
  static Expected<LoadedFile, std::string> read(const std::filesystem::path& path);
  // A regular file mapped read-only instead: its text stays in the page cache, not in the program's own
  // memory. The file must not shrink in place while mapped (the files mapped are only ever replaced whole).
  // A file of another kind is read.
  static Expected<LoadedFile, std::string> map(const OpenFile& opened);

  LoadedFile(LoadedFile&& other) noexcept;
  LoadedFile& operator=(LoadedFile&& other) noexcept;
  ~LoadedFile();

  std::string_view text() const { return {data_, size_}; }
  std::size_t capacity() const { return reserved_; }  // readable bytes from text().data()

 private:
  LoadedFile() = default;
  void release();
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t reserved_ = 0;
  bool mapped_ = false;
};

}  // namespace qm::fs
