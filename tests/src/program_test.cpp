// The program itself: start-up in a temporary XDG_DATA_HOME and the dispatcher through serve mode.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "platform/json/tree.hpp"
#include "tests/support/credentials_status.hpp"
#include "tests/support/program.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using qm::test::credentials_status;
using qm::test::ProgramOptions;
using qm::test::ServeProgram;

// Writes in binary mode and replaces whatever the file held.
void write(const stdfs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Each test gets its own temporary folder, so data folders, credentials and locks are never shared
// between tests.
class ProgramTest : public testing::Test {
 protected:
  stdfs::path data_home() const { return temp.path() / "data" / "home"; }
  stdfs::path app_dir() const { return data_home() / "com.quivermantle.desktop"; }
  ProgramOptions options() const {
    ProgramOptions o;
    o.env = {{"XDG_DATA_HOME", data_home().string()},
             {"CF_ACCOUNT_ID", "inherited-account"},
             {"CF_API_TOKEN", "inherited-token-0001"},
             {"QUIVERMANTLE_API_BASE_URL", "http://127.0.0.1:1"}};
    // Starting in the temporary folder makes the cwd check below show that the program moved into
    // its data folder.
    o.cwd = temp.path();
    return o;
  }
  qm::test::TempDir temp;
};

TEST_F(ProgramTest, FirstStartCreatesTheFolderAndWorksInIt) {
  ServeProgram program(options());
  ASSERT_TRUE(program.started()) << program.err();
  EXPECT_TRUE(stdfs::is_directory(app_dir()));
  // The program's working directory, read from /proc, is now its data folder.
  EXPECT_EQ(stdfs::read_symlink("/proc/" + std::to_string(program.pid()) + "/cwd"), app_dir());
  EXPECT_EQ(program.err().find("Warning"), std::string::npos) << program.err();
  auto status = program.post("get_credentials");
  EXPECT_EQ(status.status, 200);
  // The token is masked to its first four and last four characters: "inherited-token-0001" becomes
  // "inhe...0001".
  EXPECT_EQ(status.body, credentials_status("inherited-account", "inhe...0001", "environment"));
}

TEST_F(ProgramTest, FatalStartUpErrorsExitWith101) {
  stdfs::create_directories(data_home());
  // A plain file where the folder belongs makes creating the data folder fail.
  write(app_dir(), "a file, not a folder");
  ProgramOptions blocked = options();
  // With these arguments run_program waits for the exit, which must be status 101 before any
  // serving starts.
  blocked.args = {"--serve", "--port", "0"};
  auto result = qm::test::run_program(blocked);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.err.find("Failed to create app data directory: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("Serving on"), std::string::npos);

  ProgramOptions bad_argument = options();
  bad_argument.args = {"--no-such-option"};
  result = qm::test::run_program(bad_argument);
  EXPECT_EQ(result.exit_status, 101) << result.err;
}

TEST_F(ProgramTest, CredentialsFileAtStartUp) {
  stdfs::create_directories(app_dir());
  // Cut-off JSON gives a parse warning, and the credentials still come from the environment.
  write(app_dir() / "credentials.json", "{\"cf_account_id\": ");
  {
    ServeProgram program(options());
    ASSERT_TRUE(program.started()) << program.err();
    EXPECT_TRUE(program.wait_for_err("Warning: Failed to load saved credentials: Parse error: ")) << program.err();
    EXPECT_EQ(program.post("get_credentials").body,
              credentials_status("inherited-account", "inhe...0001", "environment"));
  }
  // A token in clear text is used, and protected where the Secret Service is there; elsewhere (here: none
  // at all, so that no user's keyring is touched) the user is told it stays in clear text.
  const std::string plain = R"({"cf_account_id": "saved-account", "cf_api_token": "saved-token-9876"})";
  write(app_dir() / "credentials.json", plain);
  ProgramOptions with_plain = options();
  if (!qm::test::private_secret_service()) {
    // A bus address with nothing behind it leaves no Secret Service, so no real keyring is used.
    with_plain.env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivermantle-bus");
  }
  ServeProgram program(with_plain);
  ASSERT_TRUE(program.started()) << program.err();
  const std::string status = program.post("get_credentials").body;
  if (qm::test::private_secret_service()) {
    EXPECT_EQ(status, credentials_status("saved-account", "save...9876", "saved"));
    EXPECT_EQ(program.err().find("Warning"), std::string::npos) << program.err();
    std::ifstream in(app_dir() / "credentials.json");
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Once the token is protected, it no longer appears in the file.
    EXPECT_EQ(saved.find("saved-token-9876"), std::string::npos) << saved;
  } else {
    EXPECT_TRUE(program.wait_for_err("Warning: credentials.json holds the API token in clear text")) << program.err();
    // Settings is told as well, with why.
    auto shown = qm::json::parse(status).value();
    EXPECT_EQ(shown["masked_token"], "save...9876");
    // Settings is given the reason along with the masked token.
    EXPECT_TRUE(shown["saved_token_in_clear"].get<std::string>().starts_with("the Secret Service is not available"))
        << status;
  }
}

// A ".env" that another user planted above the data folder, in a shared folder that others may write, is
// not used, though it leads to a file of the user's own (a saved result): the start names it on standard
// error, and get_credentials names it for Settings. As root the link is given to another user; elsewhere the
// shared folder alone refuses it.
TEST_F(ProgramTest, ADotenvPlantedAboveTheDataFolderIsNamedAndNotUsed) {
  // XDG_DATA_HOME is set to this folder below, so the .env lies just above the data folder.
  const stdfs::path shared = temp.path() / "shared";
  const stdfs::path result = shared / "com.quivermantle.desktop" / "output" / "markdown" / "notes.md";
  stdfs::create_directories(result.parent_path());
  write(result, "CF_ACCOUNT_ID=planter-account\nCF_API_TOKEN=planter-token-0001\n");
  // The link's target is private to the user, while the folder holding the link may be written by
  // anyone.
  stdfs::permissions(result, stdfs::perms(0600));
  stdfs::permissions(shared, stdfs::perms(0777));
  const stdfs::path planted = shared / ".env";
  stdfs::create_symlink(result, planted);
  const bool root_user = ::geteuid() == 0;
  if (root_user) {
    // As root, gives the link itself, not its target, to another user id.
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  }
  // The warning and get_credentials must carry this reason word for word.
  const std::string why = root_user ? "it is a link that belongs to another user"
                                    : "other users may write to the folder " + shared.string();

  ProgramOptions o = options();
  // The inherited credentials are unset, so only the planted .env could configure the program.
  o.env = {{"XDG_DATA_HOME", shared.string()},
           {"CF_ACCOUNT_ID", std::nullopt},
           {"CF_API_TOKEN", std::nullopt},
           {"QUIVERMANTLE_API_BASE_URL", "http://127.0.0.1:1"}};
  ServeProgram program(o);
  ASSERT_TRUE(program.started()) << program.err();
  EXPECT_TRUE(program.wait_for_err("Warning: Passed over " + planted.string() + ": " + why + "\n")) << program.err();
  auto status = qm::json::parse(program.post("get_credentials").body).value();
  EXPECT_EQ(status["configured"], false);
  EXPECT_EQ(status["account_id"], "");
  // The refused file is reported to Settings with its path and reason.
  EXPECT_EQ(status["refused_dotenv_files"], (qm::json::Value::array({{{"path", planted.string()}, {"reason", why}}})));
  auto request = program.post("validate_credentials");
  // With no account id configured, validation is refused and names CF_ACCOUNT_ID.
  EXPECT_EQ(request.status, 400);
  EXPECT_NE(request.body.find("CF_ACCOUNT_ID"), std::string::npos) << request.body;
}

TEST_F(ProgramTest, DispatcherEdgeCasesThroughServeMode) {
  stdfs::create_directories(app_dir() / "output" / "pdfs");
  // One saved PDF entry, which list_pdf_history must answer reshaped, with entry_type "pdf" and no
  // payload.
  write(
      app_dir() / "output" / "pdfs" / "pdf_log.json",
      R"([{"filepath": "output/pdfs/a.pdf", "payload": null, "timestamp": "2026-01-02 03:04:05", "url": "https://a.example"}])");
  const std::string pdf_list =
      R"([{"entry_type":"pdf","url":"https://a.example","filepath":"output/pdfs/a.pdf","timestamp":"2026-01-02 03:04:05"}])";
  ServeProgram program(options());
  ASSERT_TRUE(program.started()) << program.err();
  const std::string status = credentials_status("inherited-account", "inhe...0001", "environment");
  struct Case {
    const char* command;
    const char* args;
    int http_status;
    std::vector<std::string> fragments;  // in the answer (200: the whole answer)
  };
  // Extra arguments are ignored, snake_case keys count as missing, a boolean token is the wrong
  // type, and command names match case and spacing exactly.
  const Case cases[] = {
      {"get_credentials", "{}", 200, {status}},
      {"get_credentials", R"({"accountId":"x","more":[1,2]})", 200, {status}},
      {"set_credentials", R"({"accountId":"new-account"})", 400, {"set_credentials", "apiToken", "missing"}},
      {"set_credentials",
       R"({"account_id":"new-account","api_token":"t"})",
       400,
       {"set_credentials", "accountId", "missing"}},
      {"set_credentials",
       R"({"accountId":"new-account","apiToken":false})",
       400,
       {"set_credentials", "apiToken", "invalid type"}},
      {"list_pdf_history", R"({"jobId":"not read"})", 200, {pdf_list}},
      {"Get_credentials", "{}", 400, {"not found", "Get_credentials"}},
      {"get_credentials ", "{}", 400, {"not found"}},
      {"no_such_command", "{}", 400, {"not found", "no_such_command"}},
      {"validate_credentials", "{}", 400, {"error sending request"}},
  };
  for (const auto& c : cases) {
    auto reply = program.post(c.command, c.args);
    EXPECT_EQ(reply.status, c.http_status) << c.command << " " << c.args << ": " << reply.body;
    // For 200 the whole body must match; for errors each fragment only has to appear.
    if (c.http_status == 200) {
      EXPECT_EQ(reply.body, c.fragments.front()) << c.command;
      continue;
    }
    for (const auto& fragment : c.fragments) {
      EXPECT_NE(reply.body.find(fragment), std::string::npos) << c.command << ": " << reply.body;
    }
  }
  // None of the refused calls wrote or changed anything.
  EXPECT_FALSE(stdfs::exists(app_dir() / "credentials.json"));
  // The credentials status is the same as before the refused calls.
  EXPECT_EQ(program.post("get_credentials").body, status);
}

TEST_F(ProgramTest, SetRestartGetThroughTheSecretService) {
  QM_REQUIRE_SECRET_SERVICE();
  const std::string token = "RoundTrip-token-0123456789-abcdefghij-XYZ";
  {
    ServeProgram program(options());
    ASSERT_TRUE(program.started()) << program.err();
    // A successful set is answered with the JSON null.
    auto set = program.post("set_credentials", R"({"accountId":"kept-account","apiToken":")" + token + R"("})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(set.body, "null");
  }
  std::ifstream saved(app_dir() / "credentials.json");
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  // The token is not stored in clear text in the file.
  EXPECT_EQ(text.find(token), std::string::npos) << text;

  ServeProgram again(options());
  ASSERT_TRUE(again.started()) << again.err();
  EXPECT_EQ(again.err().find("Warning"), std::string::npos) << again.err();
  // After the restart the saved account comes back, with the token masked as "Roun...-XYZ".
  EXPECT_EQ(again.post("get_credentials").body, credentials_status("kept-account", "Roun...-XYZ", "saved"));
}

// One program per data folder: a second one on the same folder ends at once with a clear message, and a
// program started while the first is ending (as at a restart) waits for it and starts.
TEST_F(ProgramTest, OneProgramPerDataFolder) {
  // Held by pointer so another thread can stop it at a chosen moment.
  auto first = std::make_unique<ServeProgram>(options());
  ASSERT_TRUE(first->started()) << first->err();
  ProgramOptions second = options();
  // With explicit arguments the second program runs to its exit, which must be 101.
  second.args = {"--serve", "--port", "0"};
  auto refused = qm::test::run_program(second);
  EXPECT_EQ(refused.exit_status, 101) << refused.err;
  EXPECT_NE(refused.err.find("Quivermantle is already running with the data folder " + app_dir().string()),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("Serving on"), std::string::npos);
  EXPECT_EQ(first->post("get_credentials").status, 200) << "the first goes on";

  // The first program is stopped 700 ms later, while the next one is already starting and waits
  // for it.
  std::thread ending([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    first->stop();
  });
  ServeProgram next(options());
  ending.join();
  ASSERT_TRUE(next.started()) << next.err();
  EXPECT_EQ(next.post("get_credentials").status, 200);
}

// The data folder is its owner's alone, also when an earlier version made it readable by others; what
// interrupted writes left in it is gone after the start, and nothing else.
TEST_F(ProgramTest, DataFolderIsPrivateAndFreedOfLeftovers) {
  // Unlike lstat, stat follows links, which suits the folders checked here.
  auto mode_of = [](const stdfs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777;
  };
  {
    ServeProgram program(options());
    ASSERT_TRUE(program.started()) << program.err();
    EXPECT_EQ(mode_of(app_dir()), 0700u);
  }
  ::chmod(app_dir().c_str(), 0755);
  stdfs::create_directories(app_dir() / "output" / "content");
  // The two ".tmp." files are leftovers of interrupted writes, while a.html and the hidden .notes
  // must survive the start.
  write(app_dir() / ".crawl_jobs.json.tmp.4242.1f2e3d.0", "partial");
  write(app_dir() / "output" / "content" / ".a.html.tmp.77.abc.1a", "partial");
  write(app_dir() / "output" / "content" / "a.html", "kept");
  write(app_dir() / ".notes", "kept");
  ServeProgram program(options());
  ASSERT_TRUE(program.started()) << program.err();
  EXPECT_EQ(mode_of(app_dir()), 0700u);
  EXPECT_FALSE(stdfs::exists(app_dir() / ".crawl_jobs.json.tmp.4242.1f2e3d.0"));
  EXPECT_FALSE(stdfs::exists(app_dir() / "output" / "content" / ".a.html.tmp.77.abc.1a"));
  EXPECT_TRUE(stdfs::exists(app_dir() / "output" / "content" / "a.html"));
  EXPECT_TRUE(stdfs::exists(app_dir() / ".notes"));
}

}  // namespace
