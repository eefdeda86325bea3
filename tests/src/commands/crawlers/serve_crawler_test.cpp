// A crawler run through serve mode: the command posted over loopback HTTP, its events read from the
// event stream, with the program's command table and the fake rendering service.

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>
#include <gtest/gtest.h>

#include "platform/desktop/app.hpp"
#include "platform/env/env.hpp"
#include "platform/fs/atomic_file.hpp"
#include "src/dispatch/dispatch.hpp"
#include "src/program/setup.hpp"
#include "tests/src/commands/crawlers/crawler_env.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/raw_peer.hpp"
#include "tests/support/work_dir.hpp"

// The process environment, copied to build the serving child's environment.
extern char** environ;

namespace {

using qm::json::Value;

// Set in the serving child: this test program started again, which serves before any test runs.
constexpr const char* kServeChildVariable = "QM_SERVE_CRAWLERS_CHILD";

// Serve mode over the command table, in the child; everything with threads is made there.
int serve() {
  // The child serves a single index.html asset.
  qm::test::AssetFixture assets(
      std::vector<std::pair<std::string, std::string>>{{"/index.html", "<!doctype html><title>t</title>"}});
  auto context = qm::test::config_context(assets.table(), false);
  // The handle is attached to the app in setup, so commands run through the invoke handler can
  // emit events to it.
  auto handle = std::make_shared<qm::app::DesktopAppHandle>(qm::rt::Runtime::global());
  // The child uses a real HTTP client; it reaches the fake service through the settings the parent
  // passes in its environment.
  auto state = std::make_shared<qm::app::AppState>(qm::app::AppState{std::make_shared<qm::http::Client>()});
  qm::desktop::Builder builder;
  builder.manage(state);
  builder.setup([handle](qm::desktop::App& app) -> qm::Expected<void, std::string> {
    handle->attach(app);
    return {};
  });
  builder.invoke_handler(qm::app::make_invoke_handler(state, handle));
  qm::desktop::RunOptions options;
  options.serve = true;
  // run's result becomes the child's exit status through _Exit in SetUp.
  return builder.run(context, options);
}

class ServeChildEnvironment : public testing::Environment {
 public:
  // Global environments are set up before any test runs. In the child, the program serves and then
  // leaves with _Exit, so no test body or static destructor runs there.
  void SetUp() override {
    if (std::getenv(kServeChildVariable)) std::_Exit(serve());
  }
};
// Registering at static initialisation makes the check happen in every start of this program.
[[maybe_unused]] testing::Environment* const serve_child = testing::AddGlobalTestEnvironment(new ServeChildEnvironment);

// Serve mode in a child process; the working directory and environment are the parent's. The child is
// this program started anew, not a bare fork: a fork of a process whose threads may hold the allocator's
// locks (the fake service's, under AddressSanitizer) can block on its first allocation.
class ServeCrawlers {
 public:
  ServeCrawlers() {
    // The child's environment: the process's, with the settings that the test made in the program's
    // store in place of theirs.
    const char* const settings[] = {"QUIVERMANTLE_API_BASE_URL", "CF_ACCOUNT_ID", "CF_API_TOKEN"};
    // Copies environ without the three settings, then appends their current values from
    // qm::env::get, so values the test set win over the process's.
    std::vector<std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      std::string_view variable = *entry;
      bool replaced = false;
      for (const char* name : settings) replaced |= variable.starts_with(std::string(name) + "=");
      if (!replaced) variables.emplace_back(variable);
    }
    for (const char* name : settings) {
      if (auto value = qm::env::get(name)) variables.push_back(std::string(name) + "=" + *value);
    }
    // Marks the child so its SetUp serves instead of running tests.
    variables.push_back(std::string(kServeChildVariable) + "=1");
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // The filter limits the child to this file's tests in case it ever reached the test run.
    std::string filter = "--gtest_filter=ServeCrawler.*";
    char program[] = "serve_crawler_test";
    char* argv[] = {program, filter.data(), nullptr};
    int out[2];
    // If the pipe cannot be made, the port stays 0 and the test's port assertion fails.
    if (pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // The child's stdout goes into the pipe, where the parent looks for the served address.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      // Re-executes this same binary; 127 is the exit status when exec fails.
      execve("/proc/self/exe", argv, envp.data());
      _exit(127);
    }
    // Closing the parent's copy of the write end lets fgets see end of file if the child exits
    // without printing an address.
    close(out[1]);
    output_ = fdopen(out[0], "r");
    char line[1024];
    while (output_ && std::fgets(line, sizeof line, output_)) {
      std::cmatch m;
      // Takes the port and hex token from the first loopback URL printed, and stops reading there.
      if (std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+))"))) {
        port_ = static_cast<unsigned short>(std::stoi(m[1]));
        token_ = m[2];
        break;
      }
    }
  }
  // Stops the child with SIGTERM and reaps it so no zombie outlives the test.
  ~ServeCrawlers() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (output_) std::fclose(output_);
  }
  unsigned short port() const { return port_; }
  // Host and token headers that every request to the served app carries.
  std::string head() const {
    return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Quivermantle-Token: " + token_ + "\r\n";
  }

 private:
  pid_t pid_ = -1;
  std::FILE* output_ = nullptr;
  unsigned short port_ = 0;
  std::string token_;
};

TEST(ServeCrawler, RunReportsProgressAndCompletionOverTheEventStream) {
  qm::test::TempWorkDir work;
  qm::test::CrawlerService service;
  const std::string card =
      "<div data-component-type=\"s-search-result\" data-asin=\"B1\"><h2><span>Hub</span></h2>"
      "<span class=\"a-price\"><span class=\"a-offscreen\">$9.99</span></span></div>";
  service.page(card, 2);
  ServeCrawlers serve;
  ASSERT_NE(serve.port(), 0);

  // The event stream is opened and its response headers are consumed before any command is posted,
  // so no event of the run can be missed.
  qm::test::RawPeer events(serve.port());
  events.send("GET /ipc/events HTTP/1.1\r\n" + serve.head() + "\r\n");
  events.read_until("\r\n\r\n");

  // Each command uses its own connection with Connection: close, so read_all ends when the server
  // closes it.
  auto post = [&](const std::string& body) {
    qm::test::RawPeer peer(serve.port());
    peer.send("POST /ipc/run_crawler HTTP/1.1\r\n" + serve.head() +
              "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\n\r\n" + body);
    return peer.read_all();
  };

  // Input without params is refused with HTTP 400 instead of starting a run.
  std::string refused = post(R"({"input":{"crawlerId":"amazon_search"}})");
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;

  std::string answer =
      post(R"({"input":{"crawlerId":"amazon_search","params":{"query":"usb hub","pages":"2"},"outputFormat":"csv"}})");
  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
  std::smatch id;
  // The answer body ends with the task id as a quoted 36-character string.
  ASSERT_TRUE(std::regex_search(answer, id, std::regex(R"("([0-9a-f-]{36})\"$)"))) << answer;
  const std::string task_id = id[1];

  // Reads until the completion event's terminating blank line has arrived, so its whole data line
  // is in hand.
  const std::string stream = events.read_until([](const std::string& received) {
    const auto complete = received.find("event: crawler-complete");
    return complete != std::string::npos && received.find("\n\n", complete) != std::string::npos;
  });
  ASSERT_NE(stream.find("event: crawler-complete"), std::string::npos) << stream;
  // Events use the server-sent events form: an event line, a data line with compact JSON, then a
  // blank line.
  EXPECT_NE(
      stream.find("event: crawler-progress\ndata: {\"page\":1,\"task_id\":\"" + task_id + "\",\"total_pages\":2}\n\n"),
      std::string::npos)
      << stream;
  EXPECT_LT(stream.find("\"page\":1"), stream.find("\"page\":2"));
  std::smatch done;
  ASSERT_TRUE(std::regex_search(stream, done, std::regex("event: crawler-complete\ndata: (.*)\n\n"))) << stream;
  Value payload = qm::json::parse(done[1].str()).value();
  EXPECT_EQ(payload["task_id"], task_id);
  // Both pages serve the same card, yet one item is counted.
  EXPECT_EQ(payload["item_count"], 1);
  EXPECT_EQ(payload["crawler_id"], "amazon_search");
  std::string path = payload["filepath"].get<std::string>();
  // The Amazon CSV header is its own product key order; the price text $9.99 becomes 9.99 with
  // currency USD.
  EXPECT_EQ(qm::fs::read_file(path).value(),
            "asin,averageRating,currency,image,isPrime,isSponsored,listPrice,name,numberOfRatings,price,url\n"
            "B1,,USD,,false,false,,Hub,,9.99,\n");
  auto log = qm::json::parse(qm::fs::read_file("output/crawlers/crawler_log.json").value()).value();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["url"], "usb hub");
  EXPECT_EQ(log[0]["filepath"], path);
  // One rendering request is sent per page.
  EXPECT_EQ(service.fake.requests_to("content").size(), 2u);
}

}  // namespace
