/*
 * Tests the credentials module: masking tokens, the status record of what a request would use,
 * loading a saved credentials.json into the environment, protecting a clear-text token, and set
 * and clear. Each fixture has a temporary folder that serves as the TestApp's data dir, and SetUp
 * presets "inherited" environment values, so an outcome is judged by what the environment holds
 * afterwards. Steps that change the process, such as cutting off the session bus or reloading from
 * nothing but the file, run as death tests in a child that removes its own folder through
 * exit_child. Several tests run only where a Secret Service is present.
 */
#include "src/credentials/credentials.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/protect/protect.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/work_dir.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace qm::app;

constexpr const char* kToken = "Tok3n-very-secret-0123456789abcdefghijXYZ";

std::optional<std::string> env_get(std::string_view name) { return qm::env::get(name); }

// Written in binary, so bytes that are not valid UTF-8 reach the file unchanged.
void write(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A failed read gives "<unreadable>", so a comparison simply fails instead of ending the test.
std::string read(const stdfs::path& path) {
  auto bytes = qm::fs::read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

class CredentialsTest : public testing::Test {
 protected:
  void SetUp() override {
    qm::env::set("CF_ACCOUNT_ID", "inherited-account");
    qm::env::set("CF_API_TOKEN", "inherited-token");
  }
  // This is the saved file's path inside the data dir that the TestApp is given.
  stdfs::path file() const { return dir.path() / "credentials.json"; }
  void expect_env(const char* account, const char* token) {
    EXPECT_EQ(env_get("CF_ACCOUNT_ID").value_or("<unset>"), account);
    EXPECT_EQ(env_get("CF_API_TOKEN").value_or("<unset>"), token);
  }
  // Ends a death test's child (a fresh process with a temporary folder of its own), removing that folder.
  [[noreturn]] void exit_child(int code) {
    // The error is ignored so a failed removal cannot stop the exit. std::_Exit skips destructors,
    // so TempDir would not clean up on its own.
    std::error_code ignored;
    stdfs::remove_all(dir.path(), ignored);
    std::_Exit(code);
  }
  qm::test::TempDir dir;
  qm::test::TestApp app{dir.path()};
};

// Masking counts characters, not bytes. Up to eight characters give "****", nine or more keep the
// first and last four around "...", and empty stays empty. Eight two-byte characters (16 bytes)
// still give "****", and the last case keeps its four-byte character whole.
TEST(MaskToken, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a", "****"},
      {"abcdefgh", "****"},
      {"abcdefghi", "abcd...fghi"},
      {"abcdefghijkl", "abcd...ijkl"},
      {std::string(kToken), "Tok3...jXYZ"},
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xB6\xC3\xB6\xC3\xB6\xC3\xB6", "****"},  // eight two-byte characters
      {"\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4-\xF0\x9F\x94\x91\xC3\xB6\xC3\xB6\xC3\xB6",
       "\xC3\xA4\xC3\xA4\xC3\xA4\xC3\xA4...\xF0\x9F\x94\x91\xC3\xB6\xC3\xB6\xC3\xB6"},
  };
  for (const auto& [token, masked] : cases) EXPECT_EQ(mask_token(token), masked) << token;
}

// What a request would use now, a ".env" in the working directory filling what the environment lacks, and
// where each value comes from.
TEST_F(CredentialsTest, StatusIsWhatARequestWouldUseAndSaysWhereItComesFrom) {
  // The ".env" is written in this working folder, which the status names in "dotenv_file".
  qm::test::TempWorkDir work;
  const std::string dotenv = (work.path() / ".env").string();
  struct Case {
    std::optional<std::string> account, token;  // set by the program; unset: a ".env" may fill it
    bool configured;
    const char* account_id;
    const char* masked;
    const char* account_source;  // nullptr: null
    const char* token_source;
  };
  // A token that is set but empty is not filled from the ".env": it is not configured and its
  // source is null. A token that is not valid UTF-8 is treated the same way.
  const Case cases[] = {
      {"acc", "abcdefghijkl", true, "acc", "abcd...ijkl", "saved", "saved"},
      {"acc", "", false, "acc", "", "saved", nullptr},
      {"acc", std::nullopt, true, "acc", "from...oken", "saved", "dotenv"},
      {std::nullopt, std::nullopt, true, "from-dotenv", "from...oken", "dotenv", "dotenv"},
      {"acc", "bad\xFFutf8-token", false, "acc", "", "saved", nullptr},
  };
  write(dotenv, "CF_ACCOUNT_ID=from-dotenv\nCF_API_TOKEN=from-dotenv-token\n");
  // Mode 0600 lets the ".env" be used. The end of this test shows mode 0666 refused.
  ASSERT_EQ(::chmod(dotenv.c_str(), 0600), 0);
  // A nullptr maps to JSON null, matching the null sources in the cases.
  const auto text = [](const char* value) { return value ? qm::json::OrderedValue(value) : qm::json::OrderedValue(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account.value_or("-") + " " + c.token.value_or("-"));
    qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
    if (c.account) qm::env::set("CF_ACCOUNT_ID", *c.account);
    if (c.token) qm::env::set("CF_API_TOKEN", *c.token);
    const auto status = get_credentials();
    EXPECT_EQ(status["configured"], c.configured);
    EXPECT_EQ(status["account_id"], c.account_id);
    EXPECT_EQ(status["masked_token"], c.masked);
    EXPECT_EQ(status["account_id_source"], text(c.account_source));
    EXPECT_EQ(status["token_source"], text(c.token_source));
    // "dotenv_file" is set only when at least one value came from the ".env".
    const bool from_dotenv = std::string_view(c.account_source ? c.account_source : "") == "dotenv" ||
                             std::string_view(c.token_source ? c.token_source : "") == "dotenv";
    EXPECT_EQ(status["dotenv_file"], from_dotenv ? text(dotenv.c_str()) : text(nullptr));
  }
  // The record's keys, in order.
  qm::env::remove("CF_API_TOKEN");
  // Only the token is taken from the ".env" here, so the account stays "saved". The dump also
  // fixes the key order, including the empty refused list and the null clear-text reason.
  EXPECT_EQ(qm::json::dump(get_credentials()),
            R"({"configured":true,"account_id":"acc","masked_token":"from...oken","account_id_source":"saved",)"
            R"("token_source":"dotenv","dotenv_file":")" +
                dotenv + R"(","refused_dotenv_files":[],"saved_token_in_clear":null})");

  // A ".env" others may write is named, and its values stay out.
  ASSERT_EQ(::chmod(dotenv.c_str(), 0666), 0);
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  testing::internal::CaptureStderr();
  const auto refused = get_credentials();
  testing::internal::GetCapturedStderr();
  // With the ".env" refused and both variables removed, nothing is configured, and the file is
  // named along with its reason.
  EXPECT_EQ(refused["configured"], false);
  EXPECT_EQ(qm::json::dump(refused["refused_dotenv_files"]),
            R"([{"path":")" + dotenv + R"(","reason":"other users may write to it"}])");
}

// A JSON array or wrongly typed fields load without error but change nothing. An account with no
// token applies only the account. Parse, read (not UTF-8) and decrypt failures each have their own
// prefix. A damaged protected token still applies the account.
TEST_F(CredentialsTest, LoadTable) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    const char* error;                   // prefix of the error, or "" for success
    const char* account;
    const char* token;
  };
  const Case cases[] = {
      {"no file", std::nullopt, "", "inherited-account", "inherited-token"},
      {"plain token", R"({"cf_account_id": "saved-account", "cf_api_token": "plain-saved-token"})", "", "saved-account",
       "plain-saved-token"},
      {"array", R"(["saved-account", "plain-saved-token"])", "", "inherited-account", "inherited-token"},
      {"wrong types", R"({"cf_account_id": 42})", "", "inherited-account", "inherited-token"},
      {"only the account", R"({"cf_account_id": "saved-account", "other": 1})", "", "saved-account", "inherited-token"},
      {"not JSON", "{not json", "Parse error: ", "inherited-account", "inherited-token"},
      {"not UTF-8", "{\"cf_account_id\": \"\xFF\"}", "Read error: ", "inherited-account", "inherited-token"},
      {"damaged protected token",
       std::string(R"({"cf_account_id": "saved-account", "cf_api_token": ")") + std::string(qm::protect::kPrefix) +
           "@@@\"}",
       "Decrypt error: ", "saved-account", "inherited-token"},
  };
  for (const auto& c : cases) {
    // SetUp is called by hand so each case starts from the inherited values, because a load
    // rewrites the environment.
    SetUp();
    std::error_code ignored;
    stdfs::remove(file(), ignored);
    if (c.content) write(file(), *c.content);
    auto loaded = load_saved_credentials(app);
    if (*c.error) {
      ASSERT_FALSE(loaded) << c.name;
      EXPECT_TRUE(loaded.error().starts_with(c.error)) << c.name << ": " << loaded.error();
    } else {
      EXPECT_TRUE(loaded) << c.name << ": " << loaded.error();
    }
    // The trace is set after the load checks, so it labels only the environment check.
    SCOPED_TRACE(c.name);
    expect_env(c.account, c.token);
  }

  // A file someone else could have written is refused, whatever it holds.
  struct Refused {
    const char* name;
    mode_t mode;
    bool foreign;
    const char* why;
  };
  const Refused refused[] = {
      {"writable by all", 0666, false, "other users may write to it"},
      {"writable by its group", 0660, false, "other users may write to it"},
      {"another user's", 0600, true, "it belongs to another user"},
  };
  for (const auto& c : refused) {
    // Only root can give a file away.
    if (c.foreign && ::geteuid() != 0) continue;
    SetUp();
    stdfs::remove(file());
    write(file(), R"({"cf_account_id": "planted-account", "cf_api_token": "planted-token"})");
    ASSERT_EQ(::chmod(file().c_str(), c.mode), 0);
    if (c.foreign) {
      ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
    }
    auto loaded = load_saved_credentials(app);
    ASSERT_FALSE(loaded) << c.name;
    EXPECT_EQ(loaded.error(),
              std::string("Refused credentials.json: ") + c.why + "; save the credentials again to replace it");
    SCOPED_TRACE(c.name);
    expect_env("inherited-account", "inherited-token");
    // Nor is it made private, which would let it pass at the next start.
    ASSERT_TRUE(make_saved_credentials_private(app));
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mode is checked to be exactly what the test set, after make_saved_credentials_private
    // has succeeded.
    EXPECT_EQ(info.st_mode & 0777, c.mode);
  }

  stdfs::remove(file());
  // A folder at the file's path cannot be read, which gives a "Read error: " prefix.
  stdfs::create_directory(file());
  auto unreadable = load_saved_credentials(app);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().starts_with("Read error: ")) << unreadable.error();

  // fail_data_dir makes resolving the data dir fail with the given text, and that text is carried
  // into the error.
  app.fail_data_dir("no home");
  auto unresolved = load_saved_credentials(app);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Could not resolve app data dir: no home");
}

// A credentials.json far larger than two short texts is refused without being read, and nothing is
// written over it: it may be something the user wants back.
TEST_F(CredentialsTest, AnOversizedFileIsRefusedUnreadAndKept) {
  const std::string head = R"({"cf_account_id": "big-account", "cf_api_token": "plain-token", "pad": ")";
  // The pad length leaves room for the two closing characters `"}`, so the text is exactly
  // kMaxCredentialsBytes long and still accepted. The `over` text below is one byte longer.
  const std::string at_limit = head + std::string(kMaxCredentialsBytes - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(at_limit.size(), kMaxCredentialsBytes);
  write(file(), at_limit);
  ASSERT_TRUE(load_saved_credentials(app));
  expect_env("big-account", "plain-token");

  const std::string over = head + std::string(kMaxCredentialsBytes - head.size() - 1, 'a') + "\"}";
  // Size 0 means the file as written, one byte over the limit. The other size stretches it to 300
  // MiB. Both get the same refusal, and protect_saved_token succeeds while leaving the file's size
  // and bytes as they were.
  for (const std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{300} * 1024 * 1024}) {
    SetUp();
    write(file(), over);
    if (size) stdfs::resize_file(file(), size);  // sparse: 300 MB that cost nothing to make
    auto loaded = load_saved_credentials(app);
    ASSERT_FALSE(loaded) << size;
    EXPECT_EQ(loaded.error(),
              "Refused credentials.json: it is larger than 64 KiB; save the credentials again to replace it");
    expect_env("inherited-account", "inherited-token");
    ASSERT_TRUE(protect_saved_token(app));
    EXPECT_EQ(stdfs::file_size(file()), size ? size : over.size());
    if (!size) {
      EXPECT_EQ(read(file()), over);
    }
  }
}

// A token saved in clear text is protected at start-up where a Secret Service is there; elsewhere it
// stays, and the user is told so.
TEST_F(CredentialsTest, ClearTextTokenIsProtectedWhereItCanBe) {
  QM_REQUIRE_SECRET_SERVICE();
  write(file(), R"({"cf_account_id": "saved-account", "cf_api_token": "plain-saved-token"})");
  ::chmod(file().c_str(), 0600);
  // The token is protected in place. The account stays readable, the file is owner-only, loading
  // recovers the plain token, and a second pass leaves the file byte for byte the same.
  ASSERT_TRUE(protect_saved_token(app));
  const std::string text = read(file());
  EXPECT_EQ(text.find("plain-saved-token"), std::string::npos) << text;
  auto saved = qm::json::parse(text).value();
  EXPECT_EQ(saved["cf_account_id"], "saved-account");
  EXPECT_TRUE(qm::protect::is_protected(saved["cf_api_token"].get<std::string>()));
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);
  ASSERT_TRUE(load_saved_credentials(app));
  expect_env("saved-account", "plain-saved-token");
  ASSERT_TRUE(protect_saved_token(app)) << "a protected token is left as it is";
  EXPECT_EQ(read(file()), text);
  EXPECT_TRUE(get_credentials()["saved_token_in_clear"].is_null());
}

TEST_F(CredentialsTest, ClearTextTokenWithoutASecretServiceIsReported) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string plain = R"({"cf_account_id": "saved-account", "cf_api_token": "plain-saved-token"})";
  // The session bus address points at a missing path, so no Secret Service can be reached in this
  // child. The file must stay as written, the reason must match the tail of the error, clearing
  // must drop the reason, and a file with no token must pass. The regex checks that the single
  // line reaches stderr.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivermantle-bus", 1);
        write(file(), plain);
        auto sealed = protect_saved_token(app);
        if (sealed) exit_child(1);
        std::fprintf(stderr, "%s\n", sealed.error().c_str());
        if (read(file()) != plain) exit_child(2);
        // Settings shows why, until the file is gone.
        const auto reason = get_credentials()["saved_token_in_clear"];
        if (!reason.is_string() || !sealed.error().ends_with(": " + reason.get<std::string>()) ||
            !reason.get<std::string>().starts_with("the Secret Service is not available"))
          exit_child(4);
        if (!clear_credentials(app) || !get_credentials()["saved_token_in_clear"].is_null()) exit_child(5);
        // Nothing to protect: no word.
        write(file(), R"({"cf_account_id": "saved-account"})");
        if (!protect_saved_token(app)) exit_child(3);
        exit_child(0);
      },
      testing::ExitedWithCode(0),
      "^credentials.json holds the API token in clear text, and it stays so until it can be protected: the Secret "
      "Service is not available: [^\n]+\n$");
}

// The old file is mode 0644 first, so the 0600 checked afterwards shows that set_credentials
// tightens it. The text is pretty-printed with two-space indents, the account key first and the
// protected token second.
TEST_F(CredentialsTest, SetWritesAProtectedOwnerOnlyFileThenApplies) {
  QM_REQUIRE_SECRET_SERVICE();
  write(file(), "old");
  ::chmod(file().c_str(), 0644);
  ASSERT_TRUE(set_credentials(app, "acc-1", kToken));
  expect_env("acc-1", kToken);

  const std::string text = read(file());
  EXPECT_EQ(text.find(kToken), std::string::npos);
  auto saved = qm::json::parse_tree(text);
  ASSERT_TRUE(saved) << text;
  ASSERT_EQ(saved->members.size(), 2u);
  EXPECT_EQ(saved->members[0].first, "cf_account_id");
  EXPECT_EQ(saved->members[0].second.text, "acc-1");
  EXPECT_EQ(saved->members[1].first, "cf_api_token");
  EXPECT_TRUE(qm::protect::is_protected(saved->members[1].second.text));
  EXPECT_EQ(text.rfind("{\n  \"cf_account_id\": \"acc-1\",\n  \"cf_api_token\": \"", 0), 0u) << text;
  EXPECT_EQ(text.back(), '}');

  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600);

  // Empty values are saved and applied as they are.
  ASSERT_TRUE(set_credentials(app, "", ""));
  expect_env("", "");
  const auto status = get_credentials();
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["account_id"], "");
  EXPECT_EQ(status["masked_token"], "");
}

// The child removes both variables, so only the file and the Secret Service can carry the values
// into it.
TEST_F(CredentialsTest, SetRestartGetRoundTrip) {
  QM_REQUIRE_SECRET_SERVICE();
  ASSERT_TRUE(set_credentials(app, "round-trip-account", kToken));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A new process: nothing but the file and the Secret Service carry the values over.
  EXPECT_EXIT(
      {
        qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
        if (!load_saved_credentials(app)) exit_child(1);
        if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>(kToken)) exit_child(2);
        const auto status = get_credentials();
        exit_child(status["configured"] == true && status["account_id"] == "round-trip-account" &&
                           status["masked_token"] == "Tok3...jXYZ" && status["token_source"] == "saved"
                       ? 0
                       : 3);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CredentialsTest, SetFailuresLeaveEverythingAsItWas) {
  app.fail_data_dir("resolver broke");
  auto unresolved = set_credentials(app, "acc", kToken);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Could not resolve app data dir: resolver broke");
  expect_env("inherited-account", "inherited-token");

  // A regular file is used as a parent folder, so the data dir cannot be created.
  write(dir.path() / "blocker", "a file");
  qm::test::TestApp blocked(dir.path() / "blocker" / "data");
  auto not_created = set_credentials(blocked, "acc", kToken);
  ASSERT_FALSE(not_created);
  EXPECT_TRUE(not_created.error().starts_with("Create dir error: ")) << not_created.error();
  expect_env("inherited-account", "inherited-token");

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without a Secret Service, setting fails before anything is written. The old file stays, the
  // environment keeps the inherited token, and the error does not contain the token.
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivermantle-bus", 1);
        write(file(), "earlier");
        auto result = set_credentials(app, "acc", kToken);
        if (result) exit_child(1);
        if (result.error().find(kToken) != std::string::npos) exit_child(2);
        if (read(file()) != "earlier") exit_child(3);
        if (qm::env::get("CF_API_TOKEN") != std::optional<std::string>("inherited-token")) exit_child(4);
        exit_child(0);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(CredentialsTest, SetFailsWhenTheFileCannotBeWritten) {
  QM_REQUIRE_SECRET_SERVICE();
  // A folder at the file's path makes the save fail, and the environment is left as it was.
  stdfs::create_directory(file());
  auto result = set_credentials(app, "acc", kToken);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to save credentials file: ")) << result.error();
  expect_env("inherited-account", "inherited-token");
}

// The environment is unset in every case, including when removal fails or the data dir cannot be
// resolved. A missing file counts as success.
TEST_F(CredentialsTest, ClearRemovesEnvironmentFirst) {
  write(file(), R"({"cf_account_id": "a", "cf_api_token": "b"})");
  ASSERT_TRUE(clear_credentials(app));
  EXPECT_FALSE(stdfs::exists(file()));
  expect_env("<unset>", "<unset>");

  SetUp();
  ASSERT_TRUE(clear_credentials(app)) << "a missing file is no error";
  expect_env("<unset>", "<unset>");

  SetUp();
  // A folder with something inside cannot be removed as the file, which gives a "Remove error: "
  // prefix.
  stdfs::create_directories(file() / "inside");
  auto blocked = clear_credentials(app);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Remove error: ")) << blocked.error();
  expect_env("<unset>", "<unset>");

  SetUp();
  app.fail_data_dir("gone");
  auto unresolved = clear_credentials(app);
  ASSERT_FALSE(unresolved);
  EXPECT_EQ(unresolved.error(), "Could not resolve app data dir: gone");
  expect_env("<unset>", "<unset>");
}

}  // namespace
