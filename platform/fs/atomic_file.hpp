#pragma once

// Whole-file writes that never leave a torn file behind: the bytes go to a new temporary file beside the
// target, are flushed to disk, and the temporary file is renamed over the target. A crash, a kill or a full
// disk leaves either the old file or the new one; two saves to one path at once each write their own
// temporary file, and the later rename wins whole.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

#include <utility>

#include "platform/base/expected.hpp"

namespace qm::fs {

struct WriteOptions {
  // Permission bits of the written file (e.g. 0600). Unset: those of the file being replaced, or
  // 0666 less the umask for a new file.
  std::optional<mode_t> mode;
};

// Writes `bytes` as the whole content of `target`. The folder must exist. The error is the system's text
// ("No such file or directory", "No space left on device", ...).
Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options = {});

// The same written in parts: a temporary file beside the target that takes the bytes as they come and
// becomes the target whole on commit(). Dropped uncommitted (or after a failure), it leaves no trace.
class AtomicFileWriter {
 public:
  static Expected<AtomicFileWriter, std::string> create(const std::filesystem::path& target,
                                                        const WriteOptions& options = {});
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
  ~AtomicFileWriter();

  Expected<void, std::string> append(std::string_view bytes);
  // Starts writing what was appended to disk without waiting for it, so that commit() has less left to do.
  void start_writeback() const;
  // Flushed to disk, renamed over the target, the folder flushed. The writer is spent afterwards.
  Expected<void, std::string> commit();
  // The temporary file, open for reading and writing (-1 once committed or dropped).
  int fd() const { return fd_; }

 private:
  AtomicFileWriter(std::filesystem::path target, std::filesystem::path temp, int fd);
  void discard();
  std::string fail(int error_number);
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// What a write does when its name is taken.
enum class Taken {
  Refused,  // the file is made new (O_EXCL | O_NOFOLLOW): any file or link of that name fails it (EEXIST)
  Own,      // the name is a file the caller made: it is rewritten in place, yet never through a link (ELOOP)
};
// Writes a whole file without waiting for the disk (its writing is only started): for many files that share
// one durable point (sync_file_system), with a file written through the atomic writer last.
Expected<void, std::string> write_file_unsynced(const std::filesystem::path& path, std::string_view bytes,
                                                Taken taken = Taken::Refused);
// Flushes everything written to the file system that holds `path` (syncfs).
Expected<void, std::string> sync_file_system(const std::filesystem::path& path);

// A file opened for reading (O_RDONLY | O_CLOEXEC and `flags`), closed with the object, and what fstat
// says of it.
class OpenFile {
 public:
  static Expected<OpenFile, std::string> open(const std::filesystem::path& path, int flags = 0);
  OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), info_(other.info_) {}
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile();
  int fd() const { return fd_; }
  const struct stat& info() const { return info_; }
  // What is left to read; stops once more than `max_bytes` are read.
  Expected<std::string, std::string> read_rest(std::size_t max_bytes = SIZE_MAX) const;

 private:
  OpenFile(int fd, const struct stat& info) : fd_(fd), info_(info) {}
  int fd_;
  struct stat info_;
};

// Writes `bytes` whole as a new file in `folder`, under the first of name(1), name(2), ... that no file has
// yet; never replaces a file, so saves that pick the same name at once each keep their own. Gives the path.
Expected<std::filesystem::path, std::string> write_new_file(const std::filesystem::path& folder,
                                                            const std::function<std::string(unsigned n)>& name,
                                                            std::string_view bytes);

// Makes a new folder in `parent` under the first of name(1), name(2), ... that nothing has yet: a file,
// folder or link of that name is never taken over. Gives its path.
Expected<std::filesystem::path, std::string> make_new_folder(const std::filesystem::path& parent,
                                                             const std::function<std::string(unsigned n)>& name);

// A file written whole and flushed under a temporary name beside `target`, waiting to be given its name.
// Removed when it is dropped unplaced.
class StagedFile {
 public:
  static Expected<StagedFile, std::string> write(const std::filesystem::path& target, std::string_view bytes,
                                                 const WriteOptions& options = {});
  StagedFile(StagedFile&& other) noexcept : temp_(std::move(other.temp_)) { other.temp_.clear(); }
  StagedFile& operator=(StagedFile&&) = delete;
  ~StagedFile();

  // Renames it over `path`, replacing a file of that name.
  Expected<void, std::string> place_over(const std::filesystem::path& path);
  // Renames it to `path` unless a file has that name: true when placed, false when the name is taken.
  Expected<bool, std::string> place_new(const std::filesystem::path& path);

 private:
  explicit StagedFile(std::filesystem::path temp) : temp_(std::move(temp)) {}
  std::filesystem::path temp_;
};

// Whether `name` is one of the temporary names this writer gives (".<name>.tmp.<pid>.<hex>.<hex>").
bool is_staging_name(std::string_view name);
// Removes the temporaries that writes cut short (a kill, a crash) left anywhere under `root`; symbolic
// links are not followed. Only for when no write can be running. Gives how many were removed.
std::size_t remove_staging_leftovers(const std::filesystem::path& root);

// Takes an exclusive lock on the folder that this process then holds until it ends (released at exec).
// Another process's lock is waited for up to `wait`; taking it again in the same process succeeds at once.
enum class LockFailure { Busy, Error };
struct FolderLockError {
  LockFailure kind;
  std::string text;  // the system's text for Error
};
Expected<void, FolderLockError> lock_folder_for_process(const std::filesystem::path& folder,
                                                        std::chrono::milliseconds wait);

// Reads a whole file; the error is the system's text.
Expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The system's text for an errno value, in the C locale's wording.
std::string error_text(int error_number);

// Writes all of `bytes` to `fd`, going on after interruptions; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

}  // namespace qm::fs
