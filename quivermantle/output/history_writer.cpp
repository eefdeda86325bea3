#include "quivermantle/output/history_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/pretty_scan.hpp"
#include "platform/runtime/file_writer.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

namespace {

// The writer's side of one log: appends waiting to be written, and what the writer knows of the file.
struct Append {
  json::Value element;
  NotArray not_array = NotArray::Refuse;
  rt::Deliver<AppendResult> deliver;
};

// The file as the writer last left it, whole and in the writer's form; a file that differs in any of these
// was changed by someone else and is read again before it is appended to.
struct FileMark {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileMark& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
  }
};
FileMark mark_of(const struct stat& info) { return {info.st_dev, info.st_ino, info.st_size, info.st_mtim}; }

struct LogWriter {
  std::mutex mutex;  // guards `waiting` and `flush_posted`
  std::vector<Append> waiting;
  bool flush_posted = false;
  std::optional<FileMark> known;  // the file writer's thread only
};

LogWriter& log_writer(std::string_view log_path) {
  // Never destroyed, like the file writer that uses them: a write may still be going on while the process exits.
  static auto* table_lock = new std::mutex();
  static auto* writers = new std::map<std::string, std::unique_ptr<LogWriter>, std::less<>>();
  std::lock_guard guard(*table_lock);
  auto& slot = (*writers)[std::string(log_path)];
  if (!slot) slot = std::make_unique<LogWriter>();
  return *slot;
}

AppendResult fail(AppendFailure::Step step, std::string text) {
  return unexpected(AppendFailure{step, std::move(text)});
}

bool write_at(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
    offset += n;
  }
  return true;
}

// The log's folder made; the error is the file system's text.
Expected<void, std::string> make_log_folder(const stdfs::path& log_path) {
  std::error_code ec;
  stdfs::create_directories(log_path.parent_path(), ec);
  if (ec) return unexpected(fs::error_text(ec.value()));
  return {};
}

class OpenLog {
 public:
  explicit OpenLog(int fd) : fd_(fd) {}
  ~OpenLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenLog(const OpenLog&) = delete;
  OpenLog& operator=(const OpenLog&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Cuts a torn log back to its whole part and closes it again, synced. The error is the system's text.
Expected<void, std::string> mend_file(int fd, const stdfs::path& log_path, std::size_t whole) {
  std::lock_guard guard(history_log_lock(log_path));
  // Cut first: a kill between the two steps leaves a log that is torn again in the same way.
  if (::ftruncate(fd, static_cast<off_t>(whole)) != 0 ||
      !write_at(fd, whole == 1 ? "]" : "\n]", static_cast<off_t>(whole)) || ::fdatasync(fd) != 0)
    return unexpected(fs::error_text(errno));
  return {};
}

// A log in another form than the writer's, or not an array: read the exact way, and either rewritten whole
// with the elements after its own, or refused, or started again.
AppendResult rewrite_whole(LogWriter& writer, const stdfs::path& log_path, std::string_view text,
                           const std::vector<json::Value>& elements, NotArray not_array) {
  json::Value list = json::Value::array();
  if (auto utf8 = fs::check_utf8(text); !utf8) return fail(AppendFailure::Step::Read, std::move(utf8).error());
  auto parsed = parse_log(text);
  if (parsed) {
    list = std::move(*parsed);
  } else if (not_array == NotArray::Refuse) {
    return fail(AppendFailure::Step::NotArray, parsed.error());
  }
  for (const auto& element : elements) list.push_back(element);
  // Renamed into place whole: a reader reads the old log or the new one, and needs no lock for it.
  if (auto written = fs::write_file_atomic(log_path, json::dump(list, json::Style::Pretty)); !written)
    return fail(AppendFailure::Step::Write, std::move(written).error());
  writer.known.reset();
  return {};
}

// Remembers the file as the writer leaves it, or forgets it when that cannot be told.
void remember(LogWriter& writer, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    writer.known = mark_of(info);
  } else {
    writer.known.reset();
  }
}

// A log that is not there yet: written whole, the elements alone.
AppendResult start_log(LogWriter& writer, const stdfs::path& log_path, const std::vector<json::Value>& elements) {
  writer.known.reset();
  const std::string text = "[" + json::pretty_append_tail(true, elements);
  if (auto written = fs::write_file_atomic(log_path, text); !written)
    return fail(AppendFailure::Step::Write, std::move(written).error());
  return {};
}

// A log that someone else changed since the writer last left it, read again: left to the append when it is
// whole in the writer's form, mended in place when torn (`info` then tells its new size), or else rewritten
// whole, which is the append's outcome.
std::optional<AppendResult> take_up(LogWriter& writer, int fd, const stdfs::path& log_path, struct stat& info,
                                    const std::vector<json::Value>& elements, NotArray not_array) {
  writer.known.reset();
  auto read = fs::LoadedFile::read(log_path);
  if (!read) return fail(AppendFailure::Step::Read, std::move(read).error());
  const std::string_view text = read->text();
  if (json::scan_pretty_array(text, {})) return std::nullopt;
  auto whole = json::torn_pretty_array(text);
  if (!whole) return rewrite_whole(writer, log_path, text, elements, not_array);
  if (auto mended = mend_file(fd, log_path, *whole); !mended)
    return fail(AppendFailure::Step::Write, std::move(mended).error());
  if (::fstat(fd, &info) != 0) return fail(AppendFailure::Step::Read, fs::error_text(errno));
  return std::nullopt;
}

// The elements written in place of the closing bracket of a whole log of `info`'s size, then synced; on
// failure the log is put back as it was.
AppendResult write_tail(LogWriter& writer, int fd, const stdfs::path& log_path, const struct stat& info,
                        const std::vector<json::Value>& elements) {
  // An empty array is "[]"; any other ends with its last line "\n]".
  const bool empty = info.st_size == 2;
  const off_t at = empty ? 1 : info.st_size - 2;
  const std::string tail = json::pretty_append_tail(empty, elements);
  int error = 0;
  {
    std::lock_guard guard(history_log_lock(log_path));
    if (!write_at(fd, tail, at)) error = errno;
  }
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  if (error == 0) {
    remember(writer, fd);
    return {};
  }
  std::lock_guard guard(history_log_lock(log_path));
  // Put back as it was; should that fail too, the torn log is mended before its next use.
  if (::ftruncate(fd, info.st_size) != 0 || !write_at(fd, empty ? "]" : "\n]", at) || ::fdatasync(fd) != 0) {
    writer.known.reset();
  } else {
    remember(writer, fd);
  }
  return fail(AppendFailure::Step::Write, fs::error_text(error));
}

// Writes the waiting appends of one log together: their elements in place of the closing bracket, then
// one sync. On any failure the log is put back as it was and no element of them is kept.
AppendResult write_appends(LogWriter& writer, const stdfs::path& log_path, const std::vector<json::Value>& elements,
                           NotArray not_array) {
  if (auto made = make_log_folder(log_path); !made) return fail(AppendFailure::Step::Folder, std::move(made).error());
  const int raw = ::open(log_path.c_str(), O_RDWR | O_CLOEXEC);
  if (raw < 0) {
    if (errno != ENOENT) return fail(AppendFailure::Step::Read, fs::error_text(errno));
    return start_log(writer, log_path, elements);
  }
  OpenLog file(raw);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(AppendFailure::Step::Read, fs::error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(AppendFailure::Step::Read, fs::error_text(EISDIR));
  if (!writer.known || !(*writer.known == mark_of(info))) {
    if (auto outcome = take_up(writer, file.fd(), log_path, info, elements, not_array)) return std::move(*outcome);
  }
  return write_tail(writer, file.fd(), log_path, info, elements);
}

// On the file writer: every append waiting for the log, written together; each is told the outcome.
void flush_log(LogWriter& writer, const std::string& log_path) {
  std::vector<Append> appends;
  {
    std::lock_guard guard(writer.mutex);
    appends.swap(writer.waiting);
    writer.flush_posted = false;
  }
  if (appends.empty()) return;
  std::vector<json::Value> elements;
  elements.reserve(appends.size());
  for (auto& append : appends) elements.push_back(std::move(append.element));
  AppendResult result = fail(AppendFailure::Step::Write, "the history log could not be written");
  try {
    result = write_appends(writer, stdfs::path(log_path), elements, appends.front().not_array);
  } catch (const std::exception& error) {
    writer.known.reset();
    result = fail(AppendFailure::Step::Write, error.what());
  }
  for (auto& append : appends) append.deliver(result);
}

void hand_over(const HistoryLog& log, json::Value element, NotArray not_array, rt::Deliver<AppendResult> deliver) {
  LogWriter& writer = log_writer(log.path);
  bool post = false;
  {
    std::lock_guard guard(writer.mutex);
    writer.waiting.push_back(Append{std::move(element), not_array, std::move(deliver)});
    post = !std::exchange(writer.flush_posted, true);
  }
  if (post) rt::FileWriter::global().post([&writer, path = std::string(log.path)] { flush_log(writer, path); });
}

std::function<void(rt::Deliver<AppendResult>)> starter(const HistoryLog& log, json::Value element, NotArray not_array) {
  return [log, element = std::move(element), not_array](rt::Deliver<AppendResult> deliver) {
    hand_over(log, element, not_array, std::move(deliver));
  };
}

}  // namespace

asio::awaitable<AppendResult> append_to_log(HistoryLog log, json::Value element, NotArray not_array) {
  auto appending = rt::await_delivery<AppendResult>(starter(log, std::move(element), not_array));
  co_return co_await std::move(appending);
}

AppendResult append_to_log_waiting(const HistoryLog& log, json::Value element, NotArray not_array) {
  return rt::wait_delivery<AppendResult>(starter(log, std::move(element), not_array));
}

std::string history_failure_text(const HistoryLog& log, const AppendFailure& failure) {
  std::string reason = failure.text;
  if (failure.step == AppendFailure::Step::NotArray)
    reason = fmt::format("{} is not a JSON array: {}", log.path, failure.text);
  return "The history entry could not be written: " + reason;
}

std::size_t mend_torn_logs(std::span<const HistoryLog> logs) {
  std::size_t mended = 0;
  for (const HistoryLog& log : logs) {
    const stdfs::path path(log.path);
    const int raw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (raw < 0) continue;
    OpenLog file(raw);
    // A whole log in the writer's form ends with its closing line (or is "[]"): only the others are read.
    char end[2] = {};
    const off_t size = ::lseek(file.fd(), 0, SEEK_END);
    if (size >= 2 && ::pread(file.fd(), end, 2, size - 2) == 2 && end[1] == ']' && (end[0] == '\n' || size == 2))
      continue;
    auto read = fs::LoadedFile::read(path);
    if (!read) continue;
    if (auto whole = json::torn_pretty_array(read->text()); whole && mend_file(file.fd(), path, *whole)) ++mended;
  }
  return mended;
}

}  // namespace qm::output
