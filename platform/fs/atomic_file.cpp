#include "platform/fs/atomic_file.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::fs {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { int fd = fd_; fd_ = -1; return fd; }
  void reset() { if (fd_ >= 0) ::close(fd_); fd_ = -1; }

 private:
  int fd_;
};

std::string unique_suffix() {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long seed = [] {
    std::random_device device;
    return (static_cast<unsigned long>(device()) << 32) ^ device();
  }();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ".tmp.%ld.%lx.%lx", static_cast<long>(::getpid()), seed,
                counter.fetch_add(1));
  return buffer;
}

// A temporary name beside the target; the target's own name is shortened so the whole stays within the
// 255-byte name limit.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  constexpr std::size_t kKeep = 180;
  if (name.size() > kKeep) name.resize(kKeep);
  return target.parent_path() / ("." + name + unique_suffix());
}

bool write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

void sync_folder(const std::filesystem::path& folder) {
  std::string name = folder.empty() ? std::string(".") : folder.string();
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options) {
  if (target.filename().empty()) return unexpected(error_text(EISDIR));
  std::optional<mode_t> mode = options.mode;
  if (!mode) {
    struct stat existing{};
    if (::stat(target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return unexpected(error_text(EISDIR));
      mode = existing.st_mode & 07777;
    }
  }

  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_path_for(target);
    // A new file gets 0666 less the umask unless a mode is asked for; with a mode, start private.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    if (raw < 0 && errno != EEXIST) return unexpected(error_text(errno));
  }
  if (raw < 0) return unexpected(error_text(EEXIST));
  Fd fd(raw);

  auto fail = [&](int error_number) -> Expected<void, std::string> {
    fd.reset();
    ::unlink(temp.c_str());
    return unexpected(error_text(error_number));
  };

  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (!write_all(fd.get(), bytes)) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  sync_folder(target.parent_path());
  return {};
}

Expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return unexpected(error_text(errno));
  Fd fd(raw);
  struct stat info{};
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) return unexpected(error_text(EISDIR));
  std::string out;
  if (info.st_size > 0) out.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(error_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace qm::fs
