/*
 * An asynchronous HTTP client over libcurl's multi interface, driven by one worker thread per
 * Client. A coroutine's send builds a Transfer, and transmit hands it to submit. submit prepares
 * the easy handle, queues it in `incoming` under the mutex, and wakes the worker. The worker moves
 * transfers into `running`, performs them, and ends finished or stalled ones through finish. Along
 * the way, on_header, on_body and on_try fill the Transfer and enforce same-origin redirects and
 * the at-most-once send. finish turns the outcome into a Response or an Error and posts it back to
 * the caller's executor; Response::text decodes the body through ICU.
 */
#include "platform/http/client.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <curl/curl.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace qm::http {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only space, tab, CR and LF are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string lower_ascii(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A URL as libcurl reads it (a relative one taken from `base`): the whole of it and its origin,
// "scheme://host:port" with the port always written.
struct UrlParts {
  std::string url;
  std::string host;
  std::string origin;
};

// The base is set first, so a relative `url` resolves against it.
std::optional<UrlParts> parse_url(const std::string& url, const char* base = nullptr) {
  std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (!handle) return std::nullopt;
  if (base && curl_url_set(handle.get(), CURLUPART_URL, base, 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&handle](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(handle.get(), which, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
    std::unique_ptr<char, CurlFree> owned(raw);
    return std::string(raw);
  };
  auto whole = part(CURLUPART_URL, 0);
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!whole || !scheme || !host || !port) return std::nullopt;
  std::string lower_host = lower_ascii(*host);
  std::string origin = lower_ascii(*scheme) + "://" + lower_host + ":" + *port;
  return UrlParts{std::move(*whole), std::move(lower_host), std::move(origin)};
}

// Four decimal numbers up to 255, the first 127.
bool is_ipv4_loopback(std::string_view host) {
  int parts = 0;
  int first = -1;
  while (true) {
    std::size_t digits = 0;
    int value = 0;
    while (digits < host.size() && host[digits] >= '0' && host[digits] <= '9' && digits < 3) {
      value = value * 10 + (host[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255) return false;
    if (first < 0) first = value;
    ++parts;
    host.remove_prefix(digits);
    if (host.empty()) break;
    if (host.front() != '.' || parts == 4) return false;
    host.remove_prefix(1);
  }
  return parts == 4 && first == 127;
}

void init_curl_once() {
  static std::once_flag once;
  // curl_global_init runs once per process, before the first multi handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Completion = std::function<void(Expected<Response, Error>)>;

// Shared by the caller's coroutine and the worker. Its address is given to libcurl as callback
// data, so it must stay in place while its handle runs.
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Request request;
  Response response;
  // Set once the final answer's headers are in. finish uses it to tell a body failure from a
  // sending one.
  bool headers_done = false;
  // Makes on_start run only once, before the first chunk.
  bool started = false;
  bool follows_redirects = false;
  // Requests the server may act on twice (POST and the like): libcurl sends a request again on a fresh
  // connection when a reused one turns out dead before any answer came, which the server may have got.
  // Such a try is refused; a try after an answer (a redirect) goes on.
  bool sent_once_only = false;
  bool tried = false;               // a try of the request has begun
  bool answered_since_try = false;  // some answer has begun since
  bool second_send_refused = false;
  std::string origin;  // of the request's URL, where redirects must stay
  struct RefusedRedirect {
    std::uint16_t status;
    std::string target;
  };
  std::optional<RefusedRedirect> refused_redirect;
  std::optional<Client::Chunked> chunked;
  std::chrono::steady_clock::time_point last_byte;  // of the answer, or when the transfer began
  std::chrono::steady_clock::time_point began;      // when the transfer began
  Completion complete;
  // libcurl writes its detail here; a zero first byte means it wrote none.
  char error_buffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }
};

// Runs once for each header line, status lines and the blank end of each header block included.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->answered_since_try = true;
    // A new answer (after 1xx or a redirect): start over.
    t->response.headers.clear();
    t->headers_done = false;
    // Examples: "HTTP/1.1 301 Moved" reads 301, and "HTTP/2 200" reads 200. With no space, the
    // status is 0.
    auto space = line.find(' ');
    unsigned status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
        status = status * 10 + static_cast<unsigned>(line[i] - '0');
    }
    t->response.status = static_cast<std::uint16_t>(status);
  } else if (trim(line).empty()) {
    // The final answer's headers are in; a redirect about to be followed is not final.
    const auto status = t->response.status;
    // Looks only at the headers collected since the latest status line.
    const auto location = t->response.header("Location");
    const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) &&
                          t->follows_redirects && location;
    // 1xx answers and followed redirects never set headers_done.
    if (status >= 200 && !redirect) t->headers_done = true;
    if (redirect && t->request.same_origin_redirects_only) {
      char* current = nullptr;
      curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &current);
      // Location is resolved against the URL being fetched now, so a relative "/next" works.
      auto target = parse_url(*location, current);
      if (!target || target->origin != t->origin) {
        // Ends the transfer before libcurl follows it.
        t->refused_redirect = Transfer::RefusedRedirect{status, target ? target->url : *location};
        // Returning a count other than the one given makes libcurl end the transfer with
        // CURLE_WRITE_ERROR. describe_failure reports that error through refused_redirect.
        return 0;
      }
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                     std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->last_byte = std::chrono::steady_clock::now();
  std::string_view chunk(data, size * count);
  if (t->chunked) {
    try {
      if (!t->started) {
        t->started = true;
        curl_off_t length = -1;
        // Content-Length is unknown when libcurl reports -1, and on_start then gets nothing.
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (t->chunked->on_start)
          t->chunked->on_start(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
      }
      if (t->chunked->on_chunk) t->chunked->on_chunk(chunk);
    } catch (...) {
      // An exception from the caller's callbacks ends the transfer here and does not unwind
      // through libcurl.
      return CURL_WRITEFUNC_ERROR;
    }
  } else {
    // Without chunked callbacks, the whole body is kept in the Response.
    t->response.body.append(chunk);
  }
  return chunk.size();
}

// Called before each try of a request goes out; refuses a second try of a request sent at most once when
// no answer came since the first.
int on_try(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/, int /*local_port*/) {
  // Example for a POST: the first try passes and sets `tried`. If the reused connection dies
  // before any answer, libcurl tries again, and that try is refused. After a 303, on_header has
  // set answered_since_try, so the try that follows the redirect goes on.
  auto* t = static_cast<Transfer*>(user);
  if (t->sent_once_only && t->tried && !t->answered_since_try) {
    t->second_send_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  t->tried = true;
  t->answered_since_try = false;
  return CURL_PREREQFUNC_OK;
}

// Methods whose repetition has the effect of one request.
bool idempotent(std::string_view method) {
  // Case matters: "get" is not in this list, so it is sent at most once.
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS" ||
         method == "TRACE";
}

std::string system_error_text(long os_errno) {
  char buffer[256];
  // Uses the form of strerror_r that returns the text pointer.
  return strerror_r(static_cast<int>(os_errno), buffer, sizeof buffer);
}

// The cause of a failed transfer, in words that callers and the front end recognise.
std::string describe_failure(CURLcode code, Transfer& t) {
  std::string detail = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(code));
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "dns error: " + detail;
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(t.easy, CURLINFO_OS_ERRNO, &os_errno);
      return "connect error: " + (os_errno ? system_error_text(os_errno) : detail);
    }
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls error: " + detail;
    case CURLE_TOO_MANY_REDIRECTS:
      return "too many redirects";
    case CURLE_UNSUPPORTED_PROTOCOL:
      // With https_redirects_only, redirects may use only https. An unsupported protocol after at
      // least one redirect therefore means the target left HTTPS.
      if (t.request.https_redirects_only) {
        long redirects = 0;
        char* target = nullptr;
        curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
        curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &target);
        if (redirects > 0) return std::string("redirect to ") + (target ? target : "?") + " refused: it leaves HTTPS";
      }
      return "invalid URL: " + detail;
    case CURLE_URL_MALFORMAT:
      return "invalid URL: " + detail;
    case CURLE_WRITE_ERROR:
      // Here CURLE_WRITE_ERROR comes from on_header returning 0 for a cross-origin redirect.
      if (t.refused_redirect) {
        return "redirect (" + std::to_string(t.refused_redirect->status) + ") to " + t.refused_redirect->target +
               " refused: it leaves " + t.origin;
      }
      return detail;
    case CURLE_GOT_NOTHING:
      return "connection closed before message completed";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
      return "connection error: " + detail;
    default:
      return detail;
  }
}

// Failures that can strike while an answer's body is being read.
bool failed_in_body(CURLcode code) {
  // Consulted only once headers_done is set.
  switch (code) {
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_WRITE_ERROR:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return true;
    default:
      return false;
  }
}

// A refused connection, one that broke off, or a time-out.
bool passing_failure(CURLcode code) {
  // Sets Error::passing for the caller.
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

std::string sending_error(const std::string& url, const std::string& cause) {
  return "error sending request for url (" + url + "): " + cause;
}

// A request that never went out.
Error unsent(const std::string& url, const std::string& cause) {
  Error error{sending_error(url, cause), std::nullopt};
  error.request_sent = false;
  return error;
}

bool fits_in_header(std::string_view text) {
  // CR, LF or NUL would split or cut short the header line.
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::string decoding_error_text(std::string_view cause) {
  return "error decoding response body: " + std::string(cause);
}

bool is_loopback_host(std::string_view host) {
  // Example: "LocalHost" passes through lower_ascii, and "[::1]" is the bracketed form from a URL.
  if (host == "::1" || host == "[::1]") return true;
  return is_ipv4_loopback(host) || (host.size() == 9 && lower_ascii(std::string(host)) == "localhost");
}

struct Client::Impl {
  explicit Impl(Settings s) : settings(s) {
    init_curl_once();
    multi = curl_multi_init();
    // Lets HTTP/2 transfers share one connection.
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // The thread starts last, once the multi handle is ready.
    worker = std::thread([this] { run(); });
  }

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      // Set under the mutex, so submit queues nothing more once the worker has taken its last
      // batch.
      stopping = true;
    }
    curl_multi_wakeup(multi);
    worker.join();
    // After join, only this thread touches running and incoming. Running transfers end without
    // request_sent being set; queued ones end as unsent.
    for (auto& [easy, t] : running) {
      curl_multi_remove_handle(multi, easy);
      t->complete(unexpected(Error{sending_error(t->request.url, "client shut down"), std::nullopt}));
    }
    running.clear();
    for (auto& t : incoming) t->complete(unexpected(unsent(t->request.url, "client shut down")));
    incoming.clear();
    curl_multi_cleanup(multi);
  }

  // Prepares the easy handle; an error text when the request cannot be built.
  std::optional<std::string> prepare(Transfer& t) const {
    t.easy = curl_easy_init();
    if (!t.easy) return "cannot create a transfer";
    CURL* e = t.easy;
    const Request& r = t.request;
    // Lets code holding only the easy handle get back to the Transfer.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer);
    // Keeps libcurl from using signals, such as for DNS time-outs, in this multi-threaded process.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, r.https_redirects_only ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, settings.max_redirects > 0 ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, settings.max_redirects);
    // on_header needs this to tell a redirect about to be followed from a final answer.
    t.follows_redirects = settings.max_redirects > 0;
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count()));
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // An empty string offers every encoding libcurl supports, and libcurl decodes the body.
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Methods outside the idempotent list are sent at most once.
    t.sent_once_only = !idempotent(r.method);
    // A URL that does not parse keeps no origin: libcurl refuses it, and no redirect could match.
    if (const auto parts = parse_url(r.url)) {
      t.origin = parts->origin;
      // An empty proxy string makes libcurl use no proxy for loopback hosts.
      if (is_loopback_host(parts->host)) curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_try);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);

    if (r.method.empty() || !fits_in_header(r.method) || r.method.find_first_of(" \t") != std::string::npos)
      return "invalid method";
    if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET" || r.body) {
      if (r.method != "GET" && r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.body) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
        // POSTFIELDS keeps the pointer without copying, and the body lives in t.request as long as
        // the Transfer does.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body->data());
      } else if (r.method == "POST") {
        // A POST without a body still sends an empty one, of length 0.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
      }
    }

    bool has_content_type = false;
    for (const auto& [name, value] : r.headers) {
      if (name.empty() || !fits_in_header(name) || name.find(':') != std::string::npos || !fits_in_header(value))
        return "invalid header";
      if (iequals(name, "Content-Type")) has_content_type = true;
      // "Name;" is how an empty value is sent.
      std::string line = name;
      line += value.empty() ? ";" : ": ";
      line += value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // An empty "Content-Type:" removes the type that libcurl would add for a POSTFIELDS body.
    if (r.body && !has_content_type) t.header_list = curl_slist_append(t.header_list, "Content-Type:");
    // Removes the "Expect: 100-continue" header, so the body is sent without waiting.
    t.header_list = curl_slist_append(t.header_list, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    return std::nullopt;
  }

  void submit(std::shared_ptr<Transfer> t) {
    // A request that cannot be built completes at once, without reaching the worker.
    if (auto problem = prepare(*t)) {
      t->complete(unexpected(unsent(t->request.url, *problem)));
      return;
    }
    {
      std::lock_guard lock(mutex);
      if (!stopping) {
        incoming.push_back(std::move(t));
        // A null t marks it as queued; if still set, the client was stopping.
        t = nullptr;
      }
    }
    if (t) {
      t->complete(unexpected(unsent(t->request.url, "client shut down")));
      return;
    }
    // Wakes curl_multi_poll so the worker takes the new transfer at once.
    curl_multi_wakeup(multi);
  }

  // Ends a transfer with curl's outcome, or as stalled.
  void finish(CURL* easy, CURLcode code, bool stalled = false) {
    auto found = running.find(easy);
    // A handle no longer in `running` is ignored.
    if (found == running.end()) return;
    std::shared_ptr<Transfer> t = std::move(found->second);
    running.erase(found);
    curl_multi_remove_handle(multi, easy);
    curl_off_t before_sending = 0;  // microseconds from the start, connection set-up included
    curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &before_sending);
    // sent_at is the time just before the request went out, after connection set-up.
    t->response.sent_at = t->began + std::chrono::microseconds(before_sending);
    Expected<Response, Error> result = Response{};
    if (stalled) {
      const std::string cause =
          "nothing received for " + std::to_string(t->request.stall_timeout.count()) + " ms: the transfer stalled";
      // A stall after the headers is a body failure and keeps the partial Response; a stall before
      // them is a sending error.
      Error error = t->headers_done ? Error{decoding_error_text(cause), std::move(t->response)}
                                    : Error{sending_error(t->request.url, cause), std::nullopt};
      error.stalled = true;
      result = unexpected(std::move(error));
    } else if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Takes the final status from libcurl over the one parsed in on_header.
      t->response.status = static_cast<std::uint16_t>(status);
      result = std::move(t->response);
    } else if (t->refused_redirect) {
      // The answer was the redirect: nothing went to where it led.
      result = unexpected(Error{sending_error(t->request.url, describe_failure(code, *t)), std::nullopt});
    } else if (t->second_send_refused) {
      // The request went out on a connection that closed before any answer: the server may have it.
      Error error{sending_error(t->request.url, "connection closed before message completed"), std::nullopt};
      error.passing = true;
      result = unexpected(std::move(error));
    } else if (t->headers_done && failed_in_body(code)) {
      std::string cause = describe_failure(code, *t);
      Error error{decoding_error_text(cause), std::move(t->response)};
      error.passing = passing_failure(code);
      result = unexpected(std::move(error));
    } else {
      Error error{sending_error(t->request.url, describe_failure(code, *t)), std::nullopt};
      long request_bytes = 0;
      curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
      // Whether the request went out is judged by the bytes libcurl sent.
      error.request_sent = request_bytes > 0;
      error.passing = passing_failure(code);
      result = unexpected(std::move(error));
    }
    // Easy handles end on this thread, next to the multi handle they were part of.
    curl_easy_cleanup(easy);
    t->easy = nullptr;
    t->complete(std::move(result));
  }

  // Ends the transfers that have stalled; gives the time until the next one would, at most `longest`.
  std::chrono::milliseconds end_stalled(std::chrono::milliseconds longest) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<CURL*> stalled;
    auto next = longest;
    for (const auto& [easy, t] : running) {
      const auto limit = t->request.stall_timeout;
      if (limit.count() <= 0) continue;
      // Example: with stall_timeout 5000 ms and the last byte 3200 ms ago, left is 1800, and next
      // stays at the 1000 given as longest.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t->last_byte + limit - now);
      if (left.count() <= 0) {
        stalled.push_back(easy);
      } else {
        next = std::min(next, left);
      }
    }
    // Collected first, because finish erases from `running`.
    for (CURL* easy : stalled) finish(easy, CURLE_OK, true);
    return next;
  }

  void run() {
    std::vector<std::shared_ptr<Transfer>> fresh;
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        fresh.swap(incoming);
      }
      // `began` and `last_byte` start when the worker takes the transfer, not when it was
      // submitted.
      for (auto& t : fresh) {
        CURL* easy = t->easy;
        t->began = t->last_byte = std::chrono::steady_clock::now();
        running.emplace(easy, std::move(t));
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) finish(easy, CURLE_FAILED_INIT);
      }
      fresh.clear();
      int still_running = 0;
      curl_multi_perform(multi, &still_running);
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      const auto wait = end_stalled(std::chrono::milliseconds(1000));
      // `left` was rounded down to whole milliseconds; the extra one lets the deadline pass before
      // the next check.
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()) + 1, nullptr);
    }
  }

  Settings settings;
  CURLM* multi = nullptr;
  std::thread worker;
  std::mutex mutex;
  bool stopping = false;
  // Filled by submit on callers' threads and drained by run.
  std::vector<std::shared_ptr<Transfer>> incoming;               // guarded by mutex
  // Keyed by easy handle, to find the Transfer when libcurl reports a handle done.
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;  // worker thread only
};

Client::Client(Settings settings) : impl_(std::make_unique<Impl>(settings)) {}
Client::~Client() = default;

namespace {

template <class Handler>
Completion resume_on_own_executor(Handler handler) {
  // The work guard keeps the handler's executor counted as busy until the result is posted.
  auto shared = std::make_shared<Handler>(std::move(handler));
  auto work = std::make_shared<asio::executor_work_guard<asio::associated_executor_t<Handler>>>(
      asio::get_associated_executor(*shared));
  return [shared, work](Expected<Response, Error> result) {
    auto executor = work->get_executor();
    // The result is posted to the handler's executor, so the coroutine resumes there and not on
    // the worker thread.
    asio::post(executor, [shared, work, result = std::move(result)]() mutable {
      // Moved out: a handler runs once, and what stays behind must not own the coroutine any more.
      Handler resumed = std::move(*shared);
      work->reset();
      std::move(resumed)(std::move(result));
    });
  };
}

}  // namespace

// Hands the transfer to the client's thread and suspends until it ends. (The initiation is a named
// object: temporaries with destructors inside a co_await expression are not safe with every compiler.)
asio::awaitable<Expected<Response, Error>> Client::transmit(std::shared_ptr<void> opaque) {
  Impl* impl = impl_.get();
  auto* transfer = static_cast<Transfer*>(opaque.get());
  // The lambda captures `opaque`, so the Transfer stays alive through submission.
  auto initiation = [impl, transfer, opaque](auto handler) {
    // Set before submit, which may call `complete` at once.
    transfer->complete = resume_on_own_executor(std::move(handler));
    impl->submit(std::static_pointer_cast<Transfer>(opaque));
  };
  auto result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(Expected<Response, Error>)>(
      initiation, asio::use_awaitable);
  co_return result;
}

asio::awaitable<Expected<Response, Error>> Client::send(Request request) {
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  auto result = co_await transmit(transfer);
  co_return result;
}

asio::awaitable<Expected<Response, Error>> Client::send(Request request, Chunked chunked) {
  auto transfer = std::make_shared<Transfer>();
  transfer->request = std::move(request);
  transfer->chunked = std::move(chunked);
  auto result = co_await transmit(transfer);
  co_return result;
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Case-insensitive; the first header with the name wins.
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

namespace {

// The charset parameter of a Content-Type value, or "".
std::string charset_of(std::string_view content_type) {
  // Example: "text/html; charset=\"ISO-8859-1\"" gives ISO-8859-1. A parameter without "=" is
  // skipped.
  std::size_t pos = 0;
  while ((pos = content_type.find(';', pos)) != std::string_view::npos) {
    ++pos;
    auto end = content_type.find(';', pos);
    std::string_view param = trim(content_type.substr(pos, end == std::string_view::npos ? end : end - pos));
    auto eq = param.find('=');
    if (eq != std::string_view::npos && iequals(trim(param.substr(0, eq)), "charset")) {
      std::string_view value = trim(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return "";
}

Expected<std::string, std::string> decode_with(const char* charset, std::string_view bytes) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(charset, &status);
  if (U_FAILURE(status)) return unexpected(std::string(u_errorName(status)));
  // Room for one UTF-16 unit per input byte, with spare space.
  std::u16string utf16(bytes.size() * 2 + 1, u'\0');
  int32_t length = ucnv_toUChars(converter, utf16.data(), static_cast<int32_t>(utf16.size()), bytes.data(),
                                 static_cast<int32_t>(bytes.size()), &status);
  ucnv_close(converter);
  if (U_FAILURE(status)) return unexpected(std::string(u_errorName(status)));
  utf16.resize(static_cast<std::size_t>(length));
  // A UTF-16 unit becomes at most three UTF-8 bytes.
  std::string out(utf16.size() * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &out_length, utf16.data(),
                     static_cast<int32_t>(utf16.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return unexpected(std::string(u_errorName(status)));
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace

Expected<std::string, std::string> Response::text() const {
  // ICU takes int32 lengths, and the UTF-8 buffer is three times the body's size, so larger bodies
  // are refused.
  if (body.size() > static_cast<std::size_t>(INT32_MAX / 3)) return unexpected(std::string("body too large"));
  std::string charset = charset_of(header("Content-Type").value_or(""));
  if (!charset.empty()) {
    // An unknown charset is read as UTF-8.
    if (auto decoded = decode_with(charset.c_str(), body)) return decoded;
  }
  // Also used when no charset is given.
  return decode_with("UTF-8", body);
}

}  // namespace qm::http
