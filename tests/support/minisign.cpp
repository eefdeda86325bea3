/*
 * Drives the external minisign program to make key pairs and signatures for tests. Each
 * MinisignKey generates a password-less pair in its own temporary folder when constructed. sign
 * writes the data to a file there, runs minisign on it and returns the signature file's text.
 * shared_key keeps one key per number for the whole test program, so a key costs one program run.
 */
#include "tests/support/minisign.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/desktop/plugins/updater.hpp"

extern char** environ;

namespace qm::test {
namespace {

void run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // posix_spawnp finds argv[0] through PATH, and the child inherits this process's environment.
  // Standard input and output go to /dev/null, while standard error stays as it is, so minisign's
  // messages still show.
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Failing to start, being ended by a signal, or any nonzero exit throws. The message names the
  // program and its first option, for example "minisign -S failed".
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

}  // namespace

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

MinisignKey::MinisignKey() {
  // -W makes the key without a password, so signing later needs no input.
  run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

MinisignKey::~MinisignKey() = default;

// The mutex guards the map across threads. A key is made the first time its number is asked for,
// then kept at a fixed address until the program ends.
const MinisignKey& shared_key(unsigned which) {
  static std::mutex lock;
  static std::map<unsigned, std::unique_ptr<MinisignKey>> keys;
  std::lock_guard guard(lock);
  auto& key = keys[which];
  if (!key) key = std::make_unique<MinisignKey>();
  return *key;
}

std::string MinisignKey::public_key_file() const { return read_file(dir_ / "key.pub"); }
std::string MinisignKey::public_key_setting() const { return desktop::updater::encode_base64(public_key_file()); }

std::string MinisignKey::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  auto file = dir_ / "data";
  auto sig = dir_ / "data.minisig";
  // Every call reuses the same two file names in the key's folder, so one key signs one piece of
  // data at a time.
  write_file(file, data);
  std::vector<std::string> args{"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                "-m",       file.string(),  "-x", sig.string(),
                                "-t",       trusted_comment};
  // -l selects minisign's legacy signature.
  if (legacy) args.push_back("-l");
  run(args);
  return read_file(sig);
}

std::string MinisignKey::sign_release(std::string_view data, const std::string& version, const std::string& platform,
                                      bool legacy) const {
  // A version V and a platform P give the trusted comment "quivermantle V P".
  return sign(data, "quivermantle " + version + " " + platform, legacy);
}

}  // namespace qm::test
