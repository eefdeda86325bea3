#include "platform/env/env.hpp"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "platform/env/dotenv.hpp"

extern char** environ;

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

// The first regular file named ".env" in the working directory or one of its parents.
std::optional<std::filesystem::path> find_dotenv() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path dir = fs::current_path(ec);
  if (ec) return std::nullopt;
  while (true) {
    fs::path candidate = dir / ".env";
    if (fs::is_regular_file(candidate, ec)) return candidate;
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

void load_dotenv() {
  auto path = find_dotenv();
  if (!path) return;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return;
  // A malformed line ends the file; what came before it still counts.
  DotenvParse parsed = parse_dotenv(text.str());
  Store& s = store();
  auto lock = hold(s);
  for (const auto& [name, value] : parsed.variables)
    if (s.values.find(name) == s.values.end()) s.values.emplace(name, value);
}

}  // namespace qm::env
