#include "platform/env/env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/env/dotenv.hpp"

namespace qm::env {
namespace {

struct Store {
  std::mutex mutex;
  std::map<std::string, Entry, std::less<>> values;
  bool seeded = false;
};

Store& store() {
  static Store instance;
  return instance;
}

// Caller holds the lock.
void seed_locked(Store& s) {
  if (s.seeded) return;
  s.seeded = true;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    auto eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    s.values.emplace(std::string(item.substr(0, eq)), Entry{std::string(item.substr(eq + 1)), Origin::Process, {}});
  }
}

std::unique_lock<std::mutex> hold(Store& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  seed_locked(s);
  return lock;
}

std::optional<Entry> find_locked(Store& s, std::string_view name) {
  auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void set_locked(Store& s, std::string_view name, std::string_view value) {
  auto it = s.values.find(name);
  if (it != s.values.end())
    it->second = Entry{std::string(value), Origin::Program, {}};
  else
    s.values.emplace(std::string(name), Entry{std::string(value), Origin::Program, {}});
}

void remove_locked(Store& s, std::string_view name) {
  auto it = s.values.find(name);
  if (it != s.values.end()) s.values.erase(it);
}

std::optional<std::string> value_of(std::optional<Entry> entry) {
  if (!entry) return std::nullopt;
  return std::move(entry->value);
}

constexpr std::size_t kMaxDotenvBytes = std::size_t{1} << 20;

bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Why a ".env" of these properties is not to be trusted with where the token goes; none when it is.
std::optional<std::string> file_distrust(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write to it";
  return std::nullopt;
}

// Why another user could change what `dir` or one of its parents holds; none when nobody but the user (and
// root) can. A sticky folder of the user or root lets others add names, never take over the user's.
std::optional<std::string> folders_distrust(std::filesystem::path dir) {
  for (;;) {
    struct stat info {};
    if (::stat(dir.c_str(), &info) != 0) return "the folder " + dir.string() + " cannot be examined";
    if (!trusted_owner(info.st_uid)) return "the folder " + dir.string() + " belongs to another user";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
      return "other users may write to the folder " + dir.string();
    std::filesystem::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
    dir = std::move(parent);
  }
}

void warn_once(const std::filesystem::path& path, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard lock(mutex);
  if (!warned.insert(path.string()).second) return;
  std::fprintf(stderr, "Warning: Passed over %s: %s\n", path.c_str(), why.c_str());
  std::fflush(stderr);
}

// One ".env" candidate: absent (no regular file of that name: the search goes on), its text, passed over
// for distrust (the search goes on, or ends when the folders on the way are to blame), or not to be had.
struct Judged {
  enum class Kind { Absent, Text, Distrusted, FoldersDistrusted, Unreadable } kind = Kind::Absent;
  std::string text;
  std::string why;
};

Judged distrusted(Judged::Kind kind, std::string why) { return {kind, {}, std::move(why)}; }

// The text of `path`, an open regular file that is the same as `expected` and passes file_distrust.
Judged read_trusted(const std::filesystem::path& path, const struct stat& expected) {
  // Non-blocking, so that a fifo put there meanwhile cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return {Judged::Kind::Unreadable, {}, {}};
  Judged judged{Judged::Kind::Unreadable, {}, {}};
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_dev == expected.st_dev &&
      info.st_ino == expected.st_ino) {
    if (auto why = file_distrust(info)) {
      judged = distrusted(Judged::Kind::Distrusted, std::move(*why));
    } else {
      judged.kind = Judged::Kind::Text;
      char buffer[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || judged.text.size() + static_cast<std::size_t>(n) > kMaxDotenvBytes) {
          judged = {Judged::Kind::Unreadable, {}, {}};
          break;
        }
        if (n == 0) break;
        judged.text.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return judged;
}

// `candidate`, a ".env" reached through folders judged `folders` (none: trusted).
Judged judge_dotenv(const std::filesystem::path& candidate, const std::optional<std::string>& folders) {
  struct stat name {};
  if (::lstat(candidate.c_str(), &name) != 0) return {};
  std::filesystem::path target = candidate;
  if (S_ISLNK(name.st_mode)) {
    // Someone else's link would choose for the user which of the user's files is taken.
    if (!trusted_owner(name.st_uid)) {
      return distrusted(Judged::Kind::Distrusted, "it is a link that belongs to another user");
    }
    char* real = ::realpath(candidate.c_str(), nullptr);
    if (!real) return {};
    target = real;
    std::free(real);
  }
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  if (folders) return distrusted(Judged::Kind::FoldersDistrusted, *folders);
  if (target != candidate) {
    if (auto why = folders_distrust(target.parent_path())) {
      return distrusted(Judged::Kind::Distrusted, "it leads to " + target.string() + ", and " + *why);
    }
  }
  if (auto why = file_distrust(info)) return distrusted(Judged::Kind::Distrusted, std::move(*why));
  return read_trusted(target, info);
}

struct Found {
  std::optional<std::string> file;
  std::string text;
  std::vector<DotenvRefusal> refused;
};

// The first trusted ".env" in the working directory or one of its parents, and those passed over.
Found find_dotenv() {
  namespace fs = std::filesystem;
  Found found;
  std::error_code ec;
  const fs::path start = fs::current_path(ec);
  if (ec) return found;
  fs::path dir = start;
  // Judged once, when a first candidate is there: the search climbs through these very folders.
  std::optional<std::optional<std::string>> folders;
  while (true) {
    fs::path candidate = dir / ".env";
    struct stat name {};
    if (::lstat(candidate.c_str(), &name) == 0) {
      if (!folders) folders = folders_distrust(start);
      Judged judged = judge_dotenv(candidate, *folders);
      switch (judged.kind) {
        case Judged::Kind::Text:
          found.file = candidate.string();
          found.text = std::move(judged.text);
          return found;
        case Judged::Kind::Distrusted:
        case Judged::Kind::FoldersDistrusted:
          warn_once(candidate, judged.why);
          found.refused.push_back({candidate.string(), judged.why});
          if (judged.kind == Judged::Kind::FoldersDistrusted) return found;
          break;
        case Judged::Kind::Unreadable:
          return found;
        case Judged::Kind::Absent:
          break;
      }
    }
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return found;
    dir = parent;
  }
}

}  // namespace

void seed_from_process() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  seed_locked(s);
}

std::optional<std::string> get(std::string_view name) {
  Store& s = store();
  auto lock = hold(s);
  return value_of(find_locked(s, name));
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_pair(std::string_view name_a,
                                                                           std::string_view name_b) {
  auto [a, b] = get_pair_entries(name_a, name_b);
  return {value_of(std::move(a)), value_of(std::move(b))};
}

std::pair<std::optional<Entry>, std::optional<Entry>> get_pair_entries(std::string_view name_a,
                                                                       std::string_view name_b) {
  Store& s = store();
  auto lock = hold(s);
  return {find_locked(s, name_a), find_locked(s, name_b)};
}

void set(std::string_view name, std::string_view value) {
  Store& s = store();
  auto lock = hold(s);
  set_locked(s, name, value);
}

void remove(std::string_view name) {
  Store& s = store();
  auto lock = hold(s);
  remove_locked(s, name);
}

void set_pair(std::string_view name_a, std::string_view value_a, std::string_view name_b, std::string_view value_b) {
  Store& s = store();
  auto lock = hold(s);
  set_locked(s, name_a, value_a);
  set_locked(s, name_b, value_b);
}

void remove_pair(std::string_view name_a, std::string_view name_b) {
  Store& s = store();
  auto lock = hold(s);
  remove_locked(s, name_a);
  remove_locked(s, name_b);
}

DotenvOutcome load_dotenv(std::initializer_list<std::string_view> names) {
  Found found = find_dotenv();
  DotenvOutcome outcome{found.file, std::move(found.refused)};
  if (!found.file) return outcome;
  // A malformed line ends the file; what came before it still counts.
  DotenvParse parsed = parse_dotenv(found.text);
  Store& s = store();
  auto lock = hold(s);
  for (auto& [name, value] : parsed.variables) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (s.values.find(name) == s.values.end())
      s.values.emplace(name, Entry{std::move(value), Origin::Dotenv, *found.file});
  }
  return outcome;
}

}  // namespace qm::env
