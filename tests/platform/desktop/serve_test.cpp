// Serve mode in a child process: the token, Host and Origin checks, commands, services and events.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/desktop/app.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/raw_peer.hpp"

namespace {

using namespace qm::desktop;

// Serve mode with a small page and the ping/pong handler of the fixture.
class ServeMode : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(child_.started());
    port_ = child_.port();
    token_ = child_.token();
  }
  void TearDown() override { EXPECT_EQ(child_.stop(), 0); }

  // One request over a fresh connection; `headers` are extra lines ("Name: value\r\n").
  qm::test::RawAnswer request(const std::string& method, const std::string& target, const std::string& headers,
                              const std::string& body = "", const std::string& host = "") {
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port_) : host) +
        "\r\n" + headers + "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return qm::test::raw_exchange(port_, text);
  }
  std::string token_header() const { return "X-Quivermantle-Token: " + token_ + "\r\n"; }
  std::string cookie() const { return "qm_token_" + std::to_string(port_); }

  qm::test::ServeChild child_{{{"/index.html",
                                "<!doctype html><html><head><title>Quivermantle</title>"
                                "<script type=\"module\" crossorigin src=\"/assets/app.js\"></script></head>"
                                "<body><div id=\"root\"></div></body></html>"},
                               {"/assets/app.js", "export {}"}}};
  unsigned short port_ = 0;
  std::string token_;
};

TEST_F(ServeMode, RefusesRequestsWithoutTokenOrFromElsewhere) {
  const std::string port = std::to_string(port_);
  struct Case {
    const char* what;
    std::string method, target, headers, host;
    int status;
  };
  const std::vector<Case> cases = {
      {"page with the query token", "GET", "/?token=" + token_, "", "", 200},
      {"page without a token", "GET", "/", "", "", 403},
      {"page with a wrong token", "GET", "/?token=" + std::string(token_.size(), '0'), "", "", 403},
      {"token header", "GET", "/settings", token_header(), "", 200},
      {"token cookie of this port", "GET", "/settings", "Cookie: a=b; " + cookie() + "=" + token_ + "\r\n", "", 200},
      {"token cookie without the port", "GET", "/settings", "Cookie: qm_token=" + token_ + "\r\n", "", 403},
      {"stale cookie of an earlier run, right query token", "GET", "/?token=" + token_,
       "Cookie: " + cookie() + "=" + std::string(token_.size(), '0') + "\r\n", "", 200},
      {"stale cookie alone", "GET", "/settings", "Cookie: " + cookie() + "=" + std::string(token_.size(), '0') + "\r\n",
       "", 403},
      {"host localhost", "GET", "/", token_header(), "localhost:" + port, 200},
      {"host name in capitals", "GET", "/", token_header(), "LOCALHOST:" + port, 200},
      {"second host", "GET", "/", token_header() + "Host: evil.example\r\n", "", 400},
      {"second origin", "POST", "/ipc/ping",
       token_header() + "Origin: http://localhost:" + port + "\r\nOrigin: http://evil.example\r\n", "", 400},
      {"foreign host", "GET", "/", token_header(), "evil.example:" + port, 403},
      {"host without the port", "GET", "/", token_header(), "127.0.0.1", 403},
      {"command without a token", "POST", "/ipc/ping", "", "", 403},
      {"command with own origin", "POST", "/ipc/ping", token_header() + "Origin: http://localhost:" + port + "\r\n", "",
       200},
      {"command with foreign origin", "POST", "/ipc/ping", token_header() + "Origin: http://evil.example\r\n", "", 403},
      {"command from another port", "POST", "/ipc/ping", token_header() + "Origin: http://127.0.0.1:1\r\n", "", 403},
      {"events without a token", "GET", "/ipc/events", "", "", 403},
      {"command name in other case", "POST", "/ipc/PING", token_header(), "", 400},
      {"command by GET", "GET", "/ipc/ping", token_header(), "", 405},
  };
  for (const auto& c : cases) {
    auto reply = request(c.method, c.target, c.headers, "", c.host);
    EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head;
  }
  auto other_case = request("POST", "/ipc/PING", token_header());
  EXPECT_EQ(other_case.body, "\"Command PING not found\"");
}

// A refused request is answered from its head: the server does not wait for, or keep, a body that was
// announced but never sent.
TEST_F(ServeMode, RefusesFromTheHeadWithoutReadingTheBody) {
  const std::string port = std::to_string(port_);
  const std::vector<std::pair<const char*, std::string>> heads = {
      {"no token", "POST /ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n"},
      {"foreign host", "POST /ipc/ping HTTP/1.1\r\nHost: evil.example\r\n" + token_header()},
      {"foreign origin", "POST /ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + token_header() +
                             "Origin: http://evil.example\r\n"},
  };
  for (const auto& [what, head] : heads) {
    qm::test::RawPeer peer(port_);
    peer.send(head + "Content-Length: 50000000\r\n\r\n");
    // The answer must come while the body is still missing.
    peer.give_up_after(std::chrono::seconds(5));
    const std::string raw = peer.read_all();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 403 ")) << what << ": " << raw;
    EXPECT_EQ(peer.ended_by(), asio::error::eof) << what << ": the connection closes after the refusal";
  }
}

TEST_F(ServeMode, ServesThePageWithTheBridgeFirst) {
  auto page = request("GET", "/?token=" + token_, "");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page.head;
  EXPECT_NE(page.head.find("Set-Cookie: " + cookie() + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos)
      << page.head;
  auto bridge = page.body.find("<script src=\"/ipc/bridge.js\"></script>");
  ASSERT_NE(bridge, std::string::npos) << page.body;
  EXPECT_LT(bridge, page.body.find("/assets/app.js"));

  auto missing = request("GET", "/assets/missing.js", token_header());
  EXPECT_EQ(missing.status, 200);
  EXPECT_NE(missing.body.find("id=\"root\""), std::string::npos);
  auto script = request("GET", "/assets/app.js", token_header());
  EXPECT_NE(script.head.find("Content-Type: text/javascript"), std::string::npos) << script.head;
  auto js = request("GET", "/ipc/bridge.js", token_header());
  EXPECT_NE(js.body.find("__QUIVERMANTLE__"), std::string::npos);
  EXPECT_NE(js.body.find("('http');"), std::string::npos);
}

TEST_F(ServeMode, CommandsAndServicesAnswerAsJson) {
  struct Case {
    std::string target, body;
    int status;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"/ipc/ping", R"({"n":41})", 200, R"({"n":42})"},
      {"/ipc/ping", "", 200, R"({"n":1})"},
      {"/ipc/ping", "{broken", 400, ""},
      {"/ipc/nothing", "{}", 400, R"("Command nothing not found")"},
      {"/ipc/service/app.version", "", 200, R"("0.6.0")"},
      {"/ipc/service/dialog.open", R"({"filters":[{"name":"URL Files","extensions":["txt","json"]}]})", 200,
       R"("/tmp/urls.txt")"},
      {"/ipc/service/dialog.open", R"({"filters":"txt"})", 400, ""},
      {"/ipc/service/window.set_title", R"({"title":"Quivermantle v0.6.0"})", 200, "null"},
      {"/ipc/service/window.set_size", R"({"width":1})", 400, ""},
      {"/ipc/service/opener.open_url", R"({"url":"file:///etc/passwd"})", 400, ""},
      {"/ipc/service/opener.open_url", R"({"url":"https://example.com/guide"})", 200, "null"},
      {"/ipc/service/opener.reveal_item_in_dir", R"({"path":"relative/file.txt"})", 400, ""},
      {"/ipc/service/opener.reveal_item_in_dir", R"({"path":"/no/such/folder/file.txt"})", 400, ""},
      {"/ipc/service/opener.reveal_item_in_dir", R"({"path":"/tmp/file.txt"})", 200, "null"},
      {"/ipc/service/process.restart", "", 200, "null"},
  };
  for (const auto& c : cases) {
    auto reply = request("POST", c.target, token_header() + "Content-Type: application/json\r\n", c.body);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body << "\n" << reply.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer) << c.target;
    }
    if (c.status == 400) {
      EXPECT_EQ(reply.body.substr(0, 1), "\"") << "error texts are JSON strings: " << reply.body;
    }
  }
  // The opener and the restart are recorded instead of run.
  EXPECT_EQ(child_.next_line(), "Recorded open https://example.com/guide\n");
  EXPECT_EQ(child_.next_line(), "Recorded open file:///tmp\n");
  EXPECT_EQ(child_.next_line(), "Recorded restart\n");
}

TEST_F(ServeMode, EventsStreamToEveryListener) {
  std::vector<std::unique_ptr<qm::test::RawPeer>> streams;
  for (int i = 0; i < 2; ++i) {
    auto peer = std::make_unique<qm::test::RawPeer>(port_);
    peer->send("GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + token_header() +
               "\r\n");
    // Wait for the headers so that the stream is registered before the command runs.
    peer->read_until("\r\n\r\n");
    streams.push_back(std::move(peer));
  }
  ASSERT_EQ(request("POST", "/ipc/ping", token_header(), R"({"n":7})").status, 200);
  for (auto& peer : streams) {
    const std::string seen = peer->read_until([](const std::string& received) {
      const auto pong = received.find("event: pong");
      return pong != std::string::npos && received.find("\n\n", pong) != std::string::npos;
    });
    EXPECT_NE(seen.find("event: pong\ndata: {\"n\":7,\"text\":\"line\\nbreak\"}\n\n"), std::string::npos) << seen;
  }
}

}  // namespace
