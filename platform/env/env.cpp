#include "platform/env/env.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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
  std::map<std::string, std::string, std::less<>> values;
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
    s.values.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
}

std::unique_lock<std::mutex> hold(Store& s) {
  std::unique_lock<std::mutex> lock(s.mutex);
  seed_locked(s);
  return lock;
}

std::optional<std::string> find_locked(Store& s, std::string_view name) {
  auto it = s.values.find(name);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void set_locked(Store& s, std::string_view name, std::string_view value) {
  auto it = s.values.find(name);
  if (it != s.values.end())
    it->second.assign(value);
  else
    s.values.emplace(std::string(name), std::string(value));
}

void remove_locked(Store& s, std::string_view name) {
  auto it = s.values.find(name);
  if (it != s.values.end()) s.values.erase(it);
}

constexpr std::size_t kMaxDotenvBytes = std::size_t{1} << 20;

// Why a ".env" of these properties is not to be trusted with where the token goes; none when it is.
const char* distrust(const struct stat& info) {
  if (info.st_uid != ::geteuid()) return "it belongs to another user";
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "other users may write to it";
  return nullptr;
}

void warn_once(const std::filesystem::path& path, const char* why) {
  static std::mutex mutex;
  static std::set<std::string> warned;
  std::lock_guard lock(mutex);
  if (!warned.insert(path.string()).second) return;
  std::fprintf(stderr, "Warning: Passed over %s: %s\n", path.c_str(), why);
  std::fflush(stderr);
}

// A ".env" file: its text, or passed over for distrust (the search goes on), or not to be had.
struct Found {
  enum class Kind { Text, Distrusted, Unreadable } kind = Kind::Unreadable;
  std::string text;
};

Found read_dotenv_file(const std::filesystem::path& path) {
  // Non-blocking, so that a fifo of that name cannot hold the caller.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return {};
  Found found;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (const char* why = distrust(info)) {
      warn_once(path, why);
      found.kind = Found::Kind::Distrusted;
    } else {
      found.kind = Found::Kind::Text;
      char buffer[8192];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || found.text.size() + static_cast<std::size_t>(n) > kMaxDotenvBytes) {
          found = {};
          break;
        }
        if (n == 0) break;
        found.text.append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return found;
}

// The text of the first regular file named ".env" in the working directory or one of its parents that is
// not passed over.
std::optional<std::string> find_dotenv() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) {
      Found found = read_dotenv_file(candidate);
      if (found.kind == Found::Kind::Text) return std::move(found.text);
      if (found.kind == Found::Kind::Unreadable) return std::nullopt;
    }
    fs::path parent = dir.parent_path();
    if (parent.empty() || parent == dir) return std::nullopt;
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
  return find_locked(s, name);
}

std::pair<std::optional<std::string>, std::optional<std::string>> get_pair(std::string_view name_a,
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

void load_dotenv(std::initializer_list<std::string_view> names) {
  auto text = find_dotenv();
  if (!text) return;
  // A malformed line ends the file; what came before it still counts.
  DotenvParse parsed = parse_dotenv(*text);
  Store& s = store();
  auto lock = hold(s);
  for (const auto& [name, value] : parsed.variables) {
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (s.values.find(name) == s.values.end()) s.values.emplace(name, value);
  }
}

}  // namespace qm::env
