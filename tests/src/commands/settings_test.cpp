// The credentials commands through the dispatcher and its real command table.

#include "src/commands/settings.hpp"

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "platform/env/env.hpp"
#include "platform/http/server.hpp"
#include "quivermantle/api/error.hpp"
#include "tests/support/credentials_status.hpp"
#include "tests/support/secret_service.hpp"
#include "tests/support/test_app.hpp"

namespace {

namespace stdfs = std::filesystem;
using namespace qm::app;
using qm::test::call_command;

// The token is long enough to be masked to its first and last four characters, giving
// "Tok3...jXYZ".
constexpr const char* kToken = "Tok3n-very-secret-0123456789abcdefghijXYZ";

using qm::test::credentials_status;

// SetUp sets the inherited credentials and removes the base URL override, so only a test that sets
// it sends requests to a local endpoint.
class SettingsCommands : public testing::Test {
 protected:
  void SetUp() override {
    qm::env::set_pair("CF_ACCOUNT_ID", "inherited-account", "CF_API_TOKEN", "inherited-token");
    qm::env::remove("QUIVERMANTLE_API_BASE_URL");
  }
  // "<unset>" stands for a variable that is absent, so absent and empty can be told apart.
  void expect_env(const char* account, const char* token) {
    EXPECT_EQ(qm::env::get("CF_ACCOUNT_ID").value_or("<unset>"), account);
    EXPECT_EQ(qm::env::get("CF_API_TOKEN").value_or("<unset>"), token);
  }
  qm::test::TempDir dir;
  std::shared_ptr<qm::test::TestApp> app = std::make_shared<qm::test::TestApp>(dir.path());
  AppStatePtr state = std::make_shared<AppState>(AppState{std::make_shared<qm::http::Client>()});
  qm::desktop::CommandHandler handler = make_invoke_handler(state, app);
};

// The names, keys and ways of running are the table's, as ui/src/lib/backend-commands.json lists them
// (tests/src/backend_facts_test.cpp); here, that each row is one command of one way.
TEST(CommandTable, NamesAreUniqueAndEachRunsOneWay) {
  // A name may appear only once. is_immediate() must differ from having a task, so each row is
  // exactly one of the two. Empty key slots are skipped before checking for duplicate keys.
  std::set<std::string_view> seen;
  for (const auto& entry : command_table()) {
    EXPECT_TRUE(seen.insert(entry.name).second) << "listed twice: " << entry.name;
    EXPECT_NE(entry.is_immediate(), entry.task != nullptr) << entry.name;
    std::set<std::string_view> keys;
    for (std::string_view key : entry.keys) {
      if (key.empty()) continue;
      EXPECT_TRUE(keys.insert(key).second) << entry.name << " declares " << key << " twice";
    }
  }
}

TEST_F(SettingsCommands, GetCredentialsIgnoresItsArguments) {
  // "inherited-token" masks to its first four and last four characters, giving "inhe...oken". Both
  // values come from the environment, so their source is "saved".
  const std::string expected = credentials_status("inherited-account", "inhe...oken", "saved");
  // Even arguments that are not objects, or that hold wrong types, give the same ok status.
  for (const char* args : {"{}", R"({"accountId":"x","apiToken":5})", "[]", "null"}) {
    auto answer = call_command(handler, "get_credentials", args);
    EXPECT_TRUE(answer.ok) << args;
    EXPECT_EQ(answer.text, expected) << args;
  }
  // Lookup is exact: a change of case, trailing space or camelCase spelling is answered "not
  // found".
  for (const char* name : {"Get_credentials", "get_Credentials", "get_credentials ", "getCredentials"}) {
    auto answer = call_command(handler, name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_NE(answer.text.find("not found"), std::string::npos) << answer.text;
  }
}

TEST_F(SettingsCommands, SetCredentialsRefusesBadArgumentsBeforeAnyWork) {
  struct Case {
    const char* args;
    const char* key;
    const char* fragment;
  };
  // Only the camelCase keys count. With snake_case keys, "accountId" is reported missing. Each
  // refusal names the key in quotes and the command, and no file or environment change follows.
  const Case cases[] = {
      {R"({"accountId":"acc"})", "apiToken", "missing"},
      {R"({"account_id":"acc","api_token":"tok"})", "accountId", "missing"},
      {R"({"apiToken":"tok"})", "accountId", "missing"},
      {R"({"accountId":"acc","apiToken":12345})", "apiToken", "invalid type"},
      {R"({"accountId":null,"apiToken":"tok"})", "accountId", "invalid type"},
  };
  for (const auto& c : cases) {
    auto answer = call_command(handler, "set_credentials", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_NE(answer.text.find(std::string("\"") + c.key + "\""), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("set_credentials"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find(c.fragment), std::string::npos) << answer.text;
    EXPECT_FALSE(stdfs::exists(dir.path() / "credentials.json"));
    expect_env("inherited-account", "inherited-token");
  }
}

TEST_F(SettingsCommands, SetGetClearThroughTheDispatcher) {
  QM_REQUIRE_SECRET_SERVICE();
  auto set =
      call_command(handler, "set_credentials", std::string(R"({"accountId":"acc-9","apiToken":")") + kToken + R"("})");
  ASSERT_TRUE(set.ok) << set.text;
  // Both set_credentials and clear_credentials answer JSON null.
  EXPECT_EQ(set.text, "null");
  auto got = call_command(handler, "get_credentials");
  EXPECT_EQ(got.text, credentials_status("acc-9", "Tok3...jXYZ", "saved"));
  auto cleared = call_command(handler, "clear_credentials");
  EXPECT_EQ(cleared.text, "null");
  EXPECT_FALSE(stdfs::exists(dir.path() / "credentials.json"));
  got = call_command(handler, "get_credentials");
  // Clearing leaves an empty status with null sources, although SetUp had put credentials in the
  // environment.
  EXPECT_EQ(got.text, credentials_status("", "", nullptr));
}

// A stand-in for the crawl endpoint that answers a set status and records what it was sent.
class CrawlEndpoint {
 public:
  // The server runs on the global runtime's executor. Each request is recorded under the mutex and
  // answered with the current status and a fixed failure body.
  CrawlEndpoint() {
    auto server = qm::http::Server::start(
        qm::rt::Runtime::global().executor(),
        [this](qm::http::ServerRequest request) -> asio::awaitable<qm::http::ServerResponse> {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          co_return qm::http::ServerResponse::text(status_, R"({"success":false})", "application/json");
        });
    // A server that fails to start throws, so the test errors instead of running with no endpoint.
    if (!server) throw std::runtime_error(server.error());
    server_ = std::move(*server);
  }
  std::string base_url() const { return server_->base_url(); }
  void answer(std::uint16_t status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // This returns a copy taken under the lock, because the handler appends from the server's
  // thread.
  std::vector<qm::http::ServerRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::uint16_t status_ = 200;
  std::vector<qm::http::ServerRequest> requests_;
  std::unique_ptr<qm::http::Server> server_;
};

TEST_F(SettingsCommands, ValidateCredentialsJudgesTheStatus) {
  CrawlEndpoint endpoint;
  qm::env::set("QUIVERMANTLE_API_BASE_URL", endpoint.base_url());
  // The wait scale shortens the waits, so the repeated 429 answers are waited out quickly.
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.0001");
  qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", kToken);
  // 429 is waited out, 10 requests over the rate limit's budget, and then judged as any other status.
  const std::pair<std::uint16_t, const char*> cases[] = {{200, "true"},  {204, "true"},  {400, "true"},
                                                         {401, "false"}, {403, "false"}, {404, "false"},
                                                         {429, "false"}, {500, "false"}};
  // The answer is true for 200, 204 and 400, and false for 401, 403, 404, 429 and 500. Every one
  // of these statuses is an ok answer, not an error.
  for (const auto& [status, expected] : cases) {
    endpoint.answer(status);
    auto answer = call_command(handler, "validate_credentials", R"({"ignored":true})");
    EXPECT_TRUE(answer.ok) << status << ": " << answer.text;
    EXPECT_EQ(answer.text, expected) << status;
  }
  auto requests = endpoint.requests();
  // The eight cases send one request each, and the 429 case sends nine more, so 8 + 9 = 17
  // requests in all.
  ASSERT_EQ(requests.size(), std::size(cases) + 9);
  const auto& first = requests.front();
  EXPECT_EQ(first.method, "GET");
  // The path is built from the account id "acc". The token goes only in the Bearer header, and the
  // GET has no body.
  EXPECT_EQ(first.target, "/client/v4/accounts/acc/browser-rendering/crawl");
  EXPECT_EQ(first.header("Authorization").value_or(""), std::string("Bearer ") + kToken);
  EXPECT_EQ(first.header("Content-Type").value_or(""), "application/json");
  EXPECT_TRUE(first.body.empty());
}

TEST_F(SettingsCommands, ValidateCredentialsFailures) {
  CrawlEndpoint endpoint;
  qm::env::set("QUIVERMANTLE_API_BASE_URL", endpoint.base_url());
  // An empty token counts as missing, so the answer comes before any request is sent.
  qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", "");
  auto missing = call_command(handler, "validate_credentials");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.text, qm::api::kMissingCredentialsText);

  // Nothing listens at the address: the HTTP client's own text, without the token.
  qm::env::set_pair("CF_ACCOUNT_ID", "acc", "CF_API_TOKEN", kToken);
  qm::env::set("QUIVERMANTLE_WAIT_SCALE", "0.0001");
  // Nothing listens on port 1. The failure text is the HTTP client's own, it does not contain the
  // token, and the local endpoint sees nothing.
  qm::env::set("QUIVERMANTLE_API_BASE_URL", "http://127.0.0.1:1");
  auto refused = call_command(handler, "validate_credentials");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(refused.text.starts_with("error sending request")) << refused.text;
  EXPECT_EQ(refused.text.find(kToken), std::string::npos);
  EXPECT_TRUE(endpoint.requests().empty());
}

// What a ".env" supplies is shown from the first answer on, as what the next request uses.
TEST_F(SettingsCommands, DotenvCredentialsShowBeforeAnyRequest) {
  CrawlEndpoint endpoint;
  qm::env::set("QUIVERMANTLE_API_BASE_URL", endpoint.base_url());
  // Both variables are removed so that only the ".env" can supply them.
  qm::env::remove_pair("CF_ACCOUNT_ID", "CF_API_TOKEN");
  { std::ofstream(dir.path() / ".env") << "CF_ACCOUNT_ID=dotenv-acc\nCF_API_TOKEN=dotenv-token-123\n"; }
  // Mode 0600 keeps the file acceptable. The credentials tests show that a ".env" others may write
  // is refused.
  stdfs::permissions(dir.path() / ".env", stdfs::perms(0600));
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The body runs in a child process, so changing the working directory does not affect the
  // parent. It ends with std::_Exit, which skips destructors, so the folder is removed by hand
  // after leaving it. Codes 1 to 3 say which check failed.
  EXPECT_EXIT(
      {
        const int code = [&] {
          std::filesystem::current_path(dir.path());
          const std::string shown =
              credentials_status("dotenv-acc", "dote...-123", "dotenv", (dir.path() / ".env").string());
          // The status must be the same before and after validate_credentials, so the values shown
          // are the ones the request used.
          if (call_command(handler, "get_credentials").text != shown) return 1;
          if (call_command(handler, "validate_credentials").text != "true") return 2;
          return call_command(handler, "get_credentials").text == shown ? 0 : 3;
        }();
        std::filesystem::current_path("/");
        std::error_code ignored;
        std::filesystem::remove_all(dir.path(), ignored);
        std::_Exit(code);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
