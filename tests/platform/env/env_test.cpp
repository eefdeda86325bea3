#include "platform/env/env.hpp"
#include "platform/env/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/work_dir.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST(EnvStore, SeededFromProcessAndKeptApartFromIt) {
  ::setenv("QM_ENV_TEST_SEEDED", "from-process", 1);
  qm::env::seed_from_process();
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_SEEDED"), "from-process");

  qm::env::set("QM_ENV_TEST_A", "1");
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_A"), "1");
  EXPECT_EQ(std::getenv("QM_ENV_TEST_A"), nullptr);
  qm::env::set("QM_ENV_TEST_A", "");
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_A"), "");
  qm::env::remove("QM_ENV_TEST_A");
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_A"), std::nullopt);

  qm::env::set_pair("QM_ENV_TEST_X", "x", "QM_ENV_TEST_Y", "y");
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_X"), "x");
  EXPECT_EQ(qm::env::get("QM_ENV_TEST_Y"), "y");
  EXPECT_EQ(qm::env::get_pair("QM_ENV_TEST_X", "QM_ENV_TEST_NONE"),
            std::make_pair(std::optional<std::string>("x"), std::optional<std::string>()));
  qm::env::remove_pair("QM_ENV_TEST_X", "QM_ENV_TEST_Y");
  EXPECT_FALSE(qm::env::get("QM_ENV_TEST_X"));
  EXPECT_FALSE(qm::env::get("QM_ENV_TEST_Y"));
  qm::env::remove("QM_ENV_TEST_NEVER_SET");
}

TEST(Dotenv, Syntax) {
  using Vars = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string text;
    Vars vars;
    bool complete;
  };
  const Case cases[] = {
      {"A=1\nB=two words  \n", {{"A", "1"}, {"B", "two words"}}, true},
      {"# comment\n\n  export KEY = value # note\r\nC=a#b\n", {{"KEY", "value"}, {"C", "a#b"}}, true},
      {"EMPTY=\nexported=1", {{"EMPTY", ""}, {"exported", "1"}}, true},
      {"S='lit \\n $x # not comment'  # c\n", {{"S", "lit \\n $x # not comment"}}, true},
      {"D=\"a\\nb\\t\\\"q\\\" \\\\ \\$ \\z\"\n", {{"D", "a\nb\t\"q\" \\ $ \\z"}}, true},
      {"M=\"line1\nline2\"\nN=2\n", {{"M", "line1\nline2"}, {"N", "2"}}, true},
      {"TOKEN=abc=def\n", {{"TOKEN", "abc=def"}}, true},
      // A malformed line stops the file; earlier lines still count.
      {"A=1\nnot a line\nB=2\n", {{"A", "1"}}, false},
      {"A=1\nQ=\"unterminated\nB=2\n", {{"A", "1"}}, false},
      {"S='x' junk\n", {}, false},
      {"=value\n", {}, false},
      {"BAD-NAME=1\n", {}, false},
  };
  for (const auto& c : cases) {
    auto parsed = qm::env::parse_dotenv(c.text);
    EXPECT_EQ(parsed.variables, c.vars) << c.text;
    EXPECT_EQ(parsed.complete, c.complete) << c.text;
  }
}

TEST(Dotenv, FirstFileUpwardFillsOnlyUnsetVariablesOfTheNamesAsked) {
  qm::test::TempWorkDir temp;
  const fs::path& root = temp.path();
  fs::create_directories(root / "mid" / "leaf" / ".env");  // a folder named .env is passed over
  for (const auto& dir : {root / "mid", root / "mid" / "leaf"}) fs::permissions(dir, fs::perms(0755));
  write_file(root / ".env", "QM_DE_ROOT_ONLY=root\n");
  write_file(root / "mid" / ".env",
             "QM_DE_SET=file\nQM_DE_NEW=file\nQM_DE_EMPTY=file\nQM_DE_REPEAT=first\nQM_DE_UNASKED=file\n"
             "QM_DE_REPEAT=second\nbroken line\nQM_DE_AFTER=x\n");
  ::setenv("QM_DE_SET", "process", 1);
  ::setenv("QM_DE_EMPTY", "", 1);
  qm::env::seed_from_process();
  ASSERT_EQ(::chdir((root / "mid" / "leaf").c_str()), 0);

  const auto load = [] {
    qm::env::load_dotenv({"QM_DE_SET", "QM_DE_NEW", "QM_DE_EMPTY", "QM_DE_REPEAT", "QM_DE_AFTER", "QM_DE_ROOT_ONLY"});
  };
  const auto outcome =
      qm::env::load_dotenv({"QM_DE_SET", "QM_DE_NEW", "QM_DE_EMPTY", "QM_DE_REPEAT", "QM_DE_AFTER", "QM_DE_ROOT_ONLY"});
  EXPECT_EQ(outcome.file, (root / "mid" / ".env").string());
  EXPECT_TRUE(outcome.refused.empty());
  EXPECT_EQ(qm::env::get("QM_DE_SET"), "process");
  EXPECT_EQ(qm::env::get("QM_DE_EMPTY"), "");
  EXPECT_EQ(qm::env::get("QM_DE_NEW"), "file");
  EXPECT_EQ(qm::env::get("QM_DE_REPEAT"), "first");
  EXPECT_FALSE(qm::env::get("QM_DE_UNASKED")) << "only the names asked for are taken from a file";
  EXPECT_FALSE(qm::env::get("QM_DE_AFTER"));
  EXPECT_FALSE(qm::env::get("QM_DE_ROOT_ONLY"));  // only the first file found is read
  // Each value says where it came from.
  const auto [from_process, from_file] = qm::env::get_pair_entries("QM_DE_SET", "QM_DE_NEW");
  EXPECT_EQ(from_process->origin, qm::env::Origin::Process);
  EXPECT_EQ(from_file->origin, qm::env::Origin::Dotenv);
  EXPECT_EQ(from_file->file, (root / "mid" / ".env").string());
  qm::env::set("QM_DE_NEW", "set");
  EXPECT_EQ(qm::env::get_pair_entries("QM_DE_NEW", "QM_DE_SET").first->origin, qm::env::Origin::Program);

  // Cleared values come back from the file on the next load.
  qm::env::remove_pair("QM_DE_SET", "QM_DE_NEW");
  load();
  EXPECT_EQ(qm::env::get("QM_DE_SET"), "file");
  EXPECT_EQ(qm::env::get("QM_DE_NEW"), "file");
}

// A file that others may write, or that belongs to another user, is passed over with a warning, and the
// search goes on upward.
TEST(Dotenv, FilesOthersMayChangeArePassedOverWithAWarning) {
  qm::test::TempWorkDir temp;
  const fs::path& root = temp.path();
  fs::create_directories(root / "a" / "b" / "c");
  for (const auto& dir : {root / "a", root / "a" / "b", root / "a" / "b" / "c"}) fs::permissions(dir, fs::perms(0755));
  write_file(root / ".env", "QM_DP_VALUE=trusted\n");
  struct Case {
    const char* what;
    fs::path path;
    mode_t mode;
    bool foreign;  // owned by another user
    const char* warning;
  };
  const Case cases[] = {
      {"writable by all", root / "a" / ".env", 0666, false, "other users may write to it"},
      {"writable by its group", root / "a" / "b" / ".env", 0620, false, "other users may write to it"},
      {"another user's", root / "a" / "b" / "c" / ".env", 0600, true, "it belongs to another user"},
  };
  const bool root_user = ::geteuid() == 0;
  for (const auto& c : cases) {
    write_file(c.path, "QM_DP_VALUE=planted\n");
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    // Only root can give a file away: elsewhere that case is left out.
    if (c.foreign && root_user) {
      ASSERT_EQ(::chown(c.path.c_str(), 65534, 65534), 0);
    }
  }
  if (!root_user) std::filesystem::remove(cases[2].path);
  ASSERT_EQ(::chdir((root / "a" / "b" / "c").c_str()), 0);

  testing::internal::CaptureStderr();
  qm::env::load_dotenv({"QM_DP_VALUE"});
  qm::env::remove("QM_DP_VALUE");
  qm::env::load_dotenv({"QM_DP_VALUE"});  // warned once per file
  const std::string warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qm::env::get("QM_DP_VALUE"), "trusted");
  for (const auto& c : cases) {
    if (c.foreign && !root_user) continue;
    const std::string line = "Warning: Passed over " + c.path.string() + ": " + c.warning + "\n";
    const auto at = warnings.find(line);
    EXPECT_NE(at, std::string::npos) << c.what << "\n" << warnings;
    EXPECT_EQ(warnings.find(line, at + 1), std::string::npos) << c.what << " warned twice";
  }
  if (!root_user) std::printf("another user's file left out: only root can give a file away\n");
}

// Judged as ssh judges its files: a link is followed only when it is the user's (or root's), and neither
// the folders from the working directory up nor those of a link's target may be open to other users'
// changes. Each case is a tree of its own: `work` is the working directory, under `top`, which holds the
// ".env" (or a link); above `top`, the temporary folder holds a trusted ".env" that a passed-over file lets
// the search reach.
TEST(Dotenv, FilesAreTrustedOnlyWhenNoOtherUserCouldHaveChosenThem) {
  const bool root_user = ::geteuid() == 0;
  constexpr uid_t kOther = 65534;  // another user; only root can give a file or a link away
  struct Case {
    const char* name;
    mode_t top_mode;     // of the folder that holds the .env
    bool top_foreign;    // that folder belongs to another user
    bool link;           // the .env is a link to a file of the user's in `target`
    bool link_foreign;   // the link belongs to another user
    mode_t target_mode;  // of the folder of the link's target
    const char* value;   // what the store gets: the file's, the one above, or nothing
    const char* why;     // the refusal, with {top}, {target} and {target_dir} for those paths
    bool needs_root;
  };
  const Case cases[] = {
      {"the user's own file", 0755, false, false, false, 0755, "own", nullptr, false},
      {"the user's own link to the user's file", 0755, false, true, false, 0755, "own", nullptr, false},
      {"a sticky folder all may write to", 01777, false, false, false, 0755, "own", nullptr, false},
      {"a link of another user to the user's file", 0755, false, true, true, 0755, "above",
       "it is a link that belongs to another user", true},
      {"a folder on the way that all may write to", 0777, false, false, false, 0755, nullptr,
       "other users may write to the folder {top}", false},
      {"a folder on the way that its group may write to", 0775, false, false, false, 0755, nullptr,
       "other users may write to the folder {top}", false},
      {"a folder on the way of another user", 0755, true, false, false, 0755, nullptr,
       "the folder {top} belongs to another user", true},
      {"a link into a folder that all may write to", 0755, false, true, false, 0777, "above",
       "it leads to {target}, and other users may write to the folder {target_dir}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && !root_user) {
      std::printf("left out, only root can give a file away: %s\n", c.name);
      continue;
    }
    qm::test::TempWorkDir temp;
    const fs::path top = temp.path() / "top";
    const fs::path work = top / "data" / "work";
    const fs::path target = temp.path() / "elsewhere" / "output" / "result.md";
    fs::create_directories(work);
    fs::create_directories(target.parent_path());
    for (const auto& dir : {work, work.parent_path(), target.parent_path().parent_path()})
      fs::permissions(dir, fs::perms(0755));
    fs::permissions(target.parent_path(), fs::perms(c.target_mode));
    write_file(temp.path() / ".env", "QM_DT_VALUE=above\n");
    ::chmod((temp.path() / ".env").c_str(), 0600);
    const fs::path dotenv = top / ".env";
    write_file(c.link ? target : dotenv, "QM_DT_VALUE=own\n");
    ::chmod((c.link ? target : dotenv).c_str(), 0600);
    if (c.link) fs::create_symlink(target, dotenv);
    if (c.link_foreign) {
      ASSERT_EQ(::lchown(dotenv.c_str(), kOther, kOther), 0);
    }
    ASSERT_EQ(::chmod(top.c_str(), c.top_mode), 0);
    if (c.top_foreign) {
      ASSERT_EQ(::chown(top.c_str(), kOther, kOther), 0);
    }
    ASSERT_EQ(::chdir(work.c_str()), 0);

    qm::env::remove("QM_DT_VALUE");
    testing::internal::CaptureStderr();
    const auto outcome = qm::env::load_dotenv({"QM_DT_VALUE"});
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(qm::env::get("QM_DT_VALUE").value_or("<nothing>"), c.value ? c.value : "<nothing>");
    if (!c.why) {
      EXPECT_TRUE(outcome.refused.empty()) << outcome.refused.front().reason;
      EXPECT_EQ(outcome.file, dotenv.string());
      EXPECT_EQ(warnings, "");
      continue;
    }
    std::string why = c.why;
    const std::pair<std::string_view, fs::path> named[] = {
        {"{top}", top}, {"{target}", target}, {"{target_dir}", target.parent_path()}};
    for (const auto& [name, path] : named) {
      if (auto at = why.find(name); at != std::string::npos) why.replace(at, name.size(), path.string());
    }
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].path, dotenv.string());
    EXPECT_EQ(outcome.refused[0].reason, why);
    EXPECT_EQ(outcome.file, c.value ? std::optional<std::string>((temp.path() / ".env").string()) : std::nullopt);
    EXPECT_EQ(warnings, "Warning: Passed over " + dotenv.string() + ": " + why + "\n");
  }
}

TEST(Dotenv, MissingOrUnreadableFileIsNoError) {
  qm::test::TempWorkDir temp;
  const fs::path& root = temp.path();
  qm::env::load_dotenv({"QM_DE_UNREADABLE"});  // whatever lies above the temporary folder may be read
  write_file(root / ".env", "QM_DE_UNREADABLE=1\n");
  fs::permissions(root / ".env", fs::perms::none);
  qm::env::load_dotenv({"QM_DE_UNREADABLE"});
  if (::geteuid() != 0) {
    EXPECT_FALSE(qm::env::get("QM_DE_UNREADABLE"));
  }
}

}  // namespace
