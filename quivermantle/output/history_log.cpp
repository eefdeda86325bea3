#include "quivermantle/output/history_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/base/kept_buffers.hpp"
#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/pretty_scan.hpp"
#include "platform/json/utf8.hpp"
#include "platform/runtime/file_writer.hpp"

namespace qm::output {

namespace stdfs = std::filesystem;

std::mutex& history_log_lock(const stdfs::path& log_path) {
  static std::mutex table_lock;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::error_code ec;
  stdfs::path key = stdfs::weakly_canonical(stdfs::absolute(log_path, ec), ec);
  if (ec) key = stdfs::absolute(log_path, ec).lexically_normal();
  std::lock_guard guard(table_lock);
  auto& slot = locks[key.native()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

const json::Record<LogEntry>& describe(json::Tag<LogEntry>) {
  static const json::Record<LogEntry> r = json::Record<LogEntry>("LogEntry")
                                              .required("filepath", &LogEntry::filepath)
                                              .optional("payload", &LogEntry::payload)
                                              .required("timestamp", &LogEntry::timestamp)
                                              .required("url", &LogEntry::url);
  return r;
}

const json::Record<HistoryEntry>& describe(json::Tag<HistoryEntry>) {
  static const json::Record<HistoryEntry> r = json::Record<HistoryEntry>("HistoryEntry")
                                                  .required("entry_type", &HistoryEntry::entry_type)
                                                  .required("url", &HistoryEntry::url)
                                                  .nullable("filepath", &HistoryEntry::filepath)
                                                  .required("timestamp", &HistoryEntry::timestamp);
  return r;
}

namespace {

const char* json_type_name(const json::Value& value) {
  switch (value.type()) {
    case json::Value::value_t::object:
      return "map";
    case json::Value::value_t::string:
      return "string";
    case json::Value::value_t::boolean:
      return "boolean";
    case json::Value::value_t::null:
      return "null";
    default:
      return "number";
  }
}

// A log's text read as a JSON array; the error is the reader's text.
Expected<json::Value, std::string> parse_log(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return unexpected(value.error());
  if (!value->is_array()) {
    return unexpected(fmt::format("invalid type: {}, expected a sequence", json_type_name(*value)));
  }
  return std::move(*value);
}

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

// Writes the waiting appends of one log together: their elements in place of the closing bracket, then
// one sync. On any failure the log is put back as it was and no element of them is kept.
AppendResult write_appends(LogWriter& writer, const stdfs::path& log_path, const std::vector<json::Value>& elements,
                           NotArray not_array) {
  if (auto made = make_log_folder(log_path); !made) return fail(AppendFailure::Step::Folder, std::move(made).error());
  const int raw = ::open(log_path.c_str(), O_RDWR | O_CLOEXEC);
  if (raw < 0) {
    if (errno != ENOENT) return fail(AppendFailure::Step::Read, fs::error_text(errno));
    writer.known.reset();
    const std::string text = "[" + json::pretty_append_tail(true, elements);
    if (auto written = fs::write_file_atomic(log_path, text); !written)
      return fail(AppendFailure::Step::Write, std::move(written).error());
    return {};
  }
  OpenLog file(raw);
  struct stat info {};
  if (::fstat(file.fd(), &info) != 0) return fail(AppendFailure::Step::Read, fs::error_text(errno));
  if (S_ISDIR(info.st_mode)) return fail(AppendFailure::Step::Read, fs::error_text(EISDIR));
  if (!writer.known || !(*writer.known == mark_of(info))) {
    writer.known.reset();
    auto read = fs::LoadedFile::read(log_path);
    if (!read) return fail(AppendFailure::Step::Read, std::move(read).error());
    const std::string_view text = read->text();
    if (!json::scan_pretty_array(text, {})) {
      auto whole = json::torn_pretty_array(text);
      if (!whole) return rewrite_whole(writer, log_path, text, elements, not_array);
      if (auto mended = mend_file(file.fd(), log_path, *whole); !mended)
        return fail(AppendFailure::Step::Write, std::move(mended).error());
      if (::fstat(file.fd(), &info) != 0) return fail(AppendFailure::Step::Read, fs::error_text(errno));
    }
  }
  // An empty array is "[]"; any other ends with its last line "\n]".
  const bool empty = info.st_size == 2;
  const off_t at = empty ? 1 : info.st_size - 2;
  const std::string_view closing = empty ? "]" : "\n]";
  const std::string tail = json::pretty_append_tail(empty, elements);
  int error = 0;
  {
    std::lock_guard guard(history_log_lock(log_path));
    if (!write_at(file.fd(), tail, at)) error = errno;
  }
  if (error == 0 && ::fdatasync(file.fd()) != 0) error = errno;
  if (error != 0) {
    std::lock_guard guard(history_log_lock(log_path));
    // Put back as it was; should that fail too, the torn log is mended before its next use.
    if (::ftruncate(file.fd(), info.st_size) != 0 || !write_at(file.fd(), closing, at) || ::fdatasync(file.fd()) != 0) {
      writer.known.reset();
    } else if (::fstat(file.fd(), &info) == 0) {
      writer.known = mark_of(info);
    }
    return fail(AppendFailure::Step::Write, fs::error_text(error));
  }
  if (::fstat(file.fd(), &info) == 0) {
    writer.known = mark_of(info);
  } else {
    writer.known.reset();
  }
  return {};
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

json::Value log_entry(std::string_view url, std::string_view filepath) {
  LogEntry entry;
  entry.url = std::string(url);
  entry.filepath = json::to_valid_utf8(filepath);
  entry.timestamp = time_text::local_time_text();
  return describe(json::Tag<LogEntry>{}).to_value(entry);
}

json::Value log_entry_with_payload(std::string_view url, std::string_view filepath,
                                   const std::optional<json::Value>& payload) {
  json::Value entry = log_entry(url, filepath);
  entry["payload"] = payload ? *payload : json::Value(nullptr);
  return entry;
}

std::string history_failure_text(const HistoryLog& log, const AppendFailure& failure) {
  std::string reason = failure.text;
  if (failure.step == AppendFailure::Step::NotArray)
    reason = fmt::format("{} is not a JSON array: {}", log.path, failure.text);
  return "The history entry could not be written: " + reason;
}

void append_log_entry(const HistoryLog& log, std::string_view url, std::string_view filepath) {
  (void)append_to_log_waiting(log, log_entry(url, filepath), NotArray::Refuse);
}

api::ApiResult<void> append_log_entry_with_payload(const HistoryLog& log, std::string_view url,
                                                   std::string_view filepath,
                                                   const std::optional<json::Value>& payload) {
  auto appended = append_to_log_waiting(log, log_entry_with_payload(url, filepath, payload), NotArray::Refuse);
  if (appended) return {};
  const AppendFailure& error = appended.error();
  if (error.step == AppendFailure::Step::NotArray) return unexpected(api::ApiError::json_error(error.text));
  return unexpected(api::ApiError::io(error.text));
}

std::size_t mend_torn_logs() {
  std::size_t mended = 0;
  for (const HistoryLog* log : kHistoryLogs) {
    const stdfs::path path(log->path);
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

namespace {

// The keys of a history entry in its record's order. Those that a log's entries declare too hold texts
// taken from each log element; the one other is the entry's kind, which is the log's.
struct EntryKeys {
  std::vector<json::DeclaredKey> keys;
  std::vector<std::string> names;     // each key as a text, for the JSON reader's look-up
  std::vector<std::string> openings;  // each key written after the entry's preceding key: ,"key":
  std::size_t kind = 0;               // the kind's key

  // The key of a text named `name` (not the kind's); none for any other name.
  std::optional<std::size_t> text_key(std::string_view name) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i != kind && keys[i].key == name) return i;
    }
    return std::nullopt;
  }
};

const EntryKeys& entry_keys() {
  static const EntryKeys shape = [] {
    EntryKeys s;
    s.keys = describe(json::Tag<HistoryEntry>{}).declaration();
    const auto log_keys = describe(json::Tag<LogEntry>{}).declaration();
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < s.keys.size(); ++i) {
      s.names.emplace_back(s.keys[i].key);
      s.openings.push_back("," + json::dump(json::Value(std::string(s.keys[i].written))) + ":");
      const std::string_view key = s.keys[i].key;
      if (std::ranges::none_of(log_keys, [key](const json::DeclaredKey& k) { return k.key == key; })) own.push_back(i);
    }
    if (own.size() != 1) throw std::logic_error("HistoryEntry: one key, the kind, is not a log entry's");
    s.kind = own.front();
    return s;
  }();
  return shape;
}

// What a history entry shows of one log element: for each key of the entry but its kind, the element's
// string of that key as JSON writes it between its quotes; none where the element has no such string.
using EntryTexts = std::vector<std::optional<std::string_view>>;
using EachEntry = std::function<void(const EntryTexts&)>;

// The texts of an element read by the JSON reader; `quoted` holds them as written again.
void value_texts(const json::Value& element, std::vector<std::string>& quoted, EntryTexts& texts) {
  const EntryKeys& shape = entry_keys();
  quoted.resize(shape.keys.size());
  texts.assign(shape.keys.size(), std::nullopt);
  if (!element.is_object()) return;
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    if (i == shape.kind) continue;
    auto it = element.find(shape.names[i]);
    if (it == element.end() || !it->is_string()) continue;
    quoted[i] = json::dump(*it);
    texts[i] = std::string_view(quoted[i]).substr(1, quoted[i].size() - 2);
  }
}

// Appends one entry, its keys in its record's order: each text between quotes, the kind as `kind_json`
// (a JSON string). A missing text is null where the key is nullable, left out where it is optional, and
// else the member's initial value, an empty text.
void write_entry(const EntryKeys& shape, std::string& out, const EntryTexts& texts, std::string_view kind_json) {
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < shape.keys.size(); ++i) {
    const std::string& opening = shape.openings[i];
    if (i == shape.kind) {
      out += opening;
      out += kind_json;
    } else if (texts[i]) {
      out += opening;
      out += '"';
      out += *texts[i];
      out += '"';
    } else if (shape.keys[i].presence == json::Presence::Nullable) {
      out += opening;
      out += "null";
    } else if (shape.keys[i].presence != json::Presence::Optional) {
      out += opening;
      out += R"("")";
    }
  }
  if (out.size() == start) {
    out += '{';
  } else {
    out[start] = '{';  // in place of the first key's comma
  }
  out += '}';
}

std::string kind_text(std::string_view kind) { return json::dump(json::Value(std::string(kind))); }

// A list of entries as write_entry writes them, read back as records.
std::vector<HistoryEntry> entries_of_list(std::string_view list) {
  std::vector<HistoryEntry> entries;
  auto tree = json::parse_tree(list);
  if (!tree || !json::Codec<std::vector<HistoryEntry>>::steal(*tree, entries)) return {};
  return entries;
}

// The elements of a log in the appenders' own form, walked as they stand; false (after any number of calls)
// for a text in any other form.
bool each_pretty_entry(std::string_view text, const EachEntry& each) {
  const EntryKeys& shape = entry_keys();
  EntryTexts texts(shape.keys.size());
  json::PrettyScan scan;
  scan.on_element = [&](const json::PrettyElement& element) {
    std::ranges::fill(texts, std::nullopt);
    for (const auto& member : element.members) {
      if (member.value.kind != json::PrettyValue::Kind::String) continue;
      if (auto i = shape.text_key(member.key)) texts[*i] = member.value.text;
    }
    each(texts);
    return true;
  };
  return json::scan_pretty_array(text, scan);
}

std::string unreadable_log_text(std::string_view kind, const std::string& log_path, std::string_view reason) {
  return fmt::format("Failed to read {} history at {}: {}", kind, log_path, reason);
}

// The elements of a log in any other form, read whole by the JSON reader (the warning when it is not an
// array). Gives why the log cannot be listed: its text is not UTF-8 or not a JSON array.
std::optional<std::string> each_read_entry(std::string_view text, const std::string& log_path, std::string_view kind,
                                           const EachEntry& each) {
  if (auto utf8 = fs::check_utf8(text); !utf8) return unreadable_log_text(kind, log_path, utf8.error());
  auto list = parse_log(text);
  if (!list) {
    std::string failure = fmt::format("Failed to parse {} history at {}: {}", kind, log_path, list.error());
    std::fputs(("Warning: " + failure + "\n").c_str(), stderr);
    return failure;
  }
  std::vector<std::string> quoted;
  EntryTexts texts;
  for (const auto& element : *list) {
    value_texts(element, quoted, texts);
    each(texts);
  }
  return std::nullopt;
}

// The log's bytes, none for a log that does not exist; the error for one that exists but cannot be read.
Expected<std::optional<fs::LoadedFile>, std::string> read_locked(const std::string& log_path, std::string_view kind) {
  std::lock_guard guard(history_log_lock(log_path));
  auto read = fs::LoadedFile::read(stdfs::path(log_path));
  if (read) return std::optional<fs::LoadedFile>(std::move(*read));
  std::error_code ec;
  if (stdfs::symlink_status(log_path, ec).type() == stdfs::file_type::not_found) return std::optional<fs::LoadedFile>();
  return unexpected(unreadable_log_text(kind, log_path, read.error()));
}

// The log's text (none: no entries), its elements given to `each`; `start` is called with the log's size
// before the first, and again when the walk must begin anew. Gives why the log cannot be listed.
std::optional<std::string> each_entry(const std::optional<fs::LoadedFile>& file, const std::string& log_path,
                                      std::string_view kind, const std::function<void(std::size_t)>& start,
                                      const EachEntry& each) {
  if (!file) return std::nullopt;
  const std::string_view text = file->text();
  start(text.size());
  if (each_pretty_entry(text, each)) return std::nullopt;
  if (auto whole = json::torn_pretty_array(text)) {
    const std::string mended = json::mended_pretty_array(text, *whole);
    start(mended.size());
    if (each_pretty_entry(mended, each)) return std::nullopt;
  }
  start(text.size());
  return each_read_entry(text, log_path, kind, each);
}

Expected<std::string, std::string> history_json(const std::optional<fs::LoadedFile>& file, const std::string& log_path,
                                                std::string_view kind) {
  const EntryKeys& shape = entry_keys();
  const std::string kind_json = kind_text(kind);
  std::string out = "[";
  auto failure = each_entry(
      file, log_path, kind,
      [&](std::size_t log_size) {
        // The answer is about the log's size; room that is not written costs nothing.
        const std::size_t room = 2 * log_size + 4096;
        if (out.capacity() < room) out = take_text_buffer(room);
        out.assign(1, '[');
      },
      [&](const EntryTexts& texts) {
        if (out.size() > 1) out += ',';
        write_entry(shape, out, texts, kind_json);
      });
  if (failure) return unexpected(std::move(*failure));
  out += ']';
  return out;
}

}  // namespace

std::vector<HistoryEntry> read_history(const std::string& log_path, std::string_view kind) {
  auto file = read_locked(log_path, kind);
  if (!file) return {};
  auto listed = history_json(*file, log_path, kind);
  return listed ? entries_of_list(*listed) : std::vector<HistoryEntry>{};
}

LogText read_log_text(const HistoryLog& log) {
  LogText text{std::string(log.path), std::string(log.kind), std::nullopt, {}};
  auto file = read_locked(text.path, text.kind);
  if (file) {
    text.file = std::move(*file);
  } else {
    text.failure = std::move(file).error();
  }
  return text;
}

Expected<std::string, std::string> history_json_of(const LogText& log) {
  if (!log.failure.empty()) return unexpected(log.failure);
  return history_json(log.file, log.path, log.kind);
}

std::vector<HistoryEntry> read_history(const HistoryLog& log) { return read_history(std::string(log.path), log.kind); }

}  // namespace qm::output
