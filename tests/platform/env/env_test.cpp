#include "platform/env/env.hpp"
#include "platform/env/dotenv.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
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

TEST(Dotenv, FirstFileUpwardFillsOnlyUnsetVariables) {
  qm::test::TempWorkDir temp;
  const fs::path& root = temp.path();
  fs::create_directories(root / "mid" / "leaf" / ".env");  // a folder named .env is passed over
  write_file(root / ".env", "QM_DE_ROOT_ONLY=root\n");
  write_file(root / "mid" / ".env",
             "QM_DE_SET=file\nQM_DE_NEW=file\nQM_DE_EMPTY=file\nQM_DE_REPEAT=first\n"
             "QM_DE_REPEAT=second\nbroken line\nQM_DE_AFTER=x\n");
  ::setenv("QM_DE_SET", "process", 1);
  ::setenv("QM_DE_EMPTY", "", 1);
  qm::env::seed_from_process();
  ASSERT_EQ(::chdir((root / "mid" / "leaf").c_str()), 0);

  qm::env::load_dotenv();
  EXPECT_EQ(qm::env::get("QM_DE_SET"), "process");
  EXPECT_EQ(qm::env::get("QM_DE_EMPTY"), "");
  EXPECT_EQ(qm::env::get("QM_DE_NEW"), "file");
  EXPECT_EQ(qm::env::get("QM_DE_REPEAT"), "first");
  EXPECT_FALSE(qm::env::get("QM_DE_AFTER"));
  EXPECT_FALSE(qm::env::get("QM_DE_ROOT_ONLY"));  // only the first file found is read

  // Cleared values come back from the file on the next load.
  qm::env::remove_pair("QM_DE_SET", "QM_DE_NEW");
  qm::env::load_dotenv();
  EXPECT_EQ(qm::env::get("QM_DE_SET"), "file");
  EXPECT_EQ(qm::env::get("QM_DE_NEW"), "file");
}

TEST(Dotenv, MissingOrUnreadableFileIsNoError) {
  qm::test::TempWorkDir temp;
  const fs::path& root = temp.path();
  qm::env::load_dotenv();  // whatever lies above the temporary folder may be read; nothing must fail
  write_file(root / ".env", "QM_DE_UNREADABLE=1\n");
  fs::permissions(root / ".env", fs::perms::none);
  qm::env::load_dotenv();
  if (::geteuid() != 0) {
    EXPECT_FALSE(qm::env::get("QM_DE_UNREADABLE"));
  }
}

}  // namespace
