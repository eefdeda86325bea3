// Serve mode in a child process: the token, Host and Origin checks, commands, services and events.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "platform/desktop/app.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/raw_peer.hpp"

namespace {

using namespace qm::desktop;

const std::vector<std::pair<std::string, std::string>>& page_files() {
  static const std::vector<std::pair<std::string, std::string>> files = {
      {"/index.html",
       "<!doctype html><html><head><title>Quivermantle</title>"
       "<script type=\"module\" crossorigin src=\"/assets/app.js\"></script></head>"
       "<body><div id=\"root\"></div></body></html>"},
      {"/assets/app.js", "export {}"}};
  return files;
}

std::string ping_request(unsigned short port, const std::string& token, int n) {
  const std::string body = "{\"n\":" + std::to_string(n) + "}";
  return "POST /ipc/ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Quivermantle-Token: " + token +
         "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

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

  qm::test::ServeChild child_{page_files()};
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
  const std::string wrong = "X-Quivermantle-Token: " + std::string(token_.size(), '0') + "\r\n";
  const std::vector<Case> cases = {
      {"page at the printed address", "GET", "/?token=" + token_, "", "", 200},
      {"page reloaded without the token", "GET", "/settings", "", "", 200},
      {"bridge without the token", "GET", "/ipc/bridge.js", "", "", 200},
      {"page with a wrong token header", "GET", "/settings", wrong, "", 403},
      {"page with the token header", "GET", "/settings", token_header(), "", 200},
      {"command with a wrong token header", "POST", "/ipc/ping", wrong, "", 403},
      {"command with the token in its address", "POST", "/ipc/ping?token=" + token_, "", "", 403},
      {"command with the token in a cookie", "POST", "/ipc/ping",
       "Cookie: qm_token_" + port + "=" + token_ + "; qm_token=" + token_ + "\r\n", "", 403},
      {"events with the token in their address", "GET", "/ipc/events?token=" + token_, "", "", 403},
      {"service without a token", "POST", "/ipc/service/app.version", "", "", 403},
      {"host localhost", "GET", "/", token_header(), "localhost:" + port, 200},
      {"host name in capitals", "GET", "/", token_header(), "LOCALHOST:" + port, 200},
      {"second host", "GET", "/", token_header() + "Host: evil.example\r\n", "", 400},
      {"second origin", "POST", "/ipc/ping",
       token_header() + "Origin: http://localhost:" + port + "\r\nOrigin: http://evil.example\r\n", "", 400},
      {"foreign host", "GET", "/", token_header(), "evil.example:" + port, 403},
      {"page by a foreign host name", "GET", "/settings", "", "evil.example:" + port, 403},
      {"host without the port", "GET", "/", token_header(), "127.0.0.1", 403},
      {"command without a token", "POST", "/ipc/ping", "", "", 403},
      {"command with own origin", "POST", "/ipc/ping", token_header() + "Origin: http://localhost:" + port + "\r\n", "",
       200},
      {"command with foreign origin", "POST", "/ipc/ping", token_header() + "Origin: http://evil.example\r\n", "", 403},
      {"command from another port", "POST", "/ipc/ping", token_header() + "Origin: http://127.0.0.1:1\r\n", "", 403},
      {"events without a token", "GET", "/ipc/events", "", "", 403},
      {"command name in other case", "POST", "/ipc/PING", token_header(), "", 400},
      {"command by GET", "GET", "/ipc/ping", token_header(), "", 405},
      // Where no token is needed, only GET and HEAD pass, and the dispatcher is never reached.
      {"page by POST", "POST", "/", "", "", 405},
      {"asset by PUT", "PUT", "/assets/app.js", "", "", 405},
      {"bridge by POST", "POST", "/ipc/bridge.js", "", "", 405},
      {"bridge by POST with the token", "POST", "/ipc/bridge.js", token_header(), "", 405},
      {"page by HEAD", "HEAD", "/settings", "", "", 200},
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
  // Where no token is needed, no body is taken at all: a request with one is refused before any of it is
  // asked for or read.
  struct Body {
    const char* what;
    std::string request_line, headers;
    int status;
  };
  const std::vector<Body> bodies = {
      {"page by POST", "POST / HTTP/1.1", "", 405},
      {"asset by PUT", "PUT /assets/x.js HTTP/1.1", "", 405},
      {"bridge by POST", "POST /ipc/bridge.js HTTP/1.1", "", 405},
      {"page by GET with a body", "GET /settings HTTP/1.1", "", 413},
      {"page by GET with a body and the token", "GET /settings HTTP/1.1", token_header(), 413},
  };
  for (const auto& [what, line, headers, status] : bodies) {
    qm::test::RawPeer peer(port_);
    peer.send(line + "\r\nHost: 127.0.0.1:" + port + "\r\n" + headers +
              "Expect: 100-continue\r\nContent-Length: 50000000\r\n\r\n");
    peer.give_up_after(std::chrono::seconds(5));
    const std::string raw = peer.read_all();
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 " + std::to_string(status) + " ")) << what << ": " << raw;
    EXPECT_EQ(raw.find("100 Continue"), std::string::npos) << what;
    EXPECT_EQ(peer.ended_by(), asio::error::eof) << what << ": the connection closes after the refusal";
  }
}

TEST_F(ServeMode, ServesThePageWithTheBridgeFirst) {
  auto page = request("GET", "/?token=" + token_, "");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8"), std::string::npos) << page.head;
  // The token is never handed back: no cookie carries it.
  EXPECT_EQ(page.head.find("Set-Cookie"), std::string::npos) << page.head;
  EXPECT_EQ(page.body.find(token_), std::string::npos);
  auto bridge = page.body.find("<script src=\"/ipc/bridge.js\"></script>");
  ASSERT_NE(bridge, std::string::npos) << page.body;
  EXPECT_LT(bridge, page.body.find("/assets/app.js"));

  auto missing = request("GET", "/assets/missing.js", "");
  EXPECT_EQ(missing.status, 200);
  EXPECT_NE(missing.body.find("id=\"root\""), std::string::npos);
  auto script = request("GET", "/assets/app.js", "");
  EXPECT_NE(script.head.find("Content-Type: text/javascript"), std::string::npos) << script.head;
  auto js = request("GET", "/ipc/bridge.js", "");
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
      {"/ipc/p%69ng", R"({"n":41})", 200, R"({"n":42})"},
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
      // This opener has no files of its own to open (see opener_test.cpp).
      {"/ipc/service/opener.reveal_item_in_dir", R"({"path":"/tmp"})", 400, ""},
      {"/ipc/service/opener.open_path", R"({"path":"/etc/passwd"})", 400, ""},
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
  EXPECT_EQ(child_.next_line(), "Recorded restart\n");
}

// The value of one header line of an answer's head ("" when it has none).
std::string header_of(const std::string& head, const std::string& name) {
  const std::string field = "\r\n" + name + ": ";
  const auto at = head.find(field);
  if (at == std::string::npos) return {};
  const auto start = at + field.size();
  return head.substr(start, head.find("\r\n", start) - start);
}

// A large answer carries the digest of its text for a call whose page keeps answers; a call that sends that
// digest back while the answer is still that text is told "unchanged" and gets no body. A call that keeps no
// answers, smaller answers and errors carry no digest.
TEST_F(ServeMode, LargeAnswersAreUnchangedForTheDigestOfTheirText) {
  const auto keep = [&](const std::string& value_json) {
    EXPECT_EQ(request("POST", "/ipc/keep", token_header(), R"({"value":)" + value_json + "}").status, 200);
  };
  const auto kept = [&](const std::string& digest, const std::string& headers = "") {
    return request("POST", "/ipc/kept", headers + (digest.empty() ? "" : "X-Quivermantle-Digest: " + digest + "\r\n"));
  };
  // JSON strings of exactly `size` bytes of text.
  const auto text = [](std::size_t size, char c) { return "\"" + std::string(size - 2, c) + "\""; };
  const std::string large = text(64 * 1024, 'a'), changed = text(64 * 1024, 'b');

  keep(large);
  auto plain = kept("", token_header());
  EXPECT_EQ(plain.body, large);
  EXPECT_EQ(header_of(plain.head, "X-Quivermantle-Digest"), "") << plain.head;
  auto first = kept("none", token_header());
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body, large);
  const std::string digest = header_of(first.head, "X-Quivermantle-Digest");
  EXPECT_EQ(digest.size(), 32u) << first.head;
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos) << digest;

  auto same = kept(digest, token_header());
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, "");
  EXPECT_EQ(header_of(same.head, "X-Quivermantle-Unchanged"), digest) << same.head;
  EXPECT_EQ(header_of(same.head, "X-Quivermantle-Digest"), "") << same.head;

  struct Case {
    const char* what;
    std::string digest, headers;
    int status;
    std::string body;
  };
  const std::string wrong = "X-Quivermantle-Token: " + std::string(token_.size(), '0') + "\r\n";
  const std::vector<Case> refused = {
      {"another digest", std::string(32, '0'), token_header(), 200, large},
      {"a digest without the token", digest, "", 403, ""},
      {"a digest with a wrong token", digest, wrong, 403, ""},
  };
  for (const auto& c : refused) {
    auto reply = kept(c.digest, c.headers);
    EXPECT_EQ(reply.status, c.status) << c.what;
    EXPECT_EQ(header_of(reply.head, "X-Quivermantle-Unchanged"), "") << c.what << "\n" << reply.head;
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body) << c.what;
    }
  }

  // A changed answer comes whole, with its own digest.
  keep(changed);
  auto next = kept(digest, token_header());
  EXPECT_EQ(next.status, 200);
  EXPECT_EQ(next.body, changed);
  const std::string next_digest = header_of(next.head, "X-Quivermantle-Digest");
  EXPECT_EQ(next_digest.size(), 32u);
  EXPECT_NE(next_digest, digest);

  // An error is never "unchanged", not even when its text is the answer's that the digest is of.
  auto failed = request("POST", "/ipc/fail", token_header() + "X-Quivermantle-Digest: " + next_digest + "\r\n",
                        R"({"error":")" + std::string(64 * 1024 - 2, 'b') + R"("})");
  EXPECT_EQ(failed.status, 400);
  EXPECT_EQ(failed.body, changed);
  EXPECT_EQ(header_of(failed.head, "X-Quivermantle-Unchanged"), "") << failed.head;
  EXPECT_EQ(header_of(failed.head, "X-Quivermantle-Digest"), "") << failed.head;

  // Below 64 KiB an answer carries no digest, and is sent whole whatever digest the call brings.
  const std::string small = text(64 * 1024 - 1, 'a');
  keep(small);
  for (const std::string& held : {std::string(), next_digest}) {
    auto reply = kept(held, token_header());
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, small);
    EXPECT_EQ(header_of(reply.head, "X-Quivermantle-Digest"), "") << reply.head;
    EXPECT_EQ(header_of(reply.head, "X-Quivermantle-Unchanged"), "") << reply.head;
  }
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

// Every answer, refusals included, keeps the server's address from other sites and the page out of frames.
TEST_F(ServeMode, EveryAnswerCarriesTheGuardHeaders) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n";
  const std::vector<std::pair<const char*, std::string>> requests = {
      {"page", "GET /settings HTTP/1.1\r\n" + host + "\r\n"},
      {"asset", "GET /assets/app.js HTTP/1.1\r\n" + host + "\r\n"},
      {"bridge", "GET /ipc/bridge.js HTTP/1.1\r\n" + host + "\r\n"},
      {"command", ping_request(port_, token_, 1)},
      {"failed command", "POST /ipc/nothing HTTP/1.1\r\n" + host + token_header() + "\r\n"},
      {"event stream", "GET /ipc/events HTTP/1.1\r\n" + host + token_header() + "\r\n"},
      {"refused for its token", "POST /ipc/ping HTTP/1.1\r\n" + host + "\r\n"},
      {"refused for its host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"malformed", "GET  / HTTP/1.1\r\n\r\n"},
  };
  for (const auto& [what, text] : requests) {
    qm::test::RawPeer peer(port_);
    peer.send(text);
    peer.give_up_after(std::chrono::seconds(10));
    const std::string head = peer.read_until("\r\n\r\n");
    for (const char* line :
         {"Referrer-Policy: no-referrer", "X-Frame-Options: DENY",
          "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
          "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'",
          "X-Content-Type-Options: nosniff"}) {
      const std::string field = std::string("\r\n") + line + "\r\n";
      const auto at = head.find(field);
      ASSERT_NE(at, std::string::npos) << what << " lacks " << line << "\n" << head;
      EXPECT_EQ(head.find(field, at + 1), std::string::npos) << what << " repeats " << line;
    }
  }
}

// Connections that never send a byte, opened one after another from a thread of their own: at most `held`
// open at once, another opened as soon as the server drops one, until at least `total` have come and gone
// and stop() is called.
class SilentCrowd {
 public:
  SilentCrowd(unsigned short port, std::size_t held, std::size_t total)
      : thread_([this, port, held, total] { run(port, held, total); }) {}
  ~SilentCrowd() { stop(); }
  std::size_t opened() const { return opened_; }
  std::size_t dropped() const { return dropped_; }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run(unsigned short port, std::size_t held, std::size_t total) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> open;
    // Bounded whatever the server does: a few thousand connections, a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((!stop_ || opened_ < total) && opened_ < 20 * total && std::chrono::steady_clock::now() < deadline) {
      while (open.size() < held) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
          if (fd >= 0) ::close(fd);
          break;
        }
        open.push_back({fd, POLLIN, 0});
        ++opened_;
      }
      if (::poll(open.data(), open.size(), 10) <= 0) continue;
      std::erase_if(open, [this](const pollfd& entry) {
        if (!entry.revents) return false;
        char byte;
        if (::recv(entry.fd, &byte, 1, MSG_DONTWAIT) > 0) return false;  // an answer: wait for the close
        ::close(entry.fd);
        ++dropped_;
        return true;
      });
    }
    for (const auto& entry : open) ::close(entry.fd);
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> opened_{0}, dropped_{0};
  std::thread thread_;
};

// Anyone on the machine may open connections that say nothing and come back as soon as they are dropped;
// the page's own requests still get through, and the event stream that showed the token stays.
TEST(ServeModeCrowd, SilentConnectionsCannotLockThePageOut) {
  ServeLimits limits;
  limits.defer_accept = std::chrono::seconds(1);  // silent connections reach the server after a second
  qm::test::ServeChild child(page_files(), limits);
  ASSERT_TRUE(child.started());
  const auto port = child.port();
  qm::test::RawPeer events(port);
  events.send("GET /ipc/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
              "\r\nX-Quivermantle-Token: " + child.token() + "\r\n\r\n");
  events.give_up_after(std::chrono::seconds(10));
  ASSERT_NE(events.read_until("\r\n\r\n").find("200 OK"), std::string::npos);

  int answered = 0, asked = 0;
  {
    SilentCrowd crowd(port, 200, 500);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while ((asked < 20 || crowd.opened() < 500) && std::chrono::steady_clock::now() < deadline) {
      const auto reply = qm::test::raw_exchange(port, ping_request(port, child.token(), asked));
      EXPECT_EQ(reply.status, 200) << "request " << asked << " after " << crowd.opened() << " silent connections";
      answered += reply.status == 200;
      ++asked;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));  // a page's pace, not a flood
    }
    crowd.stop();
    EXPECT_GE(crowd.opened(), 500u);
    EXPECT_GE(crowd.dropped(), 300u) << "the silent connections came and went";
  }
  EXPECT_EQ(answered, asked);
  const std::string last = "event: pong\ndata: {\"n\":" + std::to_string(asked - 1) + ",";
  events.give_up_after(std::chrono::seconds(10));
  EXPECT_NE(events.read_until(last).find(last), std::string::npos);
  EXPECT_EQ(child.stop(), 0);
}

// Until a connection shows the token it has a few seconds for each request head, silence included; one
// that has shown it keeps the ordinary bounds.
TEST(ServeModeCrowd, ConnectionsWithoutTheTokenHaveAShortTimeForTheirHead) {
  ServeLimits limits;
  limits.untrusted_head_timeout = std::chrono::milliseconds(200);
  limits.defer_accept = std::chrono::seconds(0);
  qm::test::ServeChild child(page_files(), limits);
  ASSERT_TRUE(child.started());
  const auto port = child.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  qm::test::RawPeer trusted(port);
  trusted.send("GET /settings HTTP/1.1\r\n" + host + "X-Quivermantle-Token: " + child.token() + "\r\n\r\n");
  trusted.read_until("</html>");
  qm::test::RawPeer page(port);
  page.send("GET /settings HTTP/1.1\r\n" + host + "\r\n");
  page.read_until("</html>");
  qm::test::RawPeer silent(port);
  EXPECT_TRUE(silent.closed_without_a_word());
  EXPECT_TRUE(page.closed_without_a_word());
  trusted.forget();
  trusted.send(ping_request(port, child.token(), 3));
  EXPECT_NE(trusted.read_all().find("{\"n\":4}"), std::string::npos);
  EXPECT_EQ(child.stop(), 0);
}

}  // namespace
