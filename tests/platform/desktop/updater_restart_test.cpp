// After an update is installed over the running program, a restart runs the new program.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/desktop/core.hpp"
#include "platform/desktop/plugins/updater.hpp"
#include "tests/support/minisign.hpp"
#include "tests/support/test_app.hpp"

extern char** environ;
namespace fs = std::filesystem;
using namespace qm::desktop;

namespace {

constexpr std::size_t kGrowth = 4096;

// A copy of this program started with QM_RESTART_PROBE set installs a larger copy of itself over its own
// file and restarts through the desktop layer; the restarted program writes the size of the file it runs
// from to QM_RESTART_REPORT and exits. Runs before the tests' main.
const bool restart_probe = [] {
  const char* stage = std::getenv("QM_RESTART_PROBE");
  const char* report = std::getenv("QM_RESTART_REPORT");
  if (!stage || !report) return false;
  if (std::string(stage) == "install") {
    auto exe = updater::running_executable();
    if (!exe) _exit(10);
    auto bytes = qm::test::read_file(*exe) + std::string(kGrowth, '\0');
    if (!updater::install_executable(*exe, bytes)) _exit(11);
    setenv("QM_RESTART_PROBE", "report", 1);
    restart_process({exe->string()});
    _exit(12);
  }
  struct stat info {};
  if (stat("/proc/self/exe", &info) != 0) _exit(13);
  std::ofstream(report) << info.st_size;
  _exit(0);
}();

}  // namespace

TEST(UpdaterRestart, RestartRunsTheInstalledProgram) {
  ASSERT_FALSE(restart_probe);
  qm::test::TempDir temp;
  const auto& dir = temp.path();
  auto probe = dir / "quivermantle";
  fs::copy_file("/proc/self/exe", probe);
  fs::permissions(probe, fs::perms::owner_all);
  auto original_size = fs::file_size(probe);

  auto report = (dir / "report").string();
  setenv("QM_RESTART_PROBE", "install", 1);
  setenv("QM_RESTART_REPORT", report.c_str(), 1);
  std::string path = probe.string();
  char* argv[] = {path.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ);
  unsetenv("QM_RESTART_PROBE");
  unsetenv("QM_RESTART_REPORT");
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(qm::test::read_file(report), std::to_string(original_size + kGrowth));
}
