// The program's files end to end: whatever umask it is started under, what it makes is its user's alone.

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fake_service/fake_service.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/serve_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::test::FakeAnswer;
using qm::test::ServeEvent;

// lstat reports a symbolic link's own mode rather than its target's; the mask keeps the permission
// bits and the setuid, setgid and sticky bits.
mode_t mode_of(const stdfs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST(PrivateFiles, UnderAnyUmaskWhatTheProgramMakesIsItsUsersAlone) {
  // Skips when the program binary is not built.
  if (!stdfs::is_regular_file(stdfs::path(qm::test::binary_dir()) / "quivermantle")) {
    GTEST_SKIP() << "build/quivermantle is not built";
  }
  qm::test::FakeService fake;
  fake.script_always("content", FakeAnswer::json_text(200, R"({"success": true, "result": "<html></html>"})"));
  fake.set_job_plan({{"completed"}, 2});
  // Starting under umask 0 means the program cannot rely on an inherited umask and must set
  // private modes itself; the umask is restored right after the start.
  const mode_t saved = ::umask(0);
  qm::test::ServeApp app(
      {{"QUIVERMANTLE_API_BASE_URL", fake.base_url()}, {"CF_ACCOUNT_ID", "acc"}, {"CF_API_TOKEN", "tok"}});
  ::umask(saved);

  // A content fetch and a waited crawl in three formats make results, logs and the job store, and
  // the waits below make sure they are written before the folder is listed.
  ASSERT_TRUE(app.call("fetch_content", R"({"input": {"url": "https://example.com/a"}})").ok());
  ASSERT_TRUE(app.call("start_crawl", R"({"payload": {"url": "https://example.com"}, "wait": true,)"
                                      R"( "formats": ["html", "markdown", "json"]})")
                  .ok());
  const auto named = [](const char* name) { return [name](const ServeEvent& e) { return e.name == name; }; };
  ASSERT_EQ(app.wait_events(named("content-complete"), 1).size(), 1u);
  ASSERT_EQ(app.wait_events(named("crawl-complete"), 1).size(), 1u);

  // The data folder, the folder the program made above it, and everything inside.
  std::vector<stdfs::path> made = {app.data_dir().parent_path(), app.data_dir()};
  for (const auto& entry : stdfs::recursive_directory_iterator(app.data_dir())) made.push_back(entry.path());
  ASSERT_GT(made.size(), 12u) << "results, logs, the job store and the crawl folder are all there";
  for (const auto& path : made) {
    // Masking with 077 keeps the group and other bits: 0700 gives 0 and passes, while 0755 gives
    // 055 and fails.
    EXPECT_EQ(mode_of(path) & 077, 0u) << path << " is " << std::oct << mode_of(path);
  }
}

}  // namespace
