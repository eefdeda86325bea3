#pragma once

// The one HTTP client of the process (libcurl, one multi handle, pooled connections, HTTP/1.1 and 2).
// A loopback address is never reached through a proxy: a proxy named in the environment would see what goes
// to this machine's own services, the token among it. Connections are kept and reused for every method; a request whose
// method is not idempotent (POST) is never sent a second time by the client itself: when its reused connection closes
// before any answer, it ends with that error instead of going out again on a fresh one, as the server may have acted on
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"

namespace qm::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<std::string> body;
  bool https_redirects_only = false;  // a redirect to anything but an https:// address fails the request
  // A redirect that leaves the URL's origin (scheme, host and port) fails the request, before anything is
  // sent there; its error names the redirect's status and where it led.
  bool same_origin_redirects_only = false;
  // The request fails, with Error::stalled set, once no byte of the answer has arrived for this long
  // (0: no such bound; the client's total time-out still holds).
  std::chrono::milliseconds stall_timeout{0};
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;   // as received; names compared without case by header()
  std::string body;  // raw bytes
  // When the request began to go out, once its connection was set up.
  std::chrono::steady_clock::time_point sent_at{};
  std::optional<std::string> header(std::string_view name) const;
  // The body as text, decoded by the charset of the Content-Type (UTF-8 when none is named);
  // an error text when it cannot be decoded.
  Expected<std::string, std::string> text() const;
};

struct Error {
  // "error sending request for url (URL): <cause>", or "error decoding response body: <cause>" when the
  // answer's body could not be read whole.
  std::string text;
  // In the second case: the answer's status and headers (and whatever part of the body arrived).
  std::optional<Response> answer;
  // Whether any of the request went out: when none did, the server cannot have acted on it.
  bool request_sent = true;
  // A refused or dropped connection or a time-out: a failure that may not recur on a second try.
  bool passing = false;
  bool stalled = false;  // nothing arrived for the request's stall_timeout
};

// "error decoding response body: <cause>": the one text of a body that could not be read or decoded.
std::string decoding_error_text(std::string_view cause);

// Whether a URL's host ("name", "1.2.3.4", "[v6]" or "v6") is this machine's loopback: 127.0.0.0/8 in four
// decimal parts, ::1 or localhost (in any case).
bool is_loopback_host(std::string_view host);

struct Settings {
  std::chrono::milliseconds connect_timeout{30'000};
  std::chrono::milliseconds total_timeout{300'000};
  long max_redirects = 10;
};

class Client {
 public:
  explicit Client(Settings settings = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Sends one request; resumes on the caller's executor.
  asio::awaitable<Expected<Response, Error>> send(Request request);

  // Optional: per-chunk body delivery (downloads with progress). `on_chunk` runs on the client's thread;
  // the chunks are not kept in Response::body.
  struct Chunked {
    std::function<void(std::optional<std::uint64_t> content_length)> on_start;
    std::function<void(std::string_view chunk)> on_chunk;
  };
  asio::awaitable<Expected<Response, Error>> send(Request request, Chunked chunked);

 private:
  asio::awaitable<Expected<Response, Error>> transmit(std::shared_ptr<void> opaque);
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using ClientPtr = std::shared_ptr<Client>;

}  // namespace qm::http
