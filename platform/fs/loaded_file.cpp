#include "platform/fs/loaded_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/base/kept_buffers.hpp"

namespace qm::fs {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

// Memory of an anonymous mapping, unmapped with the object.
struct Region {
  Region(char* base, std::size_t size) : data(base), bytes(size) {}
  Region(Region&& other) noexcept : data(std::exchange(other.data, nullptr)), bytes(std::exchange(other.bytes, 0)) {}
  Region& operator=(Region&& other) noexcept {
    std::swap(data, other.data);
    std::swap(bytes, other.bytes);
    return *this;
  }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  ~Region() {
    if (data) ::munmap(data, bytes);
  }
  char* data;
  std::size_t bytes;
};

KeptBuffers<Region>& kept_regions() {
  static auto* kept = new KeptBuffers<Region>(2);  // never destroyed, like the buffers it keeps
  return *kept;
}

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
  if (auto kept = large ? kept_regions().take(file.reserved_) : std::nullopt) {
    // Touched before: only the padding after this text must be cleared again.
    file.data_ = std::exchange(kept->data, nullptr);
    file.reserved_ = std::exchange(kept->bytes, 0);
  } else {
    void* base = ::mmap(nullptr, file.reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return unexpected(error_text(errno));
    if (large) ::madvise(base, file.reserved_, MADV_HUGEPAGE);
    file.data_ = static_cast<char*>(base);
  }
  if (!S_ISREG(info.st_mode)) {
    std::memcpy(file.data_, other.data(), size);
    file.size_ = size;
  }
  // A file that shrinks meanwhile ends where its reading ends; one that grows is taken at its size.
  while (S_ISREG(info.st_mode) && file.size_ < size) {
    const ssize_t n = ::pread(opened.fd(), file.data_ + file.size_, size - file.size_, static_cast<off_t>(file.size_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(error_text(errno));
    if (n == 0) break;
    file.size_ += static_cast<std::size_t>(n);
  }
  std::memset(file.data_ + file.size_, 0, std::min(file.reserved_ - file.size_, kPadding));
  return file;
}

Expected<LoadedFile, std::string> LoadedFile::map(const OpenFile& opened) {
  const struct stat& info = opened.info();
  if (!S_ISREG(info.st_mode)) return read(opened);
  const auto size = static_cast<std::size_t>(info.st_size);
  LoadedFile file;
  // Zero pages for the padding, the file's pages laid over their start.
  file.reserved_ = (size + kPadding + kPage - 1) / kPage * kPage;
  void* base = ::mmap(nullptr, file.reserved_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return unexpected(error_text(errno));
  file.data_ = static_cast<char*>(base);
  file.mapped_ = true;
  if (size > 0) {
    void* text = ::mmap(base, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, opened.fd(), 0);
    if (text == MAP_FAILED) return unexpected(error_text(errno));
    ::madvise(base, size, MADV_SEQUENTIAL);
  }
  file.size_ = size;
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
      reserved_(std::exchange(other.reserved_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

LoadedFile& LoadedFile::operator=(LoadedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

LoadedFile::~LoadedFile() { release(); }

void LoadedFile::release() {
  if (!data_) return;
  Region region(std::exchange(data_, nullptr), std::exchange(reserved_, 0));
  size_ = 0;
  const std::size_t room = region.bytes;
  if (!std::exchange(mapped_, false) && room >= 2 * kHugePage) kept_regions().keep(std::move(region), room);
}

}  // namespace qm::fs
