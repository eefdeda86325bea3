/*
 * Writes files so that a reader sees either the old content or the new, never a partial one. Bytes
 * go to a uniquely named temporary file beside the target, are flushed, and the file is renamed
 * into place; then the folder is flushed so the rename itself lasts. AtomicFileWriter takes the
 * bytes in parts and renames over the target on commit(). StagedFile writes and flushes first,
 * then is placed over a name or only under a free one. The temporary names come from
 * unique_suffix(), and is_staging_name() parses that same pattern so remove_staging_leftovers()
 * can find files a cut-short write left behind.
 */
#include "platform/fs/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <sys/file.h>
#include <set>
#include <mutex>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace qm::fs {

namespace {

// Owns one descriptor and closes it on scope exit; release() hands it back so a caller can check
// close() itself or keep it open.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The per-process random seed keeps names apart when a later process reuses a pid and its counter
// starts again at 0; the counter keeps names apart within one process.
std::string unique_suffix() {
  static std::atomic<unsigned long> counter{0};
  static const unsigned long seed = [] {
    std::random_device device;
    return (static_cast<unsigned long>(device()) << 32) ^ device();
  }();
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, ".tmp.%ld.%lx.%lx", static_cast<long>(::getpid()), seed, counter.fetch_add(1));
  return buffer;
}

// A temporary name beside the target; the target's own name is shortened so the whole stays within the
// 255-byte name limit.
std::filesystem::path temp_path_for(const std::filesystem::path& target) {
  // For example, a 300-byte name is cut to 180, and with a 7-digit pid the result is 1 + 180 + 5 +
  // 7 + 1 + 16 + 1 + 16 = 227 bytes at most.
  std::string name = target.filename().string();
  constexpr std::size_t kKeep = 180;
  if (name.size() > kKeep) name.resize(kKeep);
  return target.parent_path() / ("." + name + unique_suffix());
}

void sync_folder(const std::filesystem::path& folder) {
  // An empty parent path means the target was named relative to the working directory. Failures to
  // open or flush are ignored.
  std::string name = folder.empty() ? std::string(".") : folder.string();
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A short write only advances the position, and an interrupted one is retried, so the loop
    // ends only when every byte is written or on a real error.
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

std::string error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = ::strerror_r(error_number, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}

Expected<AtomicFileWriter, std::string> AtomicFileWriter::create(const std::filesystem::path& target,
                                                                 const WriteOptions& options) {
  // A path ending in a separator names a folder, not a file, so it is refused with the same error
  // a folder target gets.
  if (target.filename().empty()) return unexpected(error_text(EISDIR));
  std::optional<mode_t> mode = options.mode;
  if (!mode) {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
      if (S_ISDIR(existing.st_mode)) return unexpected(error_text(EISDIR));
      // Keeping 07777 carries the setuid, setgid and sticky bits of the replaced file too. stat()
      // follows a link, so these are the link target's bits, while the rename later replaces the
      // link itself.
      mode = existing.st_mode & 07777;
    }
  }

  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_path_for(target);
    // A new file gets 0666 less the umask unless a mode is asked for; with a mode, start private.
    raw = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode ? 0600 : 0666);
    // Only a name clash is retried, up to 16 fresh names; any other error ends the attempt at
    // once.
    if (raw < 0 && errno != EEXIST) return unexpected(error_text(errno));
  }
  if (raw < 0) return unexpected(error_text(EEXIST));
  // Built before fchmod so that fail() can unlink the temporary file if changing its mode fails.
  AtomicFileWriter writer(target, std::move(temp), raw);
  if (mode && ::fchmod(raw, *mode) != 0) return unexpected(writer.fail(errno));
  return writer;
}

AtomicFileWriter::AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd)
    : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(std::exchange(other.fd_, -1)) {}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept {
  if (this != &other) {
    // Whatever this writer held uncommitted is dropped first, so its temporary file does not
    // linger.
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
}

std::string AtomicFileWriter::fail(int error_number) {
  discard();
  return error_text(error_number);
}

Expected<void, std::string> AtomicFileWriter::append(std::string_view bytes) {
  if (fd_ < 0) return unexpected(error_text(EBADF));
  // fail() closes and unlinks the temporary file, which leaves the writer spent (fd_ is -1).
  if (!write_all(fd_, bytes)) return unexpected(fail(errno));
  return {};
}

void AtomicFileWriter::start_writeback() const {
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Expected<void, std::string> AtomicFileWriter::commit() {
  if (fd_ < 0) return unexpected(error_text(EBADF));
  // The data must be on disk before the rename; otherwise a crash could leave the target's name
  // pointing at an empty or partial file.
  if (::fsync(fd_) != 0) return unexpected(fail(errno));
  // fd_ becomes -1 before close(), so the destructor's discard() will not close or unlink anything
  // a second time. For that reason the failure paths below unlink the temporary file themselves.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    const int error_number = errno;
    ::unlink(temp_.c_str());
    return unexpected(error_text(error_number));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int error_number = errno;
    ::unlink(temp_.c_str());
    return unexpected(error_text(error_number));
  }
  // After a successful rename the temporary name is gone; flushing the folder makes the new name
  // survive a crash.
  sync_folder(target_.parent_path());
  return {};
}

Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options) {
  auto writer = AtomicFileWriter::create(target, options);
  if (!writer) return unexpected(std::move(writer).error());
  if (auto written = writer->append(bytes); !written) return written;
  return writer->commit();
}

Expected<void, std::string> write_file_unsynced(const std::filesystem::path& path, std::string_view bytes,
                                                Taken taken) {
  // With O_CREAT, O_EXCL fails on any existing name, a link included. O_TRUNC rewrites an existing
  // file, and O_NOFOLLOW still refuses a link there.
  const int how = taken == Taken::Refused ? O_EXCL : O_TRUNC;
  const int raw = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | how, 0666);
  if (raw < 0) return unexpected(error_text(errno));
  Fd fd(raw);
  if (!write_all(fd.get(), bytes)) return unexpected(error_text(errno));
  ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  // release() comes first so the close result can be reported and the Fd destructor does not close
  // the descriptor again.
  if (::close(fd.release()) != 0) return unexpected(error_text(errno));
  return {};
}

Expected<void, std::string> sync_file_system(const std::filesystem::path& path) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return unexpected(error_text(errno));
  Fd fd(raw);
  if (::syncfs(fd.get()) != 0) return unexpected(error_text(errno));
  return {};
}

Expected<OpenFile, std::string> OpenFile::open(const std::filesystem::path& path, int flags) {
  // fstat() on the opened descriptor describes the file actually opened, even if the path is
  // changed afterwards.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return unexpected(error_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // errno is saved before close(), which could overwrite it.
    const int error_number = errno;
    ::close(fd);
    return unexpected(error_text(error_number));
  }
  return OpenFile(fd, info);
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<std::string, std::string> OpenFile::read_rest(std::size_t max_bytes) const {
  std::string out;
  // st_size only sizes the reservation. A file reporting 0 (for example under /proc) is still read
  // until end of file.
  if (info_.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(info_.st_size), max_bytes));
  char buffer[65536];
  // The check comes before each read, so the result can exceed max_bytes by up to one 64 KiB read:
  // with max 10 and a 100-byte file, one read returns 100 and the loop stops. A result longer than
  // max_bytes is how a caller tells that the limit was passed.
  while (out.size() <= max_bytes) {
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(error_text(errno));
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

Expected<StagedFile, std::string> StagedFile::write(const std::filesystem::path& target, std::string_view bytes,
                                                    const WriteOptions& options) {
  std::filesystem::path temp;
  int raw = -1;
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_path_for(target);
    // A new file gets 0666 less the umask unless a mode is asked for; with a mode, start private.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode ? 0600 : 0666);
    if (raw < 0 && errno != EEXIST) return unexpected(error_text(errno));
  }
  if (raw < 0) return unexpected(error_text(EEXIST));
  Fd fd(raw);
  // From here on, any early return drops `staged`, whose destructor unlinks the temporary file,
  // and `fd` closes the descriptor.
  StagedFile staged(temp);

  if (options.mode && ::fchmod(fd.get(), *options.mode) != 0) return unexpected(error_text(errno));
  if (!write_all(fd.get(), bytes)) return unexpected(error_text(errno));
  if (::fsync(fd.get()) != 0) return unexpected(error_text(errno));
  if (::close(fd.release()) != 0) return unexpected(error_text(errno));
  return staged;
}

StagedFile::~StagedFile() {
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Expected<void, std::string> StagedFile::place_over(const std::filesystem::path& path) {
  if (::rename(temp_.c_str(), path.c_str()) != 0) return unexpected(error_text(errno));
  // Clearing the path stops the destructor from unlinking the file that now carries the real name.
  temp_.clear();
  sync_folder(path.parent_path());
  return {};
}

Expected<bool, std::string> StagedFile::place_new(const std::filesystem::path& path) {
  int status = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
  if (status != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without the no-replace rename: a hard link fails just the same on a taken name.
    status = ::link(temp_.c_str(), path.c_str());
    if (status == 0) ::unlink(temp_.c_str());
  }
  if (status != 0) {
    // errno here comes from whichever call ran last, the rename or the link; EEXIST means the name
    // is taken, not an error.
    if (errno == EEXIST) return false;
    return unexpected(error_text(errno));
  }
  temp_.clear();
  sync_folder(path.parent_path());
  return true;
}

Expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                            const std::function<std::string(unsigned n)>& name,
                                                            std::string_view bytes) {
  // Staged once beside the first candidate name; each candidate is then tried in turn. If none can
  // be placed, the staged file's destructor removes it.
  auto staged = StagedFile::write(folder / name(1), bytes);
  if (!staged) return unexpected(std::move(staged).error());
  constexpr unsigned kMostNames = 10000;
  for (unsigned n = 1; n <= kMostNames; ++n) {
    std::filesystem::path path = folder / name(n);
    auto placed = staged->place_new(path);
    if (!placed) return unexpected(std::move(placed).error());
    if (*placed) return path;
  }
  return unexpected(error_text(EEXIST));
}

Expected<std::filesystem::path, std::string> make_new_folder(const std::filesystem::path& parent,
                                                             const std::function<std::string(unsigned n)>& name) {
  constexpr unsigned kMostNames = 10000;
  for (unsigned n = 1; n <= kMostNames; ++n) {
    std::filesystem::path path = parent / name(n);
    // mkdir() fails with EEXIST for a file, folder or link of that name and never follows a link,
    // so nothing existing is taken over. The new folder gets 0777 less the umask.
    if (::mkdir(path.c_str(), 0777) == 0) return path;
    if (errno != EEXIST) return unexpected(error_text(errno));
  }
  return unexpected(error_text(EEXIST));
}

bool is_staging_name(std::string_view name) {
  // "." name ".tmp." pid "." hex "." hex
  auto hex_run = [](std::string_view text, bool decimal) {
    return !text.empty() && std::ranges::all_of(text, [decimal](char c) {
      bool digit = c >= '0' && c <= '9';
      return digit || (!decimal && c >= 'a' && c <= 'f');
    });
  };
  if (name.size() < 2 || name.front() != '.') return false;
  auto last = name.rfind('.');
  // Parsed from the end. For example, ".a.tmp.12.ff.3" gives "3" and "ff" as hex and "12" as
  // decimal, leaving ".a.tmp", which ends in ".tmp" and is longer than 5 characters.
  if (last == std::string_view::npos || !hex_run(name.substr(last + 1), false)) return false;
  name = name.substr(0, last);
  last = name.rfind('.');
  if (last == std::string_view::npos || !hex_run(name.substr(last + 1), false)) return false;
  name = name.substr(0, last);
  last = name.rfind('.');
  if (last == std::string_view::npos || !hex_run(name.substr(last + 1), true)) return false;
  name = name.substr(0, last);
  // Requiring more than 5 characters means ".tmp" alone or "..tmp" do not match: at least the
  // leading dot and one character of the target's name are needed.
  return name.size() > 5 && name.ends_with(".tmp");
}

std::size_t remove_staging_leftovers(const std::filesystem::path& root) {
  namespace stdfs = std::filesystem;
  std::size_t removed = 0;
  std::error_code ec;
  stdfs::recursive_directory_iterator it(root, stdfs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != stdfs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_error;
    // is_regular_file() follows links, so the is_symlink() check keeps links to regular files from
    // being unlinked. The walk does not enter linked folders.
    if (!it->is_regular_file(type_error) || it->is_symlink(type_error)) continue;
    if (!is_staging_name(it->path().filename().native())) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

Expected<void, FolderLockError> lock_folder_for_process(const std::filesystem::path& folder,
                                                        std::chrono::milliseconds wait) {
  // Serialises threads of this process. The mutex is also held while waiting below, so other
  // callers wait with it.
  static std::mutex mutex;
  static std::set<std::pair<dev_t, ino_t>> held;
  std::lock_guard guard(mutex);
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return unexpected(FolderLockError{LockFailure::Error, error_text(errno)});
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return unexpected(FolderLockError{LockFailure::Error, error_text(errno)});
  // Keyed by device and inode, so one folder reached through different paths counts as one lock.
  const std::pair<dev_t, ino_t> key{info.st_dev, info.st_ino};
  // This check must come before flock(): a second open of the same folder is a separate open file
  // description, so flock() on it would conflict with this process's own lock. Closing this new
  // descriptor leaves the held lock in place.
  if (held.contains(key)) return {};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Retried every 50 ms until `wait` has passed; a wait of zero makes one attempt.
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return unexpected(FolderLockError{LockFailure::Error, error_text(errno)});
    if (std::chrono::steady_clock::now() >= deadline) return unexpected(FolderLockError{LockFailure::Busy, {}});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Held for the life of the process: the descriptor is never closed.
  fd.release();
  held.insert(key);
  return {};
}

Expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  auto file = OpenFile::open(path);
  if (!file) return unexpected(std::move(file).error());
  // Checked via fstat so that a folder is refused with EISDIR before any read is tried.
  if (S_ISDIR(file->info().st_mode)) return unexpected(error_text(EISDIR));
  return file->read_rest();
}

}  // namespace qm::fs
