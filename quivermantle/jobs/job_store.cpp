#include "quivermantle/jobs/job_store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "platform/base/kept_buffers.hpp"
#include "platform/base/text.hpp"
#include "platform/base/time_text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/fs/loaded_file.hpp"
#include "platform/fs/utf8_file.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/pretty_records.hpp"
#include "platform/json/record.hpp"
#include "platform/json/relayout.hpp"
#include "platform/runtime/file_writer.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::jobs {

namespace {

namespace stdfs = std::filesystem;

// Up to this many bytes of jobs (their compact texts) a change rewrites the file whole; above, it goes to
// the journal.
constexpr std::size_t kWholeRewriteBytes = std::size_t{128} * 1024;
// The journal is folded into the file once no change has come for this long.
constexpr auto kQuietBeforeFold = std::chrono::seconds(2);

std::string job_text(const Job& job) { return json::dump(records::job_to_json(job)); }

// A job of the copy: written by job_text, so it always reads.
Job job_of_text(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) throw std::runtime_error("a stored job does not read: " + tree.error());
  auto job = records::read_job(*tree);
  if (!job) throw std::runtime_error("a stored job does not read: " + job.error());
  return std::move(*job);
}

std::optional<std::string> output_dir_of(const Job& job) {
  auto dir = job.further.find("output_dir");
  if (dir == job.further.end() || !dir->second.is_string()) return std::nullopt;
  return dir->second.get<std::string>();
}

// has_ending from what a job holds.
bool ending_of(std::string_view status, bool has_error, bool names_folder) {
  if (!records::TERMINAL_STATUSES.contains(status)) return false;
  if (status == "failed" && has_error) return false;
  return status != "completed" || names_folder;
}

// A save that may have been cut short: a job without its ending that names a folder.
bool is_pending_save(const Job& job) { return output_dir_of(job).has_value() && !has_ending(job); }

// A string's text from its bytes between the quotes.
std::string text_of(std::string_view raw) {
  return raw.find('\\') == std::string_view::npos ? std::string(raw) : json::unescape(raw);
}

void apply_updates(Job& job, const json::Value& updates) {
  if (!updates.is_object()) return;
  for (const auto& [key, value] : updates.items()) {
    if (key == "label") {
      job.label = value.is_string() ? std::optional<std::string>(value.get<std::string>()) : std::nullopt;
    } else if (key == "status") {
      if (value.is_string()) job.status = value.get<std::string>();
    } else if (key == "job_id" || key == "url" || key == "payload" || key == "started_at") {
      continue;  // fixed once added; a further key of the same name would make the file unreadable
    } else if (value.is_null()) {
      job.further.erase(key);
    } else {
      job.further[key] = value;
    }
  }
}

// The program's copy of a store: each job's compact text in file order (an empty text where a job was
// removed), the jobs of each id, and how many jobs name each result folder.
// An id's slots, ascending: nearly always one, held without a list of its own.
struct IdSlots {
  std::uint32_t first = 0;
  std::vector<std::uint32_t> more;
  std::vector<std::uint32_t> all() const {
    std::vector<std::uint32_t> slots{first};
    slots.insert(slots.end(), more.begin(), more.end());
    return slots;
  }
};

struct Copy {
  std::vector<std::string> slots;
  std::unordered_map<std::string, IdSlots> by_id;
  std::unordered_map<std::string, std::uint32_t> folders;
  std::size_t live = 0;
  std::size_t bytes = 0;  // of the live jobs' texts

  void name_folder(const std::optional<std::string>& dir, bool named) {
    if (!dir) return;
    if (named) {
      ++folders[*dir];
    } else if (auto it = folders.find(*dir); it != folders.end() && --it->second == 0) {
      folders.erase(it);
    }
  }

  void append(std::string text, const std::string& id, const std::optional<std::string>& dir) {
    const auto slot = static_cast<std::uint32_t>(slots.size());
    if (auto [it, added] = by_id.try_emplace(id, IdSlots{slot, {}}); !added) it->second.more.push_back(slot);
    name_folder(dir, true);
    bytes += text.size();
    ++live;
    slots.push_back(std::move(text));
  }
  void append(const Job& job) { append(job_text(job), job.job_id, output_dir_of(job)); }

  std::optional<std::uint32_t> first(const std::string& id) const {
    auto it = by_id.find(id);
    if (it == by_id.end()) return std::nullopt;
    return it->second.first;
  }

  // The job at `slot`, which was `old`, is now `job` (its id unchanged).
  void replace(std::uint32_t slot, const Job& old, const Job& job) {
    name_folder(output_dir_of(old), false);
    name_folder(output_dir_of(job), true);
    std::string text = job_text(job);
    bytes = bytes - slots[slot].size() + text.size();
    slots[slot] = std::move(text);
  }

  bool update(const std::string& id, const json::Value& updates) {
    auto slot = first(id);
    if (!slot) return false;
    const Job old = job_of_text(slots[*slot]);
    Job job = old;
    apply_updates(job, updates);
    replace(*slot, old, job);
    return true;
  }

  // Removes every job of these ids; gives them in file order.
  std::vector<Job> remove(const std::set<std::string>& ids) {
    std::vector<std::uint32_t> gone;
    for (const auto& id : ids) {
      auto it = by_id.find(id);
      if (it == by_id.end()) continue;
      gone.push_back(it->second.first);
      gone.insert(gone.end(), it->second.more.begin(), it->second.more.end());
      by_id.erase(it);
    }
    std::sort(gone.begin(), gone.end());
    std::vector<Job> removed;
    removed.reserve(gone.size());
    for (const std::uint32_t slot : gone) {
      removed.push_back(job_of_text(slots[slot]));
      name_folder(output_dir_of(removed.back()), false);
      bytes -= slots[slot].size();
      --live;
      std::string().swap(slots[slot]);
    }
    if (slots.size() - live > std::max<std::size_t>(1024, live)) close_gaps();
    return removed;
  }

  // The slots of removed jobs given up, the others renumbered.
  void close_gaps() {
    std::vector<std::uint32_t> renumbered(slots.size());
    std::uint32_t next = 0;
    for (std::size_t slot = 0; slot < slots.size(); ++slot) {
      renumbered[slot] = next;
      if (!slots[slot].empty()) slots[next++] = std::move(slots[slot]);
    }
    slots.resize(next);
    for (auto& [id, at] : by_id) {
      at.first = renumbered[at.first];
      for (auto& slot : at.more) slot = renumbered[slot];
    }
  }

  std::vector<Job> all() const {
    std::vector<Job> jobs;
    jobs.reserve(live);
    for (const auto& text : slots) {
      if (!text.empty()) jobs.push_back(job_of_text(text));
    }
    return jobs;
  }

  // The store's file: what serialize_jobs writes for these jobs.
  std::string pretty() const {
    std::string out = take_text_buffer(bytes + bytes / 2 + 16);
    out += '[';
    for (const auto& text : slots) {
      if (text.empty()) continue;
      out += out.size() == 1 ? "\n  " : ",\n  ";
      json::append_pretty(out, text, 1);
    }
    out += out.size() == 1 ? "]" : "\n]";
    return out;
  }

  // The job list's answer.
  std::string listing() const {
    std::string out = take_text_buffer(bytes + live + 2);
    out += '[';
    for (const auto& text : slots) {
      if (text.empty()) continue;
      if (out.size() > 1) out += ',';
      out += text;
    }
    out += ']';
    return out;
  }
};

Job new_job(const std::string& job_id, const std::string& url, const json::Value& payload,
            const std::optional<std::string>& label, const json::FurtherKeys& further) {
  Job job;
  job.job_id = job_id;
  job.url = url;
  job.label = label;
  job.payload = payload;
  job.started_at = time_text::local_time_text();
  job.status = "pending";
  job.further = further;
  return job;
}

// The copy of a store's text: the jobs as they stand where the text is in the store's own form, else as
// the record reader reads them. `pending` gets the slots of the pending jobs that name a folder.
api::ApiResult<void> read_store_text(std::string_view text, Copy& copy, std::vector<std::uint32_t>& pending) {
  // Room for every job at once: in the store's own form each begins a line with two blanks and a brace.
  std::size_t count = 0;
  for (auto at = text.find('{'); at != std::string_view::npos; at = text.find('{', at + 1))
    count += at >= 3 && text.substr(at - 3, 3) == "\n  ";
  copy.slots.reserve(count);
  copy.by_id.reserve(count);
  copy.folders.reserve(count);
  const bool own_form = json::each_pretty_record(
      text, records::describe(json::Tag<Job>{}), [&](const json::PrettyElement& element, std::string_view compact) {
        const auto& members = element.members;
        std::optional<std::string> dir;
        bool error = false;
        for (std::size_t i = 6; i < members.size(); ++i) {
          if (members[i].key == "output_dir" && members[i].value.kind == json::PrettyValue::Kind::String)
            dir = text_of(members[i].value.text);
          error = error || members[i].key == "error";
        }
        if (dir && !ending_of(text_of(members[5].value.text), error, true))
          pending.push_back(static_cast<std::uint32_t>(copy.slots.size()));
        copy.append(std::string(compact), text_of(members[0].value.text), dir);
      });
  if (own_form) return {};
  copy = Copy{};
  pending.clear();
  if (auto utf8 = fs::check_utf8(text); !utf8) return unexpected(api::ApiError::io(std::move(utf8).error()));
  auto jobs = parse_jobs(text);
  if (!jobs) return unexpected(api::ApiError::json_error(jobs.error()));
  for (const auto& job : *jobs) {
    if (is_pending_save(job)) pending.push_back(static_cast<std::uint32_t>(copy.slots.size()));
    copy.append(job);
  }
  return {};
}

// The journal: one line per change, each a JSON object naming what it does, and a mark of each folding.
std::string add_line(const std::string& job) { return "{\"add\":" + job + "}\n"; }
std::string update_line(const std::string& id, const json::Value& updates) {
  return json::dump(json::Value{{"update", id}, {"with", updates}}) + "\n";
}
std::string remove_line(const std::set<std::string>& ids) {
  return json::dump(json::Value{{"remove", json::Value(ids)}}) + "\n";
}
json::Value ends_value(const std::vector<SaveEnd>& ends) {
  json::Value list = json::Value::array();
  for (const auto& end : ends) {
    list.push_back({{"job_id", end.job_id},
                    {"output_dir", end.output_dir},
                    {"page_count", end.page_count ? json::Value(*end.page_count) : json::Value()}});
  }
  return list;
}
std::string finish_line(const std::vector<SaveEnd>& ends) {
  return json::dump(json::Value{{"finish", ends_value(ends)}}) + "\n";
}
// The store's file as a folding writes it, so that a start can tell whether that folding was done.
std::string file_mark(std::string_view text) {
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr,
                     0);
  return text::hex_encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}
std::string folded_line(std::string_view text) { return json::dump(json::Value{{"folded", file_mark(text)}}) + "\n"; }

void finish(Copy& copy, const std::vector<SaveEnd>& ends) {
  for (const auto& end : ends) {
    auto it = copy.by_id.find(end.job_id);
    if (it == copy.by_id.end()) continue;
    for (const std::uint32_t slot : it->second.all()) {
      const Job old = job_of_text(copy.slots[slot]);
      if (has_ending(old) || output_dir_of(old) != end.output_dir) continue;
      Job job = old;
      if (end.page_count) {
        job.status = "completed";
        job.further["page_count"] = *end.page_count;
        job.further.erase("error");
      } else {
        job.further.erase("output_dir");
      }
      copy.replace(slot, old, job);
    }
  }
}

std::vector<SaveEnd> ends_of(const json::Tree& list) {
  std::vector<SaveEnd> ends;
  for (const auto& item : list.items) {
    const json::Tree* id = item.find("job_id");
    const json::Tree* dir = item.find("output_dir");
    const json::Tree* count = item.find("page_count");
    if (!id || !id->is_string() || !dir || !dir->is_string()) continue;
    SaveEnd end{id->text, dir->text, std::nullopt};
    if (count && count->kind == json::Tree::Kind::Unsigned) end.page_count = count->uinteger;
    ends.push_back(std::move(end));
  }
  return ends;
}

// Applies one journal line to the copy; the ids whose jobs it changed go to `touched`. False for a line
// that does not read (the journal is then taken as far as it reads).
bool replay(std::string_view line, Copy& copy, std::set<std::string>& touched) {
  auto tree = json::parse_tree(line);
  if (!tree || !tree->is_object() || tree->members.empty()) return false;
  const auto& [kind, value] = tree->members.front();
  if (kind == "add") {
    auto job = records::read_job(value);
    if (!job) return false;
    touched.insert(job->job_id);
    copy.append(*job);
  } else if (kind == "update") {
    const json::Tree* with = tree->find("with");
    if (!value.is_string() || !with) return false;
    touched.insert(value.text);
    copy.update(value.text, json::to_value(*with));
  } else if (kind == "remove") {
    std::set<std::string> ids;
    for (const auto& id : value.items) {
      if (id.is_string()) ids.insert(id.text);
    }
    touched.insert(ids.begin(), ids.end());
    copy.remove(ids);
  } else if (kind == "finish") {
    const auto ends = ends_of(value);
    for (const auto& end : ends) touched.insert(end.job_id);
    finish(copy, ends);
  } else if (kind != "folded") {
    return false;
  }
  return true;
}

// A change waiting for the file writer: applied to the copy, giving its journal line (empty when it changed
// nothing), then told whether it was stored.
struct Change {
  std::function<std::string(Copy&)> apply;
  rt::Deliver<api::ApiResult<void>> deliver;
};

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

class Store : public std::enable_shared_from_this<Store> {
 public:
  Store(pid_t pid, std::string folder) : pid_(pid), folder_(std::move(folder)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store() {
    if (journal_fd_ >= 0) ::close(journal_fd_);
  }

  bool is_for(pid_t pid, const std::string& folder) const { return pid == pid_ && folder == folder_; }

  // Readers hold the lock shared while they read the copy (or its failure); the file writer holds it alone
  // while it changes them.
  std::shared_lock<std::shared_mutex> read_lock() const { return std::shared_lock(mutex_); }
  const std::optional<api::ApiError>& failure() const { return failure_; }
  const Copy& copy() const { return copy_; }
  const std::vector<PendingSave>& pending() const { return pending_; }

  // Hands a change to the file writer.
  void enqueue(Change change) {
    bool post = false;
    {
      std::lock_guard guard(waiting_mutex_);
      waiting_.push_back(std::move(change));
      post = !std::exchange(flush_posted_, true);
    }
    if (!post) return;
    rt::FileWriter& writer = rt::FileWriter::global();
    if (writer.on_writer_thread()) {
      flush();
    } else {
      writer.post([self = shared_from_this()] { self->flush(); });
    }
  }

  // The file writer's thread from here on.

  // Reads the file and its journal into the copy, folding the journal in.
  void load();
  // Every change waiting, applied in turn and written together.
  void flush();
  // Brings the file up to date with the copy.
  api::ApiResult<void> fold();
  bool has_journal() const { return journal_bytes_ > 0; }
  // Another store of the same folder took this one's place.
  void retire() {
    retired_ = true;
    if (journal_fd_ >= 0) ::close(std::exchange(journal_fd_, -1));
  }
  bool retired() const { return retired_; }

 private:
  stdfs::path file() const { return stdfs::path(folder_) / kJobStoreFile; }
  stdfs::path journal() const { return stdfs::path(folder_) / kJobJournalFile; }
  api::ApiResult<void> append_journal(std::string_view lines);
  void replay_journal(std::string_view file_text, Copy& copy, std::vector<std::uint32_t>& pending_slots);
  api::ApiResult<void> persist(const std::string& lines);
  void after_journal_write();
  void quiet_fold();

  const pid_t pid_;
  const std::string folder_;

  mutable std::shared_mutex mutex_;
  std::optional<api::ApiError> failure_;
  Copy copy_;
  std::vector<PendingSave> pending_;

  std::mutex waiting_mutex_;
  std::vector<Change> waiting_;
  bool flush_posted_ = false;

  bool retired_ = false;
  int journal_fd_ = -1;
  std::uint64_t journal_bytes_ = 0;  // its whole lines
  bool journal_torn_ = false;        // bytes after them, to be cut before a line goes after them
  bool fold_armed_ = false;
  std::chrono::steady_clock::time_point last_change_;
};

// The store that works on the process's data folder (none yet).
struct Current {
  std::mutex lock;
  std::shared_ptr<Store> store;
};

Current& current() {
  static Current* held = [] {
    auto* made = new Current();  // never destroyed: the file writer may still work on the store at exit
    // A child made by fork() reads its store anew: the parent's is in whatever state its threads left it.
    ::pthread_atfork([] { current().lock.lock(); }, [] { current().lock.unlock(); },
                     [] {
                       // The parent's store is let go without being destroyed: it is the parent's.
                       new std::shared_ptr<Store>(std::move(current().store));
                       current().lock.unlock();
                     });
    return made;
  }();
  return *held;
}

std::string working_folder() {
  std::error_code ec;
  stdfs::path folder = stdfs::current_path(ec);
  return ec ? std::string() : folder.string();
}

std::shared_ptr<Store> current_for(pid_t pid, const std::string& folder) {
  Current& held = current();
  std::lock_guard guard(held.lock);
  if (held.store && held.store->is_for(pid, folder)) return held.store;
  return nullptr;
}

// Runs `work` on the file writer and gives its result, from whichever thread.
template <class T>
T on_writer(std::function<T()> work) {
  rt::FileWriter& writer = rt::FileWriter::global();
  if (writer.on_writer_thread()) return work();
  return rt::wait_delivery<T>(
      [&writer, work = std::move(work)](rt::Deliver<T> deliver) { writer.post([work, deliver] { deliver(work()); }); });
}

// The store of the working directory, opened when it is not yet (or opened anew).
std::shared_ptr<Store> store_here(bool anew = false) {
  const pid_t pid = ::getpid();
  const std::string folder = working_folder();
  if (!anew) {
    if (auto store = current_for(pid, folder)) return store;
  }
  return on_writer<std::shared_ptr<Store>>([pid, folder, anew] {
    if (!anew) {
      if (auto store = current_for(pid, folder)) return store;
    }
    auto store = std::make_shared<Store>(pid, folder);
    store->load();
    std::shared_ptr<Store> previous;
    {
      Current& held = current();
      std::lock_guard guard(held.lock);
      previous = std::exchange(held.store, store);
    }
    if (previous) previous->retire();
    return store;
  });
}

// The store, with a copy to read: one that could not be read is read again first.
std::shared_ptr<Store> readable_store() {
  auto store = store_here();
  bool failed = false;
  {
    auto lock = store->read_lock();
    failed = store->failure().has_value();
  }
  if (failed) {
    on_writer<bool>([store] {
      if (!store->retired() && store->failure()) store->load();
      return true;
    });
  }
  return store;
}

void Store::load() {
  Copy loaded;
  std::vector<std::uint32_t> pending_slots;
  std::optional<api::ApiError> failed;
  std::optional<fs::LoadedFile> text;
  try {
    std::error_code ec;
    (void)stdfs::status(file(), ec);
    if (!ec) {
      // Mapped: nothing of the file stays in the program's memory once its copy is made.
      auto opened = fs::OpenFile::open(file());
      auto read = opened ? fs::LoadedFile::map(*opened) : unexpected(std::move(opened).error());
      if (!read) {
        failed = api::ApiError::io(std::move(read).error());
      } else {
        text = std::move(*read);
        if (auto copied = read_store_text(text->text(), loaded, pending_slots); !copied)
          failed = std::move(copied).error();
      }
    }
    if (!failed) replay_journal(text ? text->text() : std::string_view(), loaded, pending_slots);
  } catch (const std::exception& error) {
    failed = api::ApiError::io(error.what());
  }
  text.reset();
  std::vector<PendingSave> pending;
  for (const std::uint32_t slot : pending_slots) {
    const Job job = job_of_text(loaded.slots[slot]);
    pending.push_back({job.job_id, *output_dir_of(job)});
  }
  {
    std::unique_lock lock(mutex_);
    failure_ = std::move(failed);
    copy_ = failure_ ? Copy{} : std::move(loaded);
    pending_ = std::move(pending);
  }
  // What a kill left in the journal goes into the file now.
  if (!failure_ && journal_bytes_ > 0) (void)fold();
}

void Store::replay_journal(std::string_view file_text, Copy& copy, std::vector<std::uint32_t>& pending_slots) {
  if (journal_fd_ >= 0) ::close(std::exchange(journal_fd_, -1));
  journal_bytes_ = 0;
  journal_torn_ = false;
  const int fd = ::open(journal().c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw std::runtime_error(kJobJournalFile + std::string(": ") + fs::error_text(errno));
  }
  journal_fd_ = fd;
  auto read = fs::read_file(journal());
  if (!read) throw std::runtime_error(kJobJournalFile + std::string(": ") + read.error());
  const std::string_view journal_text = *read;
  // Whole lines only: a last one without its line break was cut short by a kill, and was never answered.
  std::vector<std::string_view> lines;
  for (std::size_t at = 0;;) {
    const std::size_t end = journal_text.find('\n', at);
    if (end == std::string_view::npos) break;
    lines.push_back(journal_text.substr(at, end - at));
    at = end + 1;
  }
  // A folding marks the file it writes before it writes it: the lines up to the last mark of the file as it
  // stands are in it already.
  std::size_t first = 0;
  bool marked = false;
  for (std::size_t i = 0; i < lines.size(); ++i) marked = marked || lines[i].starts_with("{\"folded\":");
  if (marked) {
    const std::string mark = folded_line(file_text);
    for (std::size_t i = lines.size(); i > 0; --i) {
      if (std::string(lines[i - 1]) + "\n" == mark) {
        first = i;
        break;
      }
    }
  }
  std::set<std::string> touched;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (!replay(lines[i], copy, touched)) break;
  }
  journal_bytes_ = journal_text.rfind('\n') + 1;  // 0 without a whole line
  journal_torn_ = journal_bytes_ < journal_text.size();
  if (touched.empty()) return;
  // The pending jobs that name a folder, as the lines left them.
  std::erase_if(pending_slots, [&](std::uint32_t slot) {
    return copy.slots[slot].empty() || touched.contains(job_of_text(copy.slots[slot]).job_id);
  });
  for (const auto& id : touched) {
    auto it = copy.by_id.find(id);
    if (it == copy.by_id.end()) continue;
    for (const std::uint32_t slot : it->second.all()) {
      if (is_pending_save(job_of_text(copy.slots[slot]))) pending_slots.push_back(slot);
    }
  }
  std::sort(pending_slots.begin(), pending_slots.end());
}

api::ApiResult<void> Store::append_journal(std::string_view lines) {
  if (journal_fd_ < 0) {
    const int fd = ::open(journal().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return unexpected(api::ApiError::io(fs::error_text(errno)));
    journal_fd_ = fd;
    // The journal's name made durable with the folder before anything counts on it.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
      (void)::fsync(folder);
      ::close(folder);
    }
  }
  if (journal_torn_) {
    if (::ftruncate(journal_fd_, static_cast<off_t>(journal_bytes_)) != 0)
      return unexpected(api::ApiError::io(fs::error_text(errno)));
    journal_torn_ = false;
  }
  if (!write_all(journal_fd_, lines) || ::fdatasync(journal_fd_) != 0) {
    const int error = errno;
    // Put back as it was: no line of these is kept (else cut before the next).
    journal_torn_ = ::ftruncate(journal_fd_, static_cast<off_t>(journal_bytes_)) != 0;
    return unexpected(api::ApiError::io(fs::error_text(error)));
  }
  journal_bytes_ += lines.size();
  return {};
}

api::ApiResult<void> Store::fold() {
  std::string text = copy_.pretty();
  api::ApiResult<void> outcome;
  if (journal_bytes_ > 0) outcome = append_journal(folded_line(text));
  if (outcome) {
    if (auto written = fs::write_file_atomic(file(), text); !written) {
      outcome = unexpected(api::ApiError::io(std::move(written).error()));
    } else if ((journal_bytes_ > 0 || journal_torn_) && ::ftruncate(journal_fd_, 0) == 0) {
      journal_bytes_ = 0;
      journal_torn_ = false;
    }
  }
  give_back_text_buffer(std::move(text));
  return outcome;
}

api::ApiResult<void> Store::persist(const std::string& lines) {
  if (journal_bytes_ == 0 && copy_.bytes <= kWholeRewriteBytes) return fold();
  if (lines.empty()) return {};
  auto appended = append_journal(lines);
  if (appended) after_journal_write();
  return appended;
}

void Store::after_journal_write() {
  last_change_ = std::chrono::steady_clock::now();
  if (journal_bytes_ >= std::max<std::uint64_t>(kWholeRewriteBytes, copy_.bytes / 4)) {
    (void)fold();
    return;
  }
  if (std::exchange(fold_armed_, true)) return;
  rt::FileWriter::global().post_after(kQuietBeforeFold, [self = shared_from_this()] { self->quiet_fold(); });
}

void Store::quiet_fold() {
  fold_armed_ = false;
  if (retired_ || journal_bytes_ == 0 || failure_) return;
  const auto quiet = std::chrono::steady_clock::now() - last_change_;
  if (quiet < kQuietBeforeFold) {
    fold_armed_ = true;
    rt::FileWriter::global().post_after(kQuietBeforeFold - quiet, [self = shared_from_this()] { self->quiet_fold(); });
    return;
  }
  (void)fold();
}

void Store::flush() {
  std::vector<Change> changes;
  {
    std::lock_guard guard(waiting_mutex_);
    changes.swap(waiting_);
    flush_posted_ = false;
  }
  if (changes.empty()) return;
  auto deliver_all = [&](const api::ApiResult<void>& outcome) {
    for (auto& change : changes) change.deliver(outcome);
  };
  if (retired_) {
    // Opened anew meanwhile: the store that took its place takes the changes.
    if (auto now = current_for(pid_, folder_)) {
      for (auto& change : changes) now->enqueue(std::move(change));
    } else {
      deliver_all(unexpected(api::ApiError::io("the job store was closed")));
    }
    return;
  }
  if (failure_) load();
  if (failure_) {
    deliver_all(unexpected(*failure_));
    return;
  }
  api::ApiResult<void> outcome;
  try {
    std::string lines;
    {
      std::unique_lock lock(mutex_);
      for (auto& change : changes) lines += change.apply(copy_);
    }
    outcome = persist(lines);
  } catch (const std::exception& error) {
    outcome = unexpected(api::ApiError::io(error.what()));
  }
  // A change not stored leaves no trace in the copy: it is read again from what the files hold.
  if (!outcome) load();
  deliver_all(outcome);
}

// Hands a change to the store's file writer; `start` as rt::await_delivery and rt::wait_delivery take it.
std::function<void(rt::Deliver<api::ApiResult<void>>)> starter(std::function<std::string(Copy&)> apply) {
  return [store = store_here(), apply = std::move(apply)](rt::Deliver<api::ApiResult<void>> deliver) {
    store->enqueue(Change{apply, std::move(deliver)});
  };
}

api::ApiResult<void> change_waiting(std::function<std::string(Copy&)> apply) {
  return rt::wait_delivery<api::ApiResult<void>>(starter(std::move(apply)));
}

std::function<std::string(Copy&)> adding(const Job& job) {
  return [job, text = job_text(job)](Copy& copy) {
    copy.append(text, job.job_id, output_dir_of(job));
    return add_line(text);
  };
}

std::function<std::string(Copy&)> updating(std::string job_id, json::Value updates) {
  return [job_id = std::move(job_id), updates = std::move(updates)](Copy& copy) {
    return copy.update(job_id, updates) ? update_line(job_id, updates) : std::string();
  };
}

// The updates that make `old` into `job`, as update_job applies them (its fixed keys are not among them).
json::Value updates_between(const Job& old, const Job& job) {
  json::Value updates = json::Value::object();
  if (job.label != old.label) updates["label"] = job.label ? json::Value(*job.label) : json::Value();
  if (job.status != old.status) updates["status"] = job.status;
  for (const auto& [key, value] : old.further) {
    if (!job.further.contains(key)) updates[key] = nullptr;
  }
  for (const auto& [key, value] : job.further) {
    if (auto was = old.further.find(key); was == old.further.end() || was->second != value) updates[key] = value;
  }
  return updates;
}

// The first job with that id changed as `change` decides from it, kept as the updates that make it so; the
// job as it then stands goes to `changed`.
std::function<std::string(Copy&)> changing_one(std::string job_id, std::function<void(Job&)> change,
                                               std::shared_ptr<std::optional<Job>> changed) {
  return [job_id = std::move(job_id), change = std::move(change), changed = std::move(changed)](Copy& copy) {
    auto slot = copy.first(job_id);
    if (!slot) return std::string();
    const Job old = job_of_text(copy.slots[*slot]);
    Job job = old;
    change(job);
    const json::Value updates = updates_between(old, job);
    if (!updates.empty()) copy.update(job_id, updates);
    *changed = job_of_text(copy.slots[*slot]);
    return updates.empty() ? std::string() : update_line(job_id, updates);
  };
}

}  // namespace

std::string serialize_jobs(const std::vector<Job>& jobs) {
  json::OrderedValue array = json::OrderedValue::array();
  for (const auto& job : jobs) array.push_back(records::job_to_json(job));
  return json::dump(array, json::Style::Pretty);
}

Expected<std::vector<Job>, std::string> parse_jobs(std::string_view text) {
  auto tree = json::parse_tree(text);
  if (!tree) return unexpected(std::move(tree).error());
  if (!tree->is_array())
    return unexpected("invalid type: " + json::describe_found(*tree) + ", expected a list of jobs");
  std::vector<Job> jobs;
  jobs.reserve(tree->items.size());
  for (std::size_t i = 0; i < tree->items.size(); ++i) {
    auto job = records::read_job(tree->items[i]);
    if (!job) return unexpected("job " + std::to_string(i + 1) + ": " + job.error());
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

api::ApiResult<std::vector<PendingSave>> open_job_store() {
  auto store = store_here(true);
  auto lock = store->read_lock();
  if (store->failure()) return unexpected(*store->failure());
  return store->pending();
}

api::ApiResult<void> flush_job_store() {
  auto store = readable_store();
  return on_writer<api::ApiResult<void>>([store]() -> api::ApiResult<void> {
    if (store->failure()) return unexpected(*store->failure());
    if (!store->has_journal()) return {};
    return store->fold();
  });
}

api::ApiResult<std::vector<Job>> load_jobs() {
  auto store = readable_store();
  auto lock = store->read_lock();
  if (store->failure()) return unexpected(*store->failure());
  return store->copy().all();
}

api::ApiResult<std::string> list_jobs_json() {
  auto store = readable_store();
  auto lock = store->read_lock();
  if (store->failure()) return unexpected(*store->failure());
  return store->copy().listing();
}

api::ApiResult<std::string> list_jobs_json(std::string_view store_text) {
  Copy copy;
  std::vector<std::uint32_t> pending;
  if (auto read = read_store_text(store_text, copy, pending); !read) return unexpected(std::move(read).error());
  return copy.listing();
}

api::ApiResult<Job> add_job(const std::string& job_id, const std::string& url, const json::Value& payload,
                            const std::optional<std::string>& label, const json::FurtherKeys& further) {
  Job job = new_job(job_id, url, payload, label, further);
  auto added = change_waiting(adding(job));
  if (!added) return unexpected(std::move(added).error());
  return job;
}

asio::awaitable<api::ApiResult<Job>> add_job_async(std::string job_id, std::string url, json::Value payload,
                                                   std::optional<std::string> label, json::FurtherKeys further) {
  Job job = new_job(job_id, url, payload, label, further);
  auto stored = rt::await_delivery<api::ApiResult<void>>(starter(adding(job)));
  auto added = co_await std::move(stored);
  if (!added) co_return unexpected(std::move(added).error());
  co_return job;
}

api::ApiResult<std::optional<Job>> get_job(const std::string& job_id) {
  auto store = readable_store();
  auto lock = store->read_lock();
  if (store->failure()) return unexpected(*store->failure());
  auto slot = store->copy().first(job_id);
  if (!slot) return std::optional<Job>();
  return std::optional<Job>(job_of_text(store->copy().slots[*slot]));
}

std::string job_not_found_text(const std::string& job_id) {
  return "Job '" + job_id + "' was not found. It may have been deleted.";
}

std::string unstored_job_text(const std::string& job_id, const api::ApiError& error) {
  return "The service started crawl job " + job_id + ", but it could not be stored: " + api::display_api_error(error);
}

std::string unreadable_store_text(const api::ApiError& error) {
  return std::string("Failed to read crawl jobs at ") + kJobStoreFile + ": " + api::display_api_error(error);
}

api::ApiResult<void> update_job(const std::string& job_id, const json::Value& updates) {
  return change_waiting(updating(job_id, updates));
}

asio::awaitable<api::ApiResult<void>> update_job_async(std::string job_id, json::Value updates) {
  auto stored = rt::await_delivery<api::ApiResult<void>>(starter(updating(std::move(job_id), std::move(updates))));
  co_return co_await std::move(stored);
}

asio::awaitable<api::ApiResult<std::optional<Job>>> change_job_async(std::string job_id,
                                                                     std::function<void(Job&)> change) {
  auto changed = std::make_shared<std::optional<Job>>();
  auto storing =
      rt::await_delivery<api::ApiResult<void>>(starter(changing_one(std::move(job_id), std::move(change), changed)));
  auto stored = co_await std::move(storing);
  if (!stored) co_return unexpected(std::move(stored).error());
  co_return std::move(*changed);
}

bool has_ending(const Job& job) {
  return ending_of(job.status, job.further.contains("error"), job.further.contains("output_dir"));
}

api::ApiResult<Removal> remove_jobs(const std::vector<std::string>& job_ids) {
  const std::set<std::string> gone(job_ids.begin(), job_ids.end());
  auto removal = std::make_shared<Removal>();
  auto removed = change_waiting([gone, removal](Copy& copy) {
    *removal = Removal{copy.remove(gone), {}};
    for (const auto& job : removal->removed) {
      if (auto dir = output_dir_of(job); dir && copy.folders.contains(*dir)) removal->still_named.insert(*dir);
    }
    return removal->removed.empty() ? std::string() : remove_line(gone);
  });
  if (!removed) return unexpected(std::move(removed).error());
  return std::move(*removal);
}

api::ApiResult<void> finish_saves(const std::vector<SaveEnd>& ends) {
  if (ends.empty()) return {};
  return change_waiting([ends](Copy& copy) {
    finish(copy, ends);
    return finish_line(ends);
  });
}

api::ApiResult<std::set<std::string>> named_folders() {
  auto store = readable_store();
  auto lock = store->read_lock();
  if (store->failure()) return unexpected(*store->failure());
  std::set<std::string> names;
  for (const auto& [name, count] : store->copy().folders) names.insert(name);
  return names;
}

}  // namespace qm::jobs
