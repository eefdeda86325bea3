// Start-up's setup hook, each case in a process of its own (it changes the working directory and the
// environment).

#include "src/program/setup.hpp"
#include "src/program/run.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "src/commands/page_kinds.hpp"
#include "src/program_version.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace qm::app;

void write(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The warning of a start-up that finds the token in clear text with no Secret Service to protect it.
constexpr const char* kClearTextWarning =
    "^Warning: credentials.json holds the API token in clear text, and it stays so until it can be protected: the "
    "Secret Service is not available: [^\n]+\n$";

class StartupTest : public testing::Test {
 protected:
  // No thread runs in the parent before the fork; the child shares the parent's temporary folder.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // The application data folder under a fresh XDG_DATA_HOME that does not exist yet.
  stdfs::path data_home() const { return temp.path() / "data" / "home"; }
  stdfs::path app_dir() const { return data_home() / "com.quivermantle.desktop"; }
  // In the child: points XDG_DATA_HOME there and the inherited credentials at known values, and leaves it
  // no Secret Service, so that a token in clear text stays so (and no user's keyring is touched).
  void child_environment() const {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivermantle-bus", 1);
    setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    setenv("CF_ACCOUNT_ID", "inherited-account", 1);
    setenv("CF_API_TOKEN", "inherited-token", 1);
    qm::env::seed_from_process();
  }
  qm::test::TempDir temp;
};

TEST(AppDataDir, ResolvedFromTheDataHome) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* data_home;  // nullptr: unset
    const char* home;
    const char* expect;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", "/x/data/com.quivermantle.desktop"},
      {nullptr, "/home/u", "/home/u/.local/share/com.quivermantle.desktop"},
      {"", "/home/u", "/home/u/.local/share/com.quivermantle.desktop"},
      {"relative/data", "/home/u", "/home/u/.local/share/com.quivermantle.desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          if (c.data_home)
            setenv("XDG_DATA_HOME", c.data_home, 1);
          else
            unsetenv("XDG_DATA_HOME");
          setenv("HOME", c.home, 1);
          auto dir = resolve_app_data_dir(qm::kAppIdentifier);
          std::_Exit(dir && dir->string() == c.expect ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << c.expect;
  }
}

TEST_F(StartupTest, FirstStartCreatesTheFolderAndMovesIntoIt) {
  EXPECT_EXIT(
      {
        child_environment();
        DesktopAppHandle app(qm::rt::Runtime::global());
        auto done = setup(app);
        if (!done) std::_Exit(1);
        if (!stdfs::is_directory(app_dir())) std::_Exit(2);
        if (stdfs::current_path() != app_dir()) std::_Exit(3);
        // No saved file: no warning, inherited values kept.
        if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>("inherited-token")) std::_Exit(4);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

// Every log that the program writes, the crawlers' too, is mended when a kill left its last append cut short.
TEST_F(StartupTest, EveryTornHistoryLogIsMendedAtStart) {
  for (const auto& log : qm::app::pages::kHistoryLogs) {
    const stdfs::path path = app_dir() / log.path;
    stdfs::create_directories(path.parent_path());
    write(path, "[\n  {\n    \"url\": \"u\"\n  },\n  {\n    \"url");
  }
  EXPECT_EXIT(
      {
        child_environment();
        DesktopAppHandle app(qm::rt::Runtime::global());
        if (!setup(app)) std::_Exit(1);
        for (const auto& log : qm::app::pages::kHistoryLogs) {
          auto text = qm::fs::read_file(std::string(log.path));
          if (!text || *text != "[\n  {\n    \"url\": \"u\"\n  }\n]") {
            std::fprintf(stderr, "%s\n", std::string(log.path).c_str());
            std::_Exit(2);
          }
        }
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^$");
}

TEST_F(StartupTest, AFileWhereTheFolderShouldBeIsFatal) {
  stdfs::create_directories(data_home());
  write(app_dir(), "not a folder");
  EXPECT_EXIT(
      {
        child_environment();
        DesktopAppHandle app(qm::rt::Runtime::global());
        auto done = setup(app);
        if (done) std::_Exit(1);
        std::fprintf(stderr, "%s\n", done.error().c_str());
        std::_Exit(stdfs::current_path() == app_dir() ? 2 : 0);
      },
      testing::ExitedWithCode(0), "^Failed to create app data directory: [A-Za-z ]+\n$");
}

TEST_F(StartupTest, UnreadableCredentialsWarnAndStartUpGoesOn) {
  stdfs::create_directories(app_dir());
  write(app_dir() / "credentials.json", "{ this is not json");
  EXPECT_EXIT(
      {
        child_environment();
        DesktopAppHandle app(qm::rt::Runtime::global());
        if (!setup(app)) std::_Exit(1);
        if (stdfs::current_path() != app_dir()) std::_Exit(2);
        if (qm::env::get("CF_ACCOUNT_ID") != std::optional<std::string>("inherited-account")) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "^Warning: Failed to load saved credentials: Parse error: [^\n]+\n$");
}

TEST_F(StartupTest, SavedValuesReplaceInheritedOnes) {
  stdfs::create_directories(app_dir());
  write(app_dir() / "credentials.json", R"({"cf_account_id": "saved-account", "cf_api_token": "saved-token"})");
  EXPECT_EXIT(
      {
        child_environment();
        DesktopAppHandle app(qm::rt::Runtime::global());
        if (!setup(app)) std::_Exit(1);
        if (qm::env::get("CF_ACCOUNT_ID") != std::optional<std::string>("saved-account")) std::_Exit(2);
        if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>("saved-token")) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), kClearTextWarning);
}

// A saved file that others could read is made private before anything else reads it.
TEST_F(StartupTest, CredentialsFileIsMadePrivate) {
  stdfs::create_directories(app_dir());
  const auto saved = app_dir() / "credentials.json";
  for (const auto mode : {stdfs::perms(0644), stdfs::perms(0400), stdfs::perms(0600)}) {
    write(saved, R"({"cf_account_id": "saved-account", "cf_api_token": "saved-token"})");
    stdfs::permissions(saved, mode);
    EXPECT_EXIT(
        {
          child_environment();
          DesktopAppHandle app(qm::rt::Runtime::global());
          if (!setup(app)) std::_Exit(1);
          if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>("saved-token")) std::_Exit(2);
          std::_Exit(0);
        },
        testing::ExitedWithCode(0), kClearTextWarning)
        << static_cast<int>(mode);
    EXPECT_EQ(stdfs::status(saved).permissions(), stdfs::perms(0600)) << static_cast<int>(mode);
  }
}

// One that another user could have written (here: someone else's) is refused with a warning, and left as
// it is.
TEST_F(StartupTest, AnotherUsersCredentialsFileIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user: run as root";
  constexpr uid_t kNobody = 65534;
  stdfs::create_directories(app_dir());
  for (auto dir = app_dir(); dir != temp.path().parent_path(); dir = dir.parent_path()) {
    stdfs::permissions(dir, stdfs::perms(0755));
  }
  ASSERT_EQ(::chown(app_dir().c_str(), kNobody, kNobody), 0);
  const auto saved = app_dir() / "credentials.json";
  write(saved, R"({"cf_account_id": "saved-account", "cf_api_token": "saved-token"})");
  stdfs::permissions(saved, stdfs::perms(0644));
  EXPECT_EXIT(
      {
        child_environment();
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(1);
        DesktopAppHandle app(qm::rt::Runtime::global());
        if (!setup(app)) std::_Exit(2);
        if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>("inherited-token")) std::_Exit(3);
        if (qm::env::get("CF_ACCOUNT_ID") != std::optional<std::string>("inherited-account")) std::_Exit(4);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^Warning: Failed to load saved credentials: Refused credentials.json: it belongs to another user; save the "
      "credentials again to replace it\n$");
  EXPECT_EQ(stdfs::status(saved).permissions(), stdfs::perms(0644));
}

TEST_F(StartupTest, AContextThatCannotBeBuiltEndsWith101) {
  const ContextBuilder failing = [] {
    return qm::Expected<qm::desktop::AppContext, std::string>(qm::unexpected(std::string("settings unreadable")));
  };
  char name[] = "quivermantle";
  char serve[] = "--serve";
  char* argv[] = {name, serve, nullptr};
  EXPECT_EXIT(
      {
        child_environment();
        std::_Exit(run(2, argv, failing));
      },
      testing::ExitedWithCode(101), "^Failed to build the application context: settings unreadable\n$");
  EXPECT_FALSE(stdfs::exists(app_dir())) << "no set-up ran";
}

}  // namespace
