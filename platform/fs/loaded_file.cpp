#include "platform/fs/loaded_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace qm::fs {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

}  // namespace

Expected<LoadedFile, std::string> LoadedFile::read(const OpenFile& opened) {
  const struct stat& info = opened.info();
  if (S_ISDIR(info.st_mode)) return unexpected(error_text(EISDIR));
  std::string other;  // what a file that is not a regular one holds: its size is not known ahead
  if (!S_ISREG(info.st_mode)) {
    auto text = opened.read_rest();
    if (!text) return unexpected(std::move(text).error());
    other = std::move(*text);
  }
  const std::size_t size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : other.size();
  // Huge pages only for a large file: a small one (a job store, a short log) would take a whole one.
  const bool large = size >= 2 * kHugePage;
  const std::size_t unit = large ? kHugePage : kPage;
  LoadedFile file;
  file.reserved_ = (size + kPadding + unit - 1) / unit * unit;
  void* base = ::mmap(nullptr, file.reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return unexpected(error_text(errno));
  if (large) ::madvise(base, file.reserved_, MADV_HUGEPAGE);
  file.data_ = static_cast<char*>(base);
  if (!S_ISREG(info.st_mode)) {
    std::memcpy(file.data_, other.data(), size);
    file.size_ = size;
    return file;
  }
  // A file that shrinks meanwhile ends where its reading ends; one that grows is taken at its size.
  while (file.size_ < size) {
    const ssize_t n = ::pread(opened.fd(), file.data_ + file.size_, size - file.size_, static_cast<off_t>(file.size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(error_text(errno));
    if (n == 0) break;
    file.size_ += static_cast<std::size_t>(n);
  }
  return file;
}

Expected<LoadedFile, std::string> LoadedFile::read(const std::filesystem::path& path) {
  auto opened = OpenFile::open(path);
  if (!opened) return unexpected(std::move(opened).error());
  return read(*opened);
}

LoadedFile::LoadedFile(LoadedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)) {}

LoadedFile& LoadedFile::operator=(LoadedFile&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, reserved_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
  }
  return *this;
}

LoadedFile::~LoadedFile() {
  if (data_) ::munmap(data_, reserved_);
}

void reserve_large(std::string& text, std::size_t bytes) {
  const std::size_t used = text.size();
  text.reserve(used + bytes);
  if (bytes < 2 * kHugePage) return;
  // The whole huge pages inside the room not yet written.
  const auto begin = reinterpret_cast<std::uintptr_t>(text.data() + used);
  const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.capacity());
  const std::uintptr_t first = (begin + kHugePage - 1) / kHugePage * kHugePage;
  const std::uintptr_t last = end / kHugePage * kHugePage;
  if (last > first) ::madvise(text.data() + used + (first - begin), last - first, MADV_HUGEPAGE);
}

}  // namespace qm::fs
