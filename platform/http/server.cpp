/*
 * An HTTP/1.1 server on asio. An accept loop on its own strand hands each socket to a Connection,
 * whose coroutine repeats a cycle: read a head and parse it with parse_request_head, admit it,
 * read a Content-Length body, call the handler, then write a whole answer, raw bytes or a chunked
 * stream. Server::State keeps the shared bookkeeping under one mutex: the connection set, the
 * untrusted pool, the trusted count and the count of running coroutines that the destructor waits
 * on. Each phase re-arms a connection's deadline timer, and a watchdog shuts the connection once
 * that deadline passes. Stop closes the acceptor and posts shut to every connection on its own
 * strand.
 */
#include "platform/http/server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <set>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include "platform/base/kept_buffers.hpp"
#include "platform/base/text.hpp"
#include "platform/http/status.hpp"

namespace qm::http {

namespace {

using asio::ip::tcp;
// Completions arrive as a tuple led by the error_code instead of throwing, so each await tests the
// error itself.
constexpr auto tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);

// An ASCII comparison that ignores case; strings of different length are never equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The HTTP token characters: letters, digits and the listed punctuation. Method and header names
// must consist of these alone.
bool is_token_char(char c) {
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Strips only spaces and tabs, from both ends.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The status line's reason phrase; one the server does not know reads "Status".
std::string_view line_reason(std::uint16_t status) {
  const std::string_view reason = reason_phrase(status);
  return reason.empty() ? "Status" : reason;
}

// The version is always HTTP/1.1, whatever version the request used.
std::string status_line(std::uint16_t status) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(line_reason(status)) + "\r\n";
}

// The server writes these headers itself, so the handler's own copies are dropped rather than
// allowed to contradict the framing.
bool is_framing_header(std::string_view name) {
  return iequals(name, "Content-Length") || iequals(name, "Transfer-Encoding") || iequals(name, "Connection");
}

// The header lines of an answer: its own (less the framing ones), then each common one it does not name.
void append_headers(std::string& out, const Headers& own, const Headers& common) {
  // The answer's own headers come first, in their order, except the framing ones.
  for (const auto& [name, value] : own) {
    if (is_framing_header(name)) continue;
    out.append(name).append(": ").append(value).append("\r\n");
  }
  for (const auto& header : common) {
    // A common header is added only when no own header has its name in any case. For example, a
    // common "Cache-Control" is skipped when the handler set "cache-control".
    const bool named =
        std::any_of(own.begin(), own.end(), [&](const auto& mine) { return iequals(mine.first, header.first); });
    if (!named) out += header.first + ": " + header.second + "\r\n";
  }
}

// The head of a whole answer with a body (not streaming, not raw), up to its blank line.
std::string serialize_head(const ServerResponse& response, bool keep_alive, const Headers& common) {
  std::string out = status_line(response.status);
  append_headers(out, response.headers, common);
  // This is always the full body size, even for HEAD, where write_answer then sends no body bytes.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // A kept connection gets no Connection header, because HTTP/1.1 is persistent by default.
  if (!keep_alive) out += "Connection: close\r\n";
  out += "\r\n";
  return out;
}

constexpr std::uint16_t kBadRequest = 400;

// The request line "METHOD /target HTTP/1.x" into `parsed`; the error is the status to refuse it with.
std::optional<std::uint16_t> read_request_line(std::string_view line, RequestHead& parsed) {
  // The line needs exactly two spaces. In "GET /a HTTP/1.1", sp1 is 3 and sp2 is 6. A third space,
  // or fewer than two, is answered with 400.
  auto sp1 = line.find(' ');
  auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) return kBadRequest;
  std::string_view method = line.substr(0, sp1);
  // With sp1 = 3 and sp2 = 6, this takes substr(4, 2), which is "/a".
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (method.empty() || !std::all_of(method.begin(), method.end(), is_token_char)) return kBadRequest;
  // Only targets that begin with '/' are accepted, so absolute URLs and "*" get 400.
  if (target.empty() || target.front() != '/') return kBadRequest;
  // Space, control bytes and DEL anywhere in the target are refused.
  if (std::any_of(target.begin(), target.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
    return kBadRequest;
  // HTTP/1.0 turns keep_alive off here. A later Connection: keep-alive field can turn it back on,
  // because the fields are read after this line. Any version other than 1.0 or 1.1 gets 505.
  if (version == "HTTP/1.0")
    parsed.keep_alive = false;
  else if (version != "HTTP/1.1")
    return std::uint16_t{505};

  auto& req = parsed.request;
  req.method = std::string(method);
  req.target = std::string(target);
  // The path is the target up to '?' and is not decoded. Only the query pairs are passed through
  // percent_decode.
  auto q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  // The query splits on '&'. For "a=1&&b" this yields ("a","1") and then ("b",""): the empty part
  // is skipped, and a name without '=' gets an empty value.
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    auto eq = part.find('=');
    std::string_view name = part.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    req.query.emplace_back(text::percent_decode(name, true), text::percent_decode(value, true));
  }
  return std::nullopt;
}

// What a header field that frames the request or the connection says, into `parsed` (and
// `content_length`); the error is the status to refuse the request with.
std::optional<std::uint16_t> read_framing_field(std::string_view name, std::string_view value, RequestHead& parsed,
                                                std::optional<std::size_t>& content_length) {
  if (iequals(name, "Content-Length")) {
    // Content-Length must be a whole number. Repeats are accepted only when they agree, so "5"
    // then "6" gives 400.
    const auto n = text::whole_number<std::size_t>(value);
    if (!n || (content_length && *content_length != *n)) return kBadRequest;
    content_length = n;
  } else if (iequals(name, "Transfer-Encoding")) {
    // Only identity is accepted, so a chunked request body gets 501.
    if (!iequals(value, "identity")) return std::uint16_t{501};
  } else if (iequals(name, "Connection")) {
    // The value is matched by substring after lower-casing. "close" is tested first, so
    // "keep-alive, close" ends the connection.
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.find("close") != std::string::npos)
      parsed.keep_alive = false;
    else if (lower.find("keep-alive") != std::string::npos)
      parsed.keep_alive = true;
  } else if (iequals(name, "Expect")) {
    // Any expectation other than 100-continue gets 417.
    if (!iequals(value, "100-continue")) return std::uint16_t{417};
    parsed.expect_continue = true;
  }
  return std::nullopt;
}

}  // namespace

// Takes the head without its blank line. Each field is checked and kept in arrival order, and the
// framing fields are read as they come. The error value is the status to refuse the request with.
Expected<RequestHead, std::uint16_t> parse_request_head(std::string_view head, std::size_t max_headers) {
  RequestHead parsed;
  auto line_end = head.find("\r\n");
  if (auto refusal = read_request_line(head.substr(0, line_end), parsed)) return unexpected(*refusal);
  // When there is no CRLF, the whole head was the request line and no fields follow.
  head = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);

  std::optional<std::size_t> content_length;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    std::string_view field = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    auto colon = field.find(':');
    // A line with no colon, or with an empty name before it, gets 400. A space before the colon
    // fails the token check below.
    if (colon == 0 || colon == std::string_view::npos) return unexpected(kBadRequest);
    std::string_view name = field.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), is_token_char)) return unexpected(kBadRequest);
    std::string_view value = trim_ows(field.substr(colon + 1));
    // Control bytes other than tab, and DEL, are refused in a value.
    if (std::any_of(value.begin(), value.end(),
                    [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f; }))
      return unexpected(kBadRequest);
    // The count is checked before each field is added. With max_headers = 2, the third field gets
    // 431.
    if (parsed.request.headers.size() >= max_headers) return unexpected(std::uint16_t{431});
    parsed.request.headers.emplace_back(std::string(name), std::string(value));
    if (auto refusal = read_framing_field(name, value, parsed, content_length)) return unexpected(*refusal);
  }
  // A request without Content-Length has an empty body.
  parsed.content_length = content_length.value_or(0);
  return parsed;
}

class Connection;

struct Server::State : std::enable_shared_from_this<Server::State> {
  // busy_answer is serialised once: a 503 with Connection: close and the common headers, ready for
  // the one write that refuses a connection when the server is full.
  State(const asio::any_io_executor& ex, Handler h, ServerOptions o)
      : executor(ex), acceptor(asio::make_strand(ex)), handler(std::move(h)), options(std::move(o)) {
    ServerResponse busy;
    busy.status = 503;
    busy_answer = serialize_head(busy, false, options.headers);
  }

  asio::any_io_executor executor;
  tcp::acceptor acceptor;
  Handler handler;
  ServerOptions options;
  std::uint16_t port = 0;
  // Atomic so that connections_accepted can read it without taking the mutex.
  std::atomic<std::size_t> accepted{0};

  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;
  std::set<std::shared_ptr<Connection>> connections;
  std::list<std::shared_ptr<Connection>> untrusted;  // the untrusted pool, oldest first
  // The number of connections that have passed admit and not yet been removed.
  std::size_t trusted = 0;
  int active = 0;  // accept loop and connection coroutines still running
  std::string busy_answer;

  // The pool is used only when a trusts check is set and the pool size is positive.
  bool pooled() const { return options.trusts && options.max_untrusted_connections > 0; }
  enum class Admission { Trusted, Full, PushedOut };
  // Moves a connection out of the untrusted pool. On the connection's strand.
  Admission admit(Connection& connection);
  // Forgets a connection that has ended. On the connection's strand.
  void remove(const std::shared_ptr<Connection>& connection);

  // The last coroutine to finish wakes the destructor's wait.
  void finished() {
    std::lock_guard lock(mutex);
    if (--active == 0) idle.notify_all();
  }
  asio::awaitable<void> accept_loop();
};

// A queue between the handler's producer and the connection's stream loop. Writes may come from
// any thread, so the queue is guarded by a mutex, and notify_ is called outside the lock.
class StreamWriterImpl final : public StreamWriter {
 public:
  explicit StreamWriterImpl(std::function<void()> notify) : notify_(std::move(notify)) {}
  bool write(std::string chunk) override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      if (chunk.empty()) return true;  // an empty chunk would end the stream
      queue_.push_back(std::move(chunk));
    }
    notify_();
    return true;
  }
  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
    }
    notify_();
  }
  bool is_open() const override {
    std::lock_guard lock(mutex_);
    return !closed_;
  }
  // Takes what is queued; false when nothing is queued and the stream is closed.
  bool take(std::deque<std::string>& out, bool& closed) {
    std::lock_guard lock(mutex_);
    out.swap(queue_);
    closed = closed_;
    return !out.empty() || !closed_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> queue_;
  bool closed_ = false;
  std::function<void()> notify_;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Server::State> state)
      : socket_(std::move(socket)),
        state_(std::move(state)),
        deadline_(socket_.get_executor()),
        stop_signal_(socket_.get_executor()),
        wakeup_(socket_.get_executor()) {
    // At maximum expiry these timers wait until they are cancelled or re-armed. stop_signal_ ends
    // only through the cancel in shut.
    stop_signal_.expires_at(asio::steady_timer::time_point::max());
    deadline_.expires_at(asio::steady_timer::time_point::max());
  }

  // Runs on the connection's strand.
  void shut() {
    stopping_ = true;
    asio::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    stop_signal_.cancel();
    deadline_.cancel();
    wakeup_.cancel();
    if (writer_) writer_->close();
  }

  void start() {
    auto self = shared_from_this();
    asio::co_spawn(socket_.get_executor(), watchdog(), asio::detached);
    // This runs however run() ends, exception or not. It shuts the connection, takes it out of the
    // state's sets and balances the ++active done in accept_loop.
    asio::co_spawn(socket_.get_executor(), run(), [self](const std::exception_ptr&) {
      self->shut();
      auto state = self->state_;
      state->remove(self);
      state->finished();
    });
  }

  asio::any_io_executor executor() { return socket_.get_executor(); }

 private:
  asio::awaitable<void> watchdog() {
    auto self = shared_from_this();
    while (!stopping_) {
      // Re-arming the deadline cancels this wait early. The connection is therefore shut only when
      // the expiry has really passed, not on every wake.
      co_await deadline_.async_wait(tuple_awaitable);
      if (stopping_) break;
      if (deadline_.expiry() <= asio::steady_timer::clock_type::now()) shut();
    }
  }

  void arm_deadline(std::chrono::milliseconds after) { deadline_.expires_after(after); }
  void disarm_deadline() { deadline_.expires_at(asio::steady_timer::time_point::max()); }

  asio::awaitable<bool> write_all(std::string_view data) {
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(data), tuple_awaitable);
    co_return !ec;
  }

  // A whole answer: its head, then its body as it is (a large body is not copied behind the head).
  asio::awaitable<bool> write_answer(const ServerResponse& response, bool keep_alive, bool is_head) {
    const std::string head = serialize_head(response, keep_alive, state_->options.headers);
    const std::array<asio::const_buffer, 2> parts{
        asio::buffer(head), asio::buffer(response.body.data(), is_head ? 0 : response.body.size())};
    auto [ec, n] = co_await asio::async_write(socket_, parts, tuple_awaitable);
    co_return !ec;
  }

  asio::awaitable<void> refuse(std::uint16_t status) {
    // A refusal always closes the connection; its body is the reason phrase and a newline.
    auto answer = ServerResponse::text(status, std::string(line_reason(status)) + "\n");
    co_await write_answer(answer, false, false);
  }

  asio::awaitable<ServerResponse> call_handler(ServerRequest request) {
    try {
      // A handler that throws is answered with 500 rather than ending the connection.
      co_return co_await state_->handler(std::move(request));
    } catch (...) {
      co_return ServerResponse::text(500, "Internal Server Error\n");
    }
  }

  // Completes only when shut cancels stop_signal_.
  asio::awaitable<void> wait_stop() { co_await stop_signal_.async_wait(tuple_awaitable); }

  // Serves requests one after another until the connection ends.
  asio::awaitable<void> run() {
    auto self = shared_from_this();
    // Bytes read past the current request, such as a pipelined next request, stay in buffer for
    // the next read_head.
    std::string buffer;
    for (;;) {
      std::optional<RequestHead> head = co_await read_head(buffer);
      if (!head || !co_await admit(*head)) co_return;
      if (!co_await read_body(*head, buffer)) co_return;
      if (!co_await answer(*head)) co_return;
    }
  }

  // Waits for the next request's head in `buffer` and reads it; none when the connection is to end (any
  // refusal already written). The head's bytes are still in `buffer`.
  asio::awaitable<std::optional<RequestHead>> read_head(std::string& buffer) {
    const auto& options = state_->options;
    // Until it is trusted, a connection gets one short bound covering both the silence and the
    // head itself.
    if (!trusted_ && options.trusts && options.untrusted_head_timeout.count() > 0) {
      // Not trusted yet: the whole wait for the head is short, silence included.
      arm_deadline(options.untrusted_head_timeout);
    } else {
      arm_deadline(options.idle_timeout);
      // This first read happens only when no pipelined bytes are waiting, and it runs under
      // idle_timeout. Once a byte arrives, head_timeout starts.
      if (buffer.empty() && options.head_timeout.count() > 0) {
        // Idle between requests until the first byte; from then on the head has head_timeout.
        char first[4096];
        auto [ec, n] = co_await socket_.async_read_some(asio::buffer(first), tuple_awaitable);
        if (ec) co_return std::nullopt;
        buffer.append(first, n);
      }
      if (options.head_timeout.count() > 0) arm_deadline(options.head_timeout);
    }
    // The dynamic buffer is capped at max_header_bytes. Filling it before "\r\n\r\n" appears gives
    // not_found, which is answered with 431.
    auto [ec, head_size] = co_await asio::async_read_until(
        socket_, asio::dynamic_buffer(buffer, options.max_header_bytes), "\r\n\r\n", tuple_awaitable);
    if (ec) {
      if (ec == asio::error::not_found) co_await refuse(431);
      co_return std::nullopt;
    }
    // head_size includes the blank line's four bytes. "GET / HTTP/1.1\r\n\r\n" has head_size 18,
    // so the parser gets the 14-byte request line.
    auto parsed = parse_request_head(std::string_view(buffer).substr(0, head_size - 4), options.max_headers);
    if (!parsed) {
      co_await refuse(parsed.error());
      co_return std::nullopt;
    }
    // An oversized body is refused before any of it is read.
    if (parsed->content_length > options.max_body_bytes) {
      co_await refuse(413);
      co_return std::nullopt;
    }
    buffer.erase(0, head_size);
    co_return std::move(*parsed);
  }

  // The head's own checks, then the token: a connection that shows it leaves the untrusted pool. False
  // when the connection is to end (any refusal already written).
  asio::awaitable<bool> admit(const RequestHead& head) {
    const auto& options = state_->options;
    // check_head's refusal, or a 500 if check_head throws, is written with close. The idle
    // deadline bounds a peer that stops reading it.
    if (options.check_head) {
      std::optional<ServerResponse> refusal;
      try {
        refusal = options.check_head(head.request);
      } catch (...) {
        refusal = ServerResponse::text(500, "Internal Server Error\n");
      }
      if (refusal) {
        arm_deadline(options.idle_timeout);
        co_await write_answer(*refusal, false, head.request.method == "HEAD");
        co_return false;
      }
    }
    if (trusted_ || !options.trusts) co_return true;
    bool shown = false;
    try {
      // A trusts check that throws counts as not shown.
      shown = options.trusts(head.request);
    } catch (...) {
    }
    // A request without the token is still served; its connection simply stays in the pool.
    if (!shown) co_return true;
    const auto admission = state_->admit(*this);
    // The connection was already pushed out of the pool and its shut has been posted, so it ends
    // without writing anything.
    if (admission == Server::State::Admission::PushedOut) co_return false;
    // Too many connections are already trusted: answer 503 and close. remove later clears the pool
    // entry.
    if (admission == Server::State::Admission::Full) {
      arm_deadline(options.idle_timeout);
      co_await refuse(503);
      co_return false;
    }
    co_return true;
  }

  // The request's body, from what `buffer` already holds and then the socket; what follows it stays.
  asio::awaitable<bool> read_body(RequestHead& head, std::string& buffer) {
    arm_deadline(state_->options.idle_timeout);
    // 100 Continue is sent only when the whole body is not already buffered.
    if (head.expect_continue && buffer.size() < head.content_length) {
      if (!co_await write_all("HTTP/1.1 100 Continue\r\n\r\n")) co_return false;
    }
    if (buffer.size() < head.content_length) {
      // Reads exactly the missing bytes. The total is bounded because content_length was checked
      // against max_body_bytes.
      auto [ec, n] =
          co_await asio::async_read(socket_, asio::dynamic_buffer(buffer),
                                    asio::transfer_exactly(head.content_length - buffer.size()), tuple_awaitable);
      if (ec) co_return false;
    }
    // The handler's time is not bounded by the deadline; a stop reaches it through wait_stop
    // instead.
    disarm_deadline();
    head.request.body = buffer.substr(0, head.content_length);
    buffer.erase(0, head.content_length);
    co_return true;
  }

  // Calls the handler and writes its answer; false when the connection is to end.
  asio::awaitable<bool> answer(RequestHead& head) {
    using namespace asio::experimental::awaitable_operators;
    const auto& options = state_->options;
    asio::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    // peer reads "address:port". If the remote endpoint cannot be read, peer is left as it was.
    if (!ec) head.request.peer = remote.address().to_string() + ":" + std::to_string(remote.port());
    const bool is_head = head.request.method == "HEAD";

    // The handler races the stop signal, and the loser is cancelled. If stop wins, index 1 is set
    // and the connection ends.
    auto outcome = co_await (call_handler(std::move(head.request)) || wait_stop());
    if (outcome.index() != 0) co_return false;
    ServerResponse response = std::move(std::get<0>(outcome));

    // Raw bytes go out unchanged, and the connection always ends afterwards.
    if (response.raw) {
      if (!response.raw->empty()) co_await write_all(*response.raw);
      co_return false;
    }
    // A streamed answer is chunked and closes the connection, so its socket is never reused.
    if (response.stream) {
      std::string out = status_line(response.status);
      append_headers(out, response.headers, options.headers);
      out += "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      if (co_await write_all(out)) co_await stream(std::move(response.stream));
      co_return false;
    }
    arm_deadline(options.idle_timeout);  // a peer that stops reading does not hold the connection for ever
    const bool written = co_await write_answer(response, head.keep_alive, is_head);
    give_back_text_buffer(std::move(response.body));  // a large answer's memory serves the next one
    if (!written) co_return false;
    // The connection is kept only when the request allows it and no shut has begun.
    co_return head.keep_alive && !stopping_;
  }

  asio::awaitable<void> watch_peer() {
    // Anything the peer sends after a streaming request is ignored; its end closes the stream.
    auto self = shared_from_this();
    char scratch[512];
    for (;;) {
      // Reads until an error, which comes when the peer closes or shut closes the socket; then the
      // producer is told to stop.
      auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), tuple_awaitable);
      if (ec) break;
    }
    if (writer_) writer_->close();
  }

  asio::awaitable<void> stream(std::function<void(std::shared_ptr<StreamWriter>)> start) {
    auto self = shared_from_this();
    auto executor = socket_.get_executor();
    std::weak_ptr<Connection> weak = self;
    // The notify posts to the connection's strand and reaches it only through a weak pointer, so a
    // writer that outlives the connection does nothing.
    writer_ = std::make_shared<StreamWriterImpl>([weak, executor] {
      asio::post(executor, [weak] {
        if (auto conn = weak.lock()) conn->wakeup_.cancel();
      });
    });
    asio::co_spawn(executor, watch_peer(), asio::detached);
    try {
      start(writer_);
    } catch (...) {
      writer_->close();
    }
    std::deque<std::string> chunks;
    for (;;) {
      bool closed = false;
      // The expiry is reset before take. A notify's cancel is posted to this same strand, so it
      // cannot run until this coroutine suspends in async_wait, and no wake is lost.
      wakeup_.expires_at(asio::steady_timer::time_point::max());
      // False means nothing is queued and the stream is closed.
      if (!writer_->take(chunks, closed)) break;
      if (chunks.empty()) {
        if (closed) break;
        co_await wakeup_.async_wait(tuple_awaitable);
        continue;
      }
      std::string out;
      for (auto& chunk : chunks) {
        char size[20];
        // Each chunk is framed as hex size, CRLF, data, CRLF. For a 26-byte chunk the size line is
        // "1a". Twenty characters hold any 64-bit size in hex.
        auto [end, ec] = std::to_chars(size, size + sizeof size, chunk.size(), 16);
        out.append(size, end).append("\r\n").append(chunk).append("\r\n");
      }
      chunks.clear();
      // After a failed write the writer is closed, so the producer's writes return false.
      if (!co_await write_all(out)) {
        writer_->close();
        co_return;
      }
      if (closed) break;
    }
    writer_->close();
    // The terminating zero chunk is sent only when the socket has not been shut.
    if (!stopping_) co_await write_all("0\r\n\r\n");
  }

  friend struct Server::State;

  tcp::socket socket_;
  std::shared_ptr<Server::State> state_;
  // Guarded by the state's mutex.
  std::list<std::shared_ptr<Connection>>::iterator pool_entry_;
  bool pooled_ = false;  // in the untrusted pool
  bool trusted_ = false;
  asio::steady_timer deadline_;
  // stop_signal_ is never armed to fire; shut's cancel is its only completion.
  asio::steady_timer stop_signal_;
  asio::steady_timer wakeup_;
  std::shared_ptr<StreamWriterImpl> writer_;
  bool stopping_ = false;
};

asio::awaitable<void> Server::State::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    // Each accepted socket gets a fresh strand, which its timers and coroutines then share.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(executor), tuple_awaitable);
    if (ec) {
      // A closed acceptor or an aborted accept ends the loop. Other errors wait 50 ms and try
      // again.
      if (!acceptor.is_open() || ec == asio::error::operation_aborted) co_return;
      // Out of descriptors or the like: wait a moment rather than spin.
      asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    asio::error_code ignored;
    // Counts every accepted socket, including the ones refused or dropped below.
    ++accepted;
    bool full = false;
    {
      std::lock_guard lock(mutex);
      // After stop, the socket is dropped without an answer.
      if (stopped) continue;
      // This cap applies only without the pool. With the pool, eviction bounds the untrusted
      // connections and admit bounds the trusted ones.
      full = !pooled() && options.max_connections > 0 && connections.size() >= options.max_connections;
    }
    if (full) {
      // Cheap to refuse: one write that never waits, then the descriptor is gone.
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(busy_answer), ignored);
      socket.close(ignored);
      continue;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket), self);
    std::shared_ptr<Connection> pushed_out;
    {
      std::lock_guard lock(mutex);
      // stopped is checked again because stop may have taken its snapshot between the two locks; a
      // connection added now would never be shut.
      if (stopped) continue;
      connections.insert(connection);
      ++active;
      if (pooled()) {
        // When the pool is full, its oldest entry is evicted and marked unpooled, so its admit
        // returns PushedOut and remove skips the pool. With a maximum of 2 and the pool [A,B], C's
        // arrival leaves [B,C].
        if (untrusted.size() >= options.max_untrusted_connections) {
          pushed_out = std::move(untrusted.front());
          untrusted.pop_front();
          pushed_out->pooled_ = false;
        }
        connection->pool_entry_ = untrusted.insert(untrusted.end(), connection);
        connection->pooled_ = true;
      }
    }
    // The eviction's shut is posted to the evicted connection's own strand, outside the lock.
    if (pushed_out) asio::post(pushed_out->executor(), [pushed_out] { pushed_out->shut(); });
    connection->start();
  }
}

// Without the pool, every connection that shows the token becomes trusted. With the pool, the
// result is PushedOut when the connection was evicted, and Full when trusted has reached a
// positive max_connections.
Server::State::Admission Server::State::admit(Connection& connection) {
  std::lock_guard lock(mutex);
  if (pooled()) {
    if (!connection.pooled_) return Admission::PushedOut;
    if (options.max_connections > 0 && trusted >= options.max_connections) return Admission::Full;
    untrusted.erase(connection.pool_entry_);
    connection.pooled_ = false;
  }
  connection.trusted_ = true;
  ++trusted;
  return Admission::Trusted;
}

// Undoes whatever accept_loop and admit recorded for this connection: set entry, pool entry and
// trusted count.
void Server::State::remove(const std::shared_ptr<Connection>& connection) {
  std::lock_guard lock(mutex);
  connections.erase(connection);
  if (connection->pooled_) {
    untrusted.erase(connection->pool_entry_);
    connection->pooled_ = false;
  }
  if (connection->trusted_) --trusted;
}

ServerResponse ServerResponse::text(std::uint16_t status, std::string body, std::string content_type) {
  ServerResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", std::move(content_type));
  response.body = std::move(body);
  return response;
}

// Finds the first header whose name matches in any case; query_value below matches names exactly.
std::optional<std::string> ServerRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

std::optional<std::string> ServerRequest::query_value(std::string_view name) const {
  for (const auto& [key, value] : query)
    if (key == name) return value;
  return std::nullopt;
}

// Port 0 lets the system choose a port, which is then read back from the socket. Every failure
// returns a message naming the address.
Expected<std::unique_ptr<Server>, std::string> Server::start(const asio::any_io_executor& executor, Handler handler,
                                                             ServerOptions options) {
  auto state = std::make_shared<State>(executor, std::move(handler), std::move(options));
  asio::error_code ec;
  auto address = asio::ip::make_address(state->options.address, ec);
  if (ec) return unexpected("invalid address " + state->options.address + ": " + ec.message());
  tcp::endpoint endpoint(address, state->options.port);
  state->acceptor.open(endpoint.protocol(), ec);
  if (!ec) state->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) state->acceptor.bind(endpoint, ec);
  if (!ec) state->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  // Linux's TCP_DEFER_ACCEPT, in whole seconds: an accept completes only once data has arrived.
  if (!ec && state->options.defer_accept.count() > 0) {
    const int seconds = static_cast<int>(state->options.defer_accept.count());
    if (::setsockopt(state->acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) {
      ec.assign(errno, asio::error::get_system_category());
    }
  }
  if (ec)
    return unexpected("cannot listen on " + state->options.address + ":" + std::to_string(state->options.port) + ": " +
                      ec.message());
  state->port = state->acceptor.local_endpoint().port();
  // Set before the spawn so the accept loop counts as running; its completion handler calls
  // finished.
  state->active = 1;
  asio::co_spawn(state->acceptor.get_executor(), state->accept_loop(),
                 [state](const std::exception_ptr&) { state->finished(); });
  return std::unique_ptr<Server>(new Server(state));
}

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Stops, then waits at most 5 s for every coroutine to finish; after that the destructor returns
// regardless.
Server::~Server() {
  stop();
  std::unique_lock lock(state_->mutex);
  state_->idle.wait_for(lock, std::chrono::seconds(5), [&] { return state_->active == 0; });
}

// Runs once. It copies the set under the lock and posts each shut outside it; closing the acceptor
// on its strand aborts the pending accept.
void Server::stop() {
  std::set<std::shared_ptr<Connection>> connections;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopped) return;
    state_->stopped = true;
    connections = state_->connections;
  }
  auto state = state_;
  asio::post(state->acceptor.get_executor(), [state] {
    asio::error_code ignored;
    state->acceptor.close(ignored);
  });
  for (const auto& connection : connections) asio::post(connection->executor(), [connection] { connection->shut(); });
}

std::uint16_t Server::port() const { return state_->port; }
// Uses the configured address text, not a resolved one.
std::string Server::host_port() const { return state_->options.address + ":" + std::to_string(state_->port); }
std::string Server::base_url() const { return "http://" + host_port(); }
std::size_t Server::connections_accepted() const { return state_->accepted.load(); }
// Counts untrusted connections as well as trusted ones.
std::size_t Server::connections_open() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections.size();
}

}  // namespace qm::http
