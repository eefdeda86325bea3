#pragma once

// A small HTTP/1.1 server on the loopback interface: one coroutine handler per request, keep-alive,
// size limits, and a streaming mode for server-sent events.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"

namespace qm::http {

struct ServerRequest {
  std::string method;
  std::string target;                                      // as sent: path and query
  std::string path;                                        // the part before "?", not decoded
  std::vector<std::pair<std::string, std::string>> query;  // decoded ("+" is a blank), in order
  Headers headers;                                         // as received
  std::string body;                                        // exact bytes
  std::string peer;                                        // remote address and port

  std::optional<std::string> header(std::string_view name) const;       // first, name without case
  std::optional<std::string> query_value(std::string_view name) const;  // first
};

// Writes chunks of a streaming answer. Safe to use from any thread; `write` returns false once the
// connection is gone (the peer left, the server stopped or `close` was called).
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string chunk) = 0;
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

struct ServerResponse {
  std::uint16_t status = 200;
  Headers headers;  // Content-Length, Transfer-Encoding and Connection are set by the server
  std::string body;

  // Streaming mode: the status and headers go out at once (chunked), then whatever is written through
  // the writer until either side closes. Called once the headers are sent.
  std::function<void(std::shared_ptr<StreamWriter>)> stream;

  // Raw mode: these exact bytes are written in place of an answer and the connection is closed
  // (an empty text closes it without a word). For tests of broken peers.
  std::optional<std::string> raw;

  static ServerResponse text(std::uint16_t status, std::string body,
                             std::string content_type = "text/plain; charset=utf-8");
};

using Handler = std::function<asio::awaitable<ServerResponse>(ServerRequest)>;

// Looks at a request's head (its body not read yet, `body` empty). A response refuses the request: it is
// sent at once, no byte of the body is read, and the connection closes. Any thread.
using HeadCheck = std::function<std::optional<ServerResponse>(const ServerRequest& head)>;

struct ServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;                                 // 0: any free port
  std::size_t max_header_bytes = std::size_t{64} * 1024;  // request line and headers together
  std::size_t max_headers = 100;
  std::size_t max_body_bytes = std::size_t{64} * 1024 * 1024;
  std::chrono::milliseconds idle_timeout{60'000};  // waiting for (the rest of) a request
  // From a request's first byte to the end of its head (0: only idle_timeout bounds it), so a client that
  // trickles its head cannot hold a connection.
  std::chrono::milliseconds head_timeout{0};
  // Open connections at most (0: no bound); one more is closed at once after a short 503 answer. With an
  // untrusted pool, this bounds the trusted connections alone.
  std::size_t max_connections = 0;
  HeadCheck check_head;

  // Whether a request head (one that check_head let through) shows that its sender is trusted; from then
  // on its connection is trusted for good. Unset: every connection is.
  std::function<bool(const ServerRequest& head)> trusts;
  // A pool of its own for the connections not trusted yet (0: none; they count against max_connections).
  // When it is full, a new connection pushes the oldest untrusted one out, so connections that hold still
  // cannot keep others away. A connection that earns trust while max_connections trusted ones are open
  // is answered 503 and closed.
  std::size_t max_untrusted_connections = 0;
  // For a connection not trusted yet: the time for each request head, from when the server starts waiting
  // for it (0: the same bounds as any other connection).
  std::chrono::milliseconds untrusted_head_timeout{0};

  // Linux: a connection is handed over only once its first bytes have arrived, or after about this long
  // (0: at once). Connections that hold still wait in the kernel meanwhile, and one that is accepted has
  // its head at hand, so a crowd of new connections cannot push it out of a pool before it has spoken.
  std::chrono::seconds defer_accept{0};

  // Added to every answer the server writes, its own refusals included, unless the answer names them.
  Headers headers;
};

// A request head as read from the wire, before its body.
struct RequestHead {
  ServerRequest request;  // body empty, peer unset
  std::size_t content_length = 0;
  bool keep_alive = true;
  bool expect_continue = false;
};
// Parses the request line and header fields, without the blank line that ends them. The error is the
// status to refuse the request with (400, 431, 501, 505, 417).
Expected<RequestHead, std::uint16_t> parse_request_head(std::string_view head, std::size_t max_headers);

class Server {
 public:
  // Binds and starts accepting on `executor` (run by threads of the caller's choice).
  static Expected<std::unique_ptr<Server>, std::string> start(const asio::any_io_executor& executor, Handler handler,
                                                              ServerOptions options = {});
  // Stops and waits (a few seconds at most) for handlers that are still running. Not from a handler.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  std::string host_port() const;  // "127.0.0.1:PORT"
  std::string base_url() const;   // "http://127.0.0.1:PORT"
  // Connections accepted since the start (also those closed at once for the bound).
  std::size_t connections_accepted() const;
  // Connections open now.
  std::size_t connections_open() const;

  // Closes the listening socket and every connection; running handlers are cancelled.
  void stop();

  struct State;

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace qm::http
