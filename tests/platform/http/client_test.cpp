/*
 * Exercises the HTTP client against an in-process test server started on the runtime's executor.
 * It checks that methods, headers and bodies pass through exactly, that many requests run at once,
 * and that failures report the URL, the cause and whether trying again is reasonable. It also
 * covers redirects, proxy bypass, chunked delivery, stall limits and charset decoding. The
 * ClientTest fixture owns a four-thread runtime, one shared Client and the server that serve()
 * installs, and send() awaits each request so tests read sequentially. serve() must succeed before
 * url() is used, since url() reads the server's base URL.
 */
#include "platform/http/client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "platform/http/server.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/await.hpp"
#include "tests/support/ports.hpp"

namespace {

using qm::http::Client;
using qm::http::Request;
using qm::http::Response;
using qm::http::ServerRequest;
using qm::http::ServerResponse;
using Result = qm::Expected<Response, qm::http::Error>;

class ClientTest : public ::testing::Test {
 protected:
  // An ASSERT inside a void helper only returns from serve, so a failed start leaves server_ unset
  // and the calling test goes on. The message is the server's error text.
  void serve(qm::http::Handler handler) {
    auto server = qm::http::Server::start(runtime.executor(), std::move(handler));
    ASSERT_TRUE(server) << server.error();
    server_ = std::move(*server);
  }
  // Runs via.send on the runtime's executor through qm::test::await and hands back its Expected
  // result.
  Result send(Client& via, Request request) {
    return qm::test::await(runtime.executor(), via.send(std::move(request)));
  }
  Result send(Request request) { return send(client, std::move(request)); }
  // Dereferences server_, so serve must have succeeded first.
  std::string url(const std::string& path) { return server_->base_url() + path; }

  // Members are destroyed in reverse order, so the client and then the server go before the
  // runtime whose executor they use.
  qm::rt::Runtime runtime{4};
  std::unique_ptr<qm::http::Server> server_;
  Client client;
};

TEST_F(ClientTest, SendsMethodHeadersAndExactBodyAndReadsTheAnswer) {
  std::mutex lock;
  std::vector<ServerRequest> seen;
  // The handler runs on the runtime's threads, so seen is guarded by lock. The response body has
  // an embedded NUL, which checks that bodies are taken by length and not as C strings.
  serve([&](ServerRequest request) -> asio::awaitable<ServerResponse> {
    std::lock_guard guard(lock);
    seen.push_back(request);
    ServerResponse response = ServerResponse::text(201, std::string("bin\0ary", 7), "application/octet-stream");
    response.headers.emplace_back("X-Answer", "yes");
    co_return response;
  });
  struct Case {
    std::string method;
    std::optional<std::string> body;
  };
  // The cases cover no body, a body with non-ASCII bytes and bytes after a NUL (kept by the
  // explicit length), an empty but present body, and a one-byte PUT.
  const Case cases[] = {{"GET", std::nullopt},
                        {"POST", std::string("{\"a\":\"\xc3\xa9\"}\0tail", 14)},
                        {"POST", std::string()},
                        {"DELETE", std::nullopt},
                        {"PUT", std::string("x")}};
  for (const auto& c : cases) {
    Request request;
    request.method = c.method;
    // The %2F must reach the server as written, not decoded to a slash.
    request.url = url("/path/a%2Fb?x=1");
    // A tab inside a value and an empty value must both pass through unchanged.
    request.headers = {{"Authorization", "Bearer t\tok"}, {"Content-Type", "application/json"}, {"X-Empty", ""}};
    request.body = c.body;
    auto result = send(std::move(request));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, std::string("bin\0ary", 7));
    // Response header lookup ignores case: the server sent X-Answer and the test asks for
    // x-answer.
    EXPECT_EQ(result->header("x-answer"), "yes");
  }
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(seen[i].method, cases[i].method);
    EXPECT_EQ(seen[i].target, "/path/a%2Fb?x=1");
    // A request with no body arrives with an empty body, the same as one whose body is empty.
    EXPECT_EQ(seen[i].body, cases[i].body.value_or(""));
    EXPECT_EQ(seen[i].header("Authorization"), "Bearer t\tok");
    EXPECT_EQ(seen[i].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[i].header("X-Empty"), "");
    // The client must not add an Expect header, even for the POST bodies.
    EXPECT_EQ(seen[i].header("Expect"), std::nullopt);
  }
  // Every request went over the one pooled connection.
  EXPECT_EQ(server_->connections_accepted(), 1u);
}

TEST_F(ClientTest, FiftyRequestsAreInFlightTogether) {
  constexpr int kCount = 50;
  std::atomic<int> arrived = 0;
  std::atomic<int> most_waiting = 0;
  serve([&](ServerRequest request) -> asio::awaitable<ServerResponse> {
    // arrived counts the handlers entered so far, and most_waiting keeps the highest count any
    // handler saw on entry.
    int now = ++arrived;
    most_waiting = std::max(most_waiting.load(), now);
    // Nobody is answered before all have arrived.
    while (arrived.load() < kCount) co_await qm::rt::sleep_for(std::chrono::milliseconds(5));
    // Each answer echoes its n query value, so results can be matched to their requests by index.
    co_return ServerResponse::text(200, "answer " + request.query_value("n").value_or("?"));
  });
  std::vector<std::future<Result>> results;
  for (int i = 0; i < kCount; ++i) {
    Request request;
    request.url = url("/hold?n=" + std::to_string(i));
    // co_spawn with use_future starts each send at once and returns a future, so all fifty are
    // issued before any result is waited on.
    results.push_back(asio::co_spawn(runtime.executor(), client.send(std::move(request)), asio::use_future));
  }
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto result = results[i].get();
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(result->body, "answer " + std::to_string(i));
  }
  // Reaching 50 shows the server held every request at the same time. With fewer in flight,
  // arrived would stay below kCount and the handlers would keep sleeping.
  EXPECT_EQ(most_waiting.load(), kCount);
}

TEST_F(ClientTest, FailuresCarryTheUrlAndTheCause) {
  // A port that nobody listens on.
  const std::uint16_t closed_port = qm::test::closed_port();
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  Request request;
  request.url = refused_url;
  auto refused = send(request);
  ASSERT_FALSE(refused);
  // Error text has the form 'error sending request for url (URL): cause'; with nothing listening,
  // the cause is a refused connection.
  EXPECT_EQ(refused.error().text,
            "error sending request for url (" + refused_url + "): connect error: Connection refused");
  // What a caller needs to know to try again: nothing went out, and the failure may pass.
  EXPECT_FALSE(refused.error().request_sent);
  EXPECT_TRUE(refused.error().passing);

  // ".invalid" never resolves.
  request.url = "http://nothing.invalid/x";
  auto unresolved = send(request);
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(
      unresolved.error().text.starts_with("error sending request for url (http://nothing.invalid/x): dns error: "))
      << unresolved.error().text;
  // A failed name lookup is not marked passing, unlike the refused connection above.
  EXPECT_FALSE(unresolved.error().passing);

  // /slow waits five seconds, far past the 200 ms total timeout below. /drop closes without
  // replying. /loop redirects to itself, so only max_redirects can end it.
  serve([](ServerRequest incoming) -> asio::awaitable<ServerResponse> {
    if (incoming.path == "/slow") co_await qm::rt::sleep_for(std::chrono::seconds(5));
    if (incoming.path == "/drop") {
      ServerResponse dropped;
      dropped.raw = "";  // the connection closes without an answer
      co_return dropped;
    }
    if (incoming.path == "/loop") {
      ServerResponse response = ServerResponse::text(302, "");
      response.headers.emplace_back("Location", "/loop");
      co_return response;
    }
    co_return ServerResponse::text(200, "ok");
  });
  qm::http::Settings settings;
  settings.total_timeout = std::chrono::milliseconds(200);
  settings.max_redirects = 3;
  Client impatient(settings);
  request.url = url("/slow");
  auto slow = send(impatient, request);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, "error sending request for url (" + url("/slow") + "): operation timed out");
  // A time-out after the request went out is marked request_sent, so a caller knows the server may
  // have acted on it.
  EXPECT_TRUE(slow.error().request_sent);
  EXPECT_TRUE(slow.error().passing);
  request.url = url("/drop");
  // This goes through the fixture's client, which has no short total timeout, so the closed
  // connection is what ends the request.
  auto dropped = send(request);
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(dropped.error().request_sent);
  EXPECT_TRUE(dropped.error().passing) << dropped.error().text;

  // The redirect bound, with time enough that a busy machine cannot turn it into a time-out.
  qm::http::Settings bounded;
  bounded.max_redirects = 3;
  Client redirecting(bounded);
  request.url = url("/loop");
  auto loop = send(redirecting, request);
  ASSERT_FALSE(loop);
  // With max_redirects at 3, the self-redirect at /loop fails with its own message instead of
  // running on until a timeout.
  EXPECT_EQ(loop.error().text, "error sending request for url (" + url("/loop") + "): too many redirects");

  // A header that would smuggle another header line is refused before anything is sent.
  request.url = url("/ok");
  request.headers = {{"X-Bad", "a\r\nX-Injected: 1"}};
  auto injected = send(impatient, request);
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().text, "error sending request for url (" + url("/ok") + "): invalid header");
  EXPECT_FALSE(injected.error().request_sent);
  // The refusal comes before any connection, so request_sent is false, and it is not passing
  // because the same request would be refused again.
  EXPECT_FALSE(injected.error().passing);
}

TEST_F(ClientTest, BodyCutShortKeepsTheStatusForTheCaller) {
  serve([](ServerRequest) -> asio::awaitable<ServerResponse> {
    ServerResponse response;
    // raw replaces the whole response on the wire: the head promises 100 bytes but only five
    // follow.
    response.raw = "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: 100\r\n\r\nshort";
    co_return response;
  });
  Request request;
  request.url = url("/cut");
  auto result = send(request);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("error decoding response body: ")) << result.error().text;
  // The error keeps the response head in answer, so a caller still sees the 404 and its headers
  // even though the body failed.
  ASSERT_TRUE(result.error().answer);
  EXPECT_EQ(result.error().answer->status, 404);
  EXPECT_EQ(result.error().answer->header("content-type"), "text/html");
  EXPECT_TRUE(result.error().passing);
}

// A server that reads a request and closes its kept-alive connection without a word: a GET goes out again
// on a fresh connection, as libcurl does on its own; a POST, which the server may have acted on, does not.
TEST_F(ClientTest, ARequestDroppedOnAKeptConnectionIsSentAgainOnlyWhenRepeatingItDoesNoHarm) {
  std::mutex mutex;
  std::vector<std::string> seen;
  serve([&](ServerRequest request) -> asio::awaitable<ServerResponse> {
    // count is the request's position in the test's sequence. Even positions get an empty raw, so
    // the server reads them and then closes the connection without an answer.
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex);
      seen.push_back(request.method + " " + request.body);
      count = seen.size();
    }
    ServerResponse response;
    if (count % 2 == 0) {
      response.raw = "";  // every second request of the test is dropped after it was read
    } else {
      response = ServerResponse::text(200, "ok");
    }
    co_return response;
  });
  auto request = [&](const char* method, const char* body) {
    Request r;
    r.method = method;
    r.url = url("/task");
    // An empty body argument leaves body unset, so the GET carries no body at all.
    if (*body) r.body = body;
    return r;
  };
  ASSERT_TRUE(send(request("POST", "first")));
  // The second request, a POST, is dropped and not sent again, since the server may have acted on
  // it.
  auto dropped = send(request("POST", "billed"));
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().text,
            "error sending request for url (" + url("/task") + "): connection closed before message completed");
  EXPECT_TRUE(dropped.error().request_sent);
  EXPECT_TRUE(dropped.error().passing);

  ASSERT_TRUE(send(request("POST", "third")));
  auto read = send(request("GET", ""));  // dropped, then sent again on a new connection and answered
  ASSERT_TRUE(read) << read.error().text;
  std::lock_guard lock(mutex);
  // The two GET entries show the drop and the resend: the fourth request was dropped as an even
  // position, and the fifth was answered as an odd one.
  EXPECT_EQ(seen, (std::vector<std::string>{"POST first", "POST billed", "POST third", "GET ", "GET "}));
  // Connections are still reused: one for the first two POSTs, one opened for the second POST's second try
  // and closed unused, one for the third POST and the GET, one for the GET sent again.
  EXPECT_EQ(server_->connections_accepted(), 4u);
}

// Redirects that must stay home: one within the origin is followed with its body; one to another port,
// host name or scheme ends the request with its status, and nothing goes there. Without the rule the same
// redirect is followed, body and all.
TEST_F(ClientTest, RedirectsCanBeKeptWithinTheOrigin) {
  std::mutex mutex;
  std::vector<std::string> elsewhere;
  // other is a second server on another port. It records every request it receives, so the test
  // can show that nothing reached it while the rule was on.
  auto other =
      qm::http::Server::start(runtime.executor(), [&](ServerRequest request) -> asio::awaitable<ServerResponse> {
        std::lock_guard lock(mutex);
        elsewhere.push_back(request.method + " " + request.path + " " + request.body);
        co_return ServerResponse::text(200, "elsewhere");
      });
  ASSERT_TRUE(other) << other.error();
  const std::string away = (*other)->base_url() + "/took";
  std::string port;
  // The handler reads port by reference only when requests arrive, which happens after port is set
  // below.
  serve([&](ServerRequest request) -> asio::awaitable<ServerResponse> {
    const std::pair<const char*, std::pair<std::uint16_t, std::string>> moves[] = {
        {"/same", {307, "/landed"}},
        {"/away", {307, away}},
        {"/host", {308, "http://localhost:" + port + "/landed"}},
        {"/scheme", {302, "https://127.0.0.1:" + port + "/landed"}},
    };
    for (const auto& [path, move] : moves) {
      if (request.path != path) continue;
      ServerResponse response = ServerResponse::text(move.first, "");
      response.headers.emplace_back("Location", move.second);
      co_return response;
    }
    // Any other path, /landed included, echoes the method and body, which shows that a followed
    // 307 kept both.
    co_return ServerResponse::text(200, request.method + " " + request.body);
  });
  // The port is the text after the last colon of the base URL.
  port = url("").substr(url("").rfind(':') + 1);
  const std::string origin = "http://127.0.0.1:" + port;
  Request request;
  request.method = "POST";
  request.body = "the secret body";
  request.same_origin_redirects_only = true;
  request.url = url("/same");
  auto followed = send(request);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "POST the secret body");

  const std::pair<const char*, std::string> refused[] = {
      {"/away", "redirect (307) to " + away + " refused: it leaves " + origin},
      {"/host", "redirect (308) to http://localhost:" + port + "/landed refused: it leaves " + origin},
      {"/scheme", "redirect (302) to https://127.0.0.1:" + port + "/landed refused: it leaves " + origin},
  };
  for (const auto& [path, cause] : refused) {
    request.url = url(path);
    auto result = send(request);
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error().text, "error sending request for url (" + url(path) + "): " + cause);
    // A refused redirect is not passing, since trying again would meet the same redirect.
    EXPECT_FALSE(result.error().passing) << path;
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(elsewhere.empty()) << elsewhere.front();
  }

  // The final check expects exactly one request at other: the one this send makes once the rule is
  // off.
  request.same_origin_redirects_only = false;
  request.url = url("/away");
  auto unbound = send(request);
  ASSERT_TRUE(unbound) << unbound.error().text;
  std::lock_guard lock(mutex);
  EXPECT_EQ(elsewhere, (std::vector<std::string>{"POST /took the secret body"}));
}

// A loopback address is reached directly, whatever proxy the environment names; other addresses still go
// through it.
TEST_F(ClientTest, ALoopbackAddressIsNeverReachedThroughAProxy) {
  // Nothing is answered here as a proxy would: what counts is who connects.
  auto proxy = qm::http::Server::start(runtime.executor(), [](ServerRequest) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, "from the proxy");
  });
  ASSERT_TRUE(proxy) << proxy.error();
  serve([](ServerRequest) -> asio::awaitable<ServerResponse> { co_return ServerResponse::text(200, "direct"); });
  // Every proxy variable in this list points at the proxy server above, and the no_proxy
  // exemptions are removed, so any bypass must come from the client itself.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::setenv(name, (*proxy)->base_url().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  const std::string port = url("").substr(url("").rfind(':') + 1);
  // Matching loopback names ignores case, so LocalHost must also bypass the proxy.
  for (const std::string host : {"127.0.0.1", "localhost", "LocalHost"}) {
    Request request;
    request.url = "http://" + host + ":" + port + "/x";
    auto result = send(request);
    ASSERT_TRUE(result) << host << ": " << result.error().text;
    EXPECT_EQ(result->body, "direct") << host;
  }
  // None of the three loopback hosts caused a connection to the proxy.
  EXPECT_EQ((*proxy)->connections_accepted(), 0u);
  Request elsewhere;
  // service.example is not a loopback name, so the request goes to the proxy server, which answers
  // it; one accepted connection shows that route was taken.
  elsewhere.url = "http://service.example/x";
  EXPECT_TRUE(send(elsewhere)) << "answered by what stands for the proxy";
  EXPECT_EQ((*proxy)->connections_accepted(), 1u);
}

TEST_F(ClientTest, ChunkedDeliveryReportsLengthAndChunks) {
  const std::string payload(300'000, 'z');
  serve([&](ServerRequest) -> asio::awaitable<ServerResponse> {
    co_return ServerResponse::text(200, payload, "application/octet-stream");
  });
  std::optional<std::uint64_t> length;
  std::string received;
  // on_start receives the announced length, or none without one, and on_chunk receives each piece
  // of the body as it arrives.
  Client::Chunked chunked;
  chunked.on_start = [&](std::optional<std::uint64_t> l) { length = l; };
  chunked.on_chunk = [&](std::string_view chunk) { received.append(chunk); };
  Request request;
  request.url = url("/file");
  auto result = qm::test::await(runtime.executor(), client.send(request, chunked));
  ASSERT_TRUE(result) << result.error().text;
  // The server's length for the 300,000-byte payload reached on_start.
  EXPECT_EQ(length, payload.size());
  EXPECT_EQ(received, payload);
  // Bytes handed to on_chunk are not also kept in the returned body, which stays empty.
  EXPECT_TRUE(result->body.empty());
}

// A transfer that receives nothing for its stall limit fails and says so, whether its head had arrived or
// not; one that keeps receiving does not, however long it takes in all.
TEST_F(ClientTest, StalledTransferFailsAndSaysSo) {
  // /silent sleeps before any head is sent. /partial streams 'first' and then stays open and
  // quiet. /steady writes 'x' every 50 ms thirty times, about 1.5 s in all, and then closes.
  serve([this](ServerRequest request) -> asio::awaitable<ServerResponse> {
    if (request.path == "/silent") {
      co_await qm::rt::sleep_for(std::chrono::minutes(1));
      co_return ServerResponse::text(200, "late");
    }
    ServerResponse response;
    const bool steady = request.path == "/steady";
    // The shared writer is captured by the spawned coroutine, which keeps it alive after the
    // stream callback returns.
    response.stream = [this, steady](std::shared_ptr<qm::http::StreamWriter> writer) {
      writer->write("first");
      if (!steady) return;  // the stream stays open, and silent
      asio::co_spawn(
          runtime.executor(),
          [writer]() -> asio::awaitable<void> {
            for (int i = 0; i < 30; ++i) {
              co_await qm::rt::sleep_for(std::chrono::milliseconds(50));
              writer->write("x");
            }
            writer->close();
          },
          asio::detached);
    };
    co_return response;
  });
  Request request;
  // 300 ms with no bytes counts as a stall for both failing paths.
  request.stall_timeout = std::chrono::milliseconds(300);
  for (const char* path : {"/partial", "/silent"}) {
    request.url = url(path);
    auto stalled = send(request);
    ASSERT_FALSE(stalled) << path;
    EXPECT_TRUE(stalled.error().stalled) << path;
    const std::string cause = "nothing received for 300 ms: the transfer stalled";
    // A stall after the head arrived is reported as a body decoding error; a stall before it is
    // reported as a send error that names the URL.
    EXPECT_EQ(stalled.error().text, path == std::string("/partial")
                                        ? "error decoding response body: " + cause
                                        : "error sending request for url (" + url(path) + "): " + cause);
  }
  request.url = url("/steady");
  // 1000 ms is longer than any 50 ms gap but shorter than the 1.5 s the whole transfer takes, so
  // success shows that the limit counts silence, not total time.
  request.stall_timeout = std::chrono::milliseconds(1000);
  auto steady = send(request);
  ASSERT_TRUE(steady) << steady.error().text;
  EXPECT_EQ(steady->body, "first" + std::string(30, 'x'));
}

// Response::text converts the body to UTF-8 according to the charset parameter of Content-Type.
TEST(ResponseText, DecodesByTheNamedCharset) {
  struct Case {
    const char* content_type;
    std::string body;
    std::string text;
  };
  // With no header the body is taken as UTF-8, and invalid or cut-short sequences are replaced as
  // the lossy case shows. The parameter name's case and quotes around the value do not matter, and
  // an unknown charset falls back to UTF-8 handling.
  const Case cases[] = {
      {nullptr, "caf\xc3\xa9", "caf\xc3\xa9"},
      {"text/html",
       "a\xff"
       "b\xe2\x82",
       "a\xef\xbf\xbd"
       "b\xef\xbf\xbd"},  // lossy UTF-8
      {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
      {"text/plain; Charset=\"windows-1252\"", "\x80", "\xe2\x82\xac"},
      {"text/plain;charset=shift_jis", "\x93\xfa\x96\x7b", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"text/plain; charset=no-such-charset", "caf\xc3\xa9", "caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    Response response;
    if (c.content_type) response.headers.emplace_back("Content-Type", c.content_type);
    response.body = c.body;
    auto text = response.text();
    // text returns an Expected, yet every case here, the unknown charset included, must give text
    // rather than an error.
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.text) << (c.content_type ? c.content_type : "(none)");
  }
}

}  // namespace
