/*
 * Tests the HTTP/1.1 server by driving it over raw sockets with RawPeer and matching the exact
 * bytes it sends back. Each test starts a server through the fixture with a handler and options,
 * then opens peers against its port. Most tests use echo, which writes the parsed method, path,
 * query pairs, body and one header into the answer, so that a test can read back what the server
 * parsed. The tests cover keep-alive and HEAD framing, refusal codes, timeouts, connection bounds
 * and the trusted pool, deferred accept, common headers, head checks, streaming, shutdown and raw
 * answers.
 */
#include "platform/http/server.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "tests/support/raw_peer.hpp"

namespace {

using qm::http::ServerRequest;
using qm::http::ServerResponse;
using qm::test::RawPeer;

class ServerTest : public ::testing::Test {
 protected:
  // Starts a server on the runtime's executor and keeps it in server_. ASSERT_TRUE inside this
  // void helper only returns from the helper, so the calling test goes on with server_ left null.
  void start(qm::http::Handler handler, qm::http::ServerOptions options = {}) {
    auto server = qm::http::Server::start(runtime.executor(), std::move(handler), options);
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // Declared before server_, so the server is destroyed first and the runtime is still alive while
  // it shuts down.
  qm::rt::Runtime runtime{2};
  std::unique_ptr<qm::http::Server> server_;
};

// Builds "METHOD path|k=v...|body=...|x=value", leaving out the x part when there is no x-thing
// header. Most tests look for this text in the answer to see what the server parsed.
asio::awaitable<ServerResponse> echo(ServerRequest request) {
  std::string text = request.method + " " + request.path;
  // Query pairs come out in the order they were written: for "?q=...&empty=&flag" the answer lists
  // q, empty, flag, not their sorted order.
  for (const auto& [k, v] : request.query) text += "|" + k + "=" + v;
  text += "|body=" + request.body;
  if (auto h = request.header("x-thing")) text += "|x=" + *h;
  co_return ServerResponse::text(200, text);
}

TEST_F(ServerTest, AnswersRequestsOnOneKeptAliveConnection) {
  start(echo);
  RawPeer peer(server_->port());
  peer.send(
      "POST /a/b%2Fc?q=a+b%26c&empty=&flag HTTP/1.1\r\nHost: x\r\nX-Thing:  v1 \r\nContent-Length: 5\r\n\r\nhello");
  // Reads until the echoed header value, which comes at the end of the first answer, so the bytes
  // of the later answers are not mixed into this one.
  std::string first = peer.read_until("x=v1");
  EXPECT_NE(first.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << first;
  // The path stays percent-encoded ("%2F" is kept), while the query is decoded ("+" becomes a
  // space, "%26" becomes "&"). A bare "flag" reads as an empty value, and the header value " v1 "
  // loses its surrounding spaces.
  EXPECT_NE(first.find("POST /a/b%2Fc|q=a b&c|empty=|flag=|body=hello|x=v1"), std::string::npos) << first;

  // A HEAD answer gives its body's length without the body: the next answer follows its head.
  peer.forget();
  peer.send("HEAD /h HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string second = peer.read_all();
  // 13 is the length of "HEAD /h|body=" (4 + 1 + 2 + 1 + 5). The next status line follows right
  // after the blank line, so no body bytes were sent.
  EXPECT_NE(second.find("Content-Length: 13\r\n\r\nHTTP/1.1 200 OK\r\n"), std::string::npos)
      << second;  // "HEAD /h|body="
  EXPECT_NE(second.find("Connection: close"), std::string::npos);
  EXPECT_NE(second.find("GET /second|body="), std::string::npos) << second;
  // A count of one proves that all three requests went over the same kept-alive connection.
  EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_F(ServerTest, RefusesMalformedAndOversizedRequests) {
  qm::http::ServerOptions options;
  options.max_header_bytes = 1024;
  // A body of 10 bytes is allowed, so the 11-byte "hello world" case gets 413. The 2000-byte
  // header is over the 1024 limit, so it gets 431.
  options.max_body_bytes = 10;
  start(echo, options);
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"garbage\r\n\r\n", "400"},
      {"GET  / HTTP/1.1\r\n\r\n", "400"},
      {"GET relative HTTP/1.1\r\n\r\n", "400"},
      {"GET / HTTP/2.0\r\n\r\n", "505"},
      {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\n folded: x\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "400"},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
      {"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", "413"},
      {"GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n", "431"},
  };
  for (const auto& c : cases) {
    RawPeer peer(server_->port());
    peer.send(c.request);
    std::string answer = peer.read_all();
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status) << c.request;
  }
  // Still serving after all that.
  RawPeer peer(server_->port());
  peer.send("GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(peer.read_all().find("GET /ok"), std::string::npos);
}

TEST_F(ServerTest, ContinuesCautiousPeersAndDropsIdleOnes) {
  qm::http::ServerOptions options;
  // The idle timeout is kept short so that read_all on the half-sent request returns an empty
  // answer within the test's time.
  options.idle_timeout = std::chrono::milliseconds(200);
  start(echo, options);
  RawPeer cautious(server_->port());
  cautious.send("POST /up HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
  // The server sends the interim 100 status before any body byte has been sent. Only then does the
  // peer send the three body bytes.
  EXPECT_NE(cautious.read_until("\r\n\r\n").find("HTTP/1.1 100 Continue"), std::string::npos);
  cautious.send("abc");
  EXPECT_NE(cautious.read_until("body=abc").find("POST /up|body=abc"), std::string::npos);

  // Half a request, then silence: the connection is closed rather than kept for ever.
  RawPeer idle(server_->port());
  idle.send("GET / HTTP/1.1\r\n");
  EXPECT_EQ(idle.read_all(), "");
}

// A client that trickles its head is cut off when the head takes too long, however often it sends a byte;
// one that sends nothing is held only for the idle time.
TEST_F(ServerTest, BoundsTheTimeToSendAHead) {
  qm::http::ServerOptions options;
  options.idle_timeout = std::chrono::seconds(30);
  options.head_timeout = std::chrono::milliseconds(300);
  start(echo, options);
  RawPeer slow(server_->port());
  const auto started = std::chrono::steady_clock::now();
  // Sends one byte every 50 ms, at most 40 times (about 2 s). The loop stops early once try_send
  // fails. The 300 ms head timeout should close the connection well before the 30 s idle timeout
  // would.
  for (int i = 0; i < 40 && slow.try_send("X"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(slow.read_all(), "");
  // Ten seconds is far below the 30 s idle timeout, so passing this check shows that the head
  // timeout closed the connection.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  RawPeer quick(server_->port());
  quick.send("GET /ok HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(quick.read_all().find("GET /ok"), std::string::npos);
}

// Past the bound a connection is refused at once, cheaply; once one closes, the next gets through.
TEST_F(ServerTest, BoundsTheConnections) {
  qm::http::ServerOptions options;
  options.max_connections = 3;
  start(echo, options);
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawPeer>(server_->port()));
    held.back()->send("GET /held HTTP/1.1\r\n\r\n");
    // Waits for each held connection to be answered, so that all three are counted open before the
    // refused one connects.
    held.back()->read_until("GET /held");
  }
  RawPeer refused(server_->port());
  // The refused peer sends nothing and still gets a 503, so the refusal is written as soon as the
  // connection is accepted.
  EXPECT_TRUE(refused.read_all().starts_with("HTTP/1.1 503 ")) << refused.received();
  EXPECT_EQ(server_->connections_open(), 3u);

  held.pop_back();
  // Polls for up to 100 × 20 ms = 2 s until the server has noticed the dropped connection and the
  // open count falls below the bound.
  for (int i = 0; i < 100 && server_->connections_open() >= 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  RawPeer next(server_->port());
  next.send("GET /next HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(next.read_all().find("GET /next"), std::string::npos);
}

// Connections that have not shown trust share a pool: a new one pushes out the oldest, never a trusted one;
// trusted ones have their own bound.
TEST_F(ServerTest, UntrustedConnectionsShareAPoolThatPushesOutTheOldest) {
  qm::http::ServerOptions options;
  // One trusted connection is allowed, and up to two others share the untrusted pool. The trusts
  // callback gives trust to any head that carries an X-Trusted header.
  options.max_connections = 1;
  options.max_untrusted_connections = 2;
  options.trusts = [](const ServerRequest& head) { return head.header("X-Trusted").has_value(); };
  start(echo, options);
  RawPeer trusted(server_->port());
  trusted.send("GET /mine HTTP/1.1\r\nX-Trusted: 1\r\n\r\n");
  EXPECT_NE(trusted.read_until("GET /mine").find("200 OK"), std::string::npos);
  RawPeer oldest(server_->port());
  RawPeer second(server_->port());
  // A request without trust is answered, and its connection stays in the pool.
  second.send("GET /plain HTTP/1.1\r\n\r\n");
  second.read_until("GET /plain");
  RawPeer third(server_->port());
  // The pool held oldest and second. third's arrival would make three, so the oldest one (oldest,
  // which never spoke) is dropped.
  EXPECT_TRUE(oldest.closed_without_a_word());
  RawPeer fourth(server_->port());
  // Pushed out in turn when fourth arrives, even though second was answered: being answered does
  // not make it trusted.
  EXPECT_TRUE(second.closed_without_a_word());

  // The trusted connection is still served; a second one past the bound is refused.
  trusted.forget();
  trusted.send("GET /again HTTP/1.1\r\n\r\n");
  EXPECT_NE(trusted.read_until("GET /again").find("200 OK"), std::string::npos);
  third.send("GET /more HTTP/1.1\r\nX-Trusted: 1\r\n\r\n");
  // third sends a trusted head, but the single trusted slot is taken, so it gets 503 instead of
  // becoming trusted.
  EXPECT_TRUE(third.read_all().starts_with("HTTP/1.1 503 ")) << third.received();
  fourth.send("GET /last HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(fourth.read_all().find("GET /last"), std::string::npos);
}

// Until it is trusted, a connection has a short time for each head, silence included; once trusted, the
// ordinary bounds hold.
TEST_F(ServerTest, UntrustedConnectionsHaveAShortTimeForTheirHead) {
  qm::http::ServerOptions options;
  options.idle_timeout = std::chrono::seconds(30);
  options.untrusted_head_timeout = std::chrono::milliseconds(200);
  options.trusts = [](const ServerRequest& head) { return head.header("X-Trusted").has_value(); };
  start(echo, options);
  RawPeer trusted(server_->port());
  trusted.send("GET /mine HTTP/1.1\r\nX-Trusted: 1\r\n\r\n");
  trusted.read_until("GET /mine");
  RawPeer answered(server_->port());
  answered.send("GET /plain HTTP/1.1\r\n\r\n");
  answered.read_until("GET /plain");
  RawPeer silent(server_->port());
  // The silent peer never sends a head, so the 200 ms untrusted head timeout closes it. The 30 s
  // idle time never comes into play.
  EXPECT_TRUE(silent.closed_without_a_word());
  // Once its request is answered, an untrusted connection's timer for the next head runs, and
  // silence counts against it.
  EXPECT_TRUE(answered.closed_without_a_word());
  trusted.forget();
  trusted.send("GET /later HTTP/1.1\r\n\r\n");
  EXPECT_NE(trusted.read_until("GET /later").find("200 OK"), std::string::npos);
}

// With deferred accepting, a connection that holds still is not handed over; one that speaks is.
TEST_F(ServerTest, DeferredAcceptingWaitsForTheFirstBytes) {
  qm::http::ServerOptions options;
  options.defer_accept = std::chrono::seconds(30);
  start(echo, options);
  RawPeer silent(server_->port());
  RawPeer speaking(server_->port());
  speaking.send("GET /spoke HTTP/1.1\r\n\r\n");
  speaking.read_until("GET /spoke");
  // Only the speaking connection has been handed over. The silent one is still held back, since
  // the 30 s defer time has not run out.
  EXPECT_EQ(server_->connections_accepted(), 1u);
  silent.send("GET /late HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_NE(silent.read_all().find("GET /late"), std::string::npos);
  EXPECT_EQ(server_->connections_accepted(), 2u);
}

// Every answer carries the common headers, the server's own refusals too, and an answer's own value wins.
TEST_F(ServerTest, CommonHeadersGoOnEveryAnswer) {
  qm::http::ServerOptions options;
  options.max_header_bytes = 1024;
  options.headers = {{"X-Frame-Options", "DENY"}, {"Referrer-Policy", "no-referrer"}};
  options.check_head = [](const ServerRequest& head) -> std::optional<ServerResponse> {
    if (head.path != "/refused") return std::nullopt;
    return ServerResponse::text(403, "no\n");
  };
  start(
      [](ServerRequest request) -> asio::awaitable<ServerResponse> {
        if (request.path == "/fail") throw std::runtime_error("broken");
        if (request.path == "/stream") {
          ServerResponse response;
          response.stream = [](std::shared_ptr<qm::http::StreamWriter> writer) { writer->close(); };
          co_return response;
        }
        auto response = ServerResponse::text(200, "ok");
        // The lowercase name still replaces the common Referrer-Policy header, so header names are
        // compared without regard to case.
        if (request.path == "/own") response.headers.emplace_back("referrer-policy", "same-origin");
        co_return response;
      },
      options);
  // The requests cover a plain answer, the answer's own header, a 403 from check_head, a 500 from
  // a throwing handler, a streamed answer, a 400 parse refusal and a 431 size refusal. Each must
  // carry the common headers.
  const std::vector<std::string> requests = {"GET / HTTP/1.1\r\n\r\n",
                                             "GET /own HTTP/1.1\r\n\r\n",
                                             "GET /refused HTTP/1.1\r\n\r\n",
                                             "GET /fail HTTP/1.1\r\n\r\n",
                                             "GET /stream HTTP/1.1\r\n\r\n",
                                             "garbage\r\n\r\n",
                                             "GET / HTTP/1.1\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n"};
  for (const auto& request : requests) {
    RawPeer peer(server_->port());
    peer.send(request);
    const std::string head = peer.read_until("\r\n\r\n");
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << request << "\n" << head;
    const bool own = request.starts_with("GET /own");
    EXPECT_EQ(head.find("\r\nReferrer-Policy: no-referrer\r\n") != std::string::npos, !own) << head;
    EXPECT_EQ(head.find("\r\nreferrer-policy: same-origin\r\n") != std::string::npos, own) << head;
  }
}

// The head check answers before any byte of the body is read; a request it lets through gets its body.
TEST_F(ServerTest, HeadCheckRefusesBeforeTheBody) {
  qm::http::ServerOptions options;
  options.check_head = [](const ServerRequest& head) -> std::optional<ServerResponse> {
    // Checked on every call: the body is always empty when the head check runs.
    EXPECT_TRUE(head.body.empty());
    if (head.header("X-Allow")) return std::nullopt;
    return ServerResponse::text(403, "no\n");
  };
  start(echo, options);
  RawPeer refused(server_->port());
  // The 10,000,000 body bytes are never sent. The 403 must therefore come back without waiting for
  // the body.
  refused.send("POST /up HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n");
  auto answer = refused.read_all();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 403 ")) << answer;
  // The body was never read, so the connection cannot be reused and is closed.
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;

  RawPeer allowed(server_->port());
  allowed.send("POST /up HTTP/1.1\r\nX-Allow: 1\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc");
  EXPECT_NE(allowed.read_all().find("POST /up|body=abc"), std::string::npos);
}

TEST_F(ServerTest, HandlerFailureIsAnInternalError) {
  start([](ServerRequest) -> asio::awaitable<ServerResponse> {
    throw std::runtime_error("broken");
    co_return ServerResponse{};
  });
  RawPeer peer(server_->port());
  peer.send("GET / HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(peer.read_all().substr(0, 12), "HTTP/1.1 500");
}

TEST_F(ServerTest, StreamsChunksUntilTheWriterCloses) {
  std::promise<std::shared_ptr<qm::http::StreamWriter>> opened;
  start([&](ServerRequest) -> asio::awaitable<ServerResponse> {
    ServerResponse response;
    response.headers.emplace_back("Content-Type", "text/event-stream");
    response.stream = [&](std::shared_ptr<qm::http::StreamWriter> writer) { opened.set_value(writer); };
    co_return response;
  });
  RawPeer peer(server_->port());
  peer.send("GET /events HTTP/1.1\r\n\r\n");
  // Blocks until the stream callback has handed over the writer, so the writes below go to a
  // stream that is open.
  auto writer = opened.get_future().get();
  std::string head = peer.read_until("\r\n\r\n");
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_TRUE(writer->write("data: one\n\n"));
  peer.read_until("data: one");
  // Written from another thread while the connection is idle.
  std::thread([&] {
    writer->write("data: two\n\n");
    writer->close();
  }).join();
  std::string all = peer.read_all();
  // Each chunk is framed as hexadecimal length, CRLF, data, CRLF. "data: one\n\n" is 11 bytes,
  // which is "b" in hexadecimal.
  EXPECT_NE(all.find("b\r\ndata: one\n\n\r\n"), std::string::npos) << all;
  // After close, the final zero-length chunk ends the answer, and later writes return false.
  EXPECT_NE(all.find("b\r\ndata: two\n\n\r\n0\r\n\r\n"), std::string::npos) << all;
  EXPECT_FALSE(writer->write("late"));
}

TEST_F(ServerTest, StreamNoticesThePeerLeaving) {
  std::promise<std::shared_ptr<qm::http::StreamWriter>> opened;
  start([&](ServerRequest) -> asio::awaitable<ServerResponse> {
    ServerResponse response;
    response.stream = [&](std::shared_ptr<qm::http::StreamWriter> writer) { opened.set_value(writer); };
    co_return response;
  });
  auto peer = std::make_unique<RawPeer>(server_->port());
  peer->send("GET /events HTTP/1.1\r\n\r\n");
  auto writer = opened.get_future().get();
  peer.reset();
  // Waits for up to 200 × 10 ms = 2 s for the writer to notice that the peer closed its socket.
  for (int i = 0; i < 200 && writer->is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(writer->is_open());
}

TEST_F(ServerTest, StopCancelsWaitingHandlersAndClosesConnections) {
  std::promise<void> entered;
  start([&](ServerRequest) -> asio::awaitable<ServerResponse> {
    entered.set_value();
    // Holds the handler for an hour, so only stopping the server can end the request.
    co_await qm::rt::sleep_for(std::chrono::hours(1));
    co_return ServerResponse::text(200, "late");
  });
  RawPeer peer(server_->port());
  peer.send("GET / HTTP/1.1\r\n\r\n");
  entered.get_future().wait();
  auto before = std::chrono::steady_clock::now();
  server_.reset();
  // Destroying the server must cancel the handler and return within 2 s instead of waiting for the
  // sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  EXPECT_EQ(peer.read_all(), "");
}

TEST_F(ServerTest, RawAnswerIsWrittenAsIsThenClosed) {
  start([](ServerRequest) -> asio::awaitable<ServerResponse> {
    ServerResponse response;
    response.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort";
    co_return response;
  });
  RawPeer peer(server_->port());
  peer.send("GET / HTTP/1.1\r\n\r\n");
  // The 100 in Content-Length does not match the 5 body bytes, and the bytes still arrive
  // unchanged. The server then closes, so read_all returns with only what was written.
  EXPECT_EQ(peer.read_all(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
}

}  // namespace
