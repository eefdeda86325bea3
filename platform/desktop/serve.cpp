// Serve mode: the page, the commands, the events and the grant over loopback HTTP, with no window.

#include <strings.h>

#include <array>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "platform/base/random.hpp"
#include "platform/base/text.hpp"
#include "platform/desktop/bridge_js.hpp"
#include "platform/desktop/core.hpp"
#include "platform/http/server.hpp"

#include <asio/experimental/as_tuple.hpp>

namespace qm::desktop {

namespace {

std::string random_token() {
  std::array<std::uint8_t, 24> bytes{};
  if (auto filled = fill_random(bytes); !filled)
    throw std::runtime_error("no random source for the serve token: " + filled.error());
  return text::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr std::string_view kTokenHeader = "X-Quivermantle-Token";

// On every answer: no address of this server travels on to another site, no other page may frame it, and
// the page keeps to its policy.
const http::Headers& guard_headers() {
  static const http::Headers headers = {{"Referrer-Policy", "no-referrer"},
                                        {"X-Frame-Options", "DENY"},
                                        {"Content-Security-Policy", kContentSecurityPolicy},
                                        {"X-Content-Type-Options", "nosniff"}};
  return headers;
}

// The page, its assets and the bridge script are served to anyone who names this server, by GET or HEAD
// and without a body; the commands and the event stream need the token.
bool needs_token(std::string_view path) { return path.starts_with("/ipc/") && path != "/ipc/bridge.js"; }

// The length a request head declares for its body (0 when it names none; the server has checked its form).
std::size_t declared_length(const http::ServerRequest& request) {
  const auto value = request.header("Content-Length");
  return value ? text::whole_number<std::size_t>(*value).value_or(0) : 0;
}

http::ServerResponse answer(std::uint16_t status, std::string body, std::string type) {
  http::ServerResponse response;
  response.status = status;
  response.body = std::move(body);
  response.headers = {{"Content-Type", std::move(type)}, {"Cache-Control", "no-store"}};
  return response;
}

http::ServerResponse json_answer(std::uint16_t status, std::string json_text) {
  return answer(status, std::move(json_text), "application/json");
}

// The digest of the answer a call's page holds; on a large answer, its own digest; and on an answer that is
// the text the page holds, that digest in place of the text.
constexpr std::string_view kDigestHeader = "X-Quivermantle-Digest";
constexpr std::string_view kUnchangedHeader = "X-Quivermantle-Unchanged";

// The page with the bridge as its first script, ahead of every module script.
std::string with_bridge(std::string html) {
  const std::string tag = "<script src=\"/ipc/bridge.js\"></script>";
  auto head = html.find("<head>");
  if (head != std::string::npos) return html.insert(head + 6, tag);
  return tag + html;
}

class ServeApp final : public Host {
 public:
  ServeApp(Builder::Parts& parts, const AppContext& context, const RunOptions& options)
      : parts_(parts), context_(context), options_(options), signals_(io_, SIGINT, SIGTERM) {}

  int run();

  bool serve_mode() const override { return true; }
  void set_title(const std::string&, const std::string& title) override { title_ = title; }
  void open_dialog(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    if (options_.dialog_answer) return done(std::vector<std::string>{*options_.dialog_answer});
    done(std::nullopt);
  }
  Expected<void, std::string> open_uri(const std::string& uri) override {
    record("open " + uri);
    return {};
  }
  void quit(int code, bool restart) override {
    if (restart) return record("restart");
    exit_code_ = code;
    asio::post(io_, [this] { stop(); });
  }

 private:
  static void record(const std::string& what) {
    std::printf("Recorded %s\n", what.c_str());
    std::fflush(stdout);
  }
  void stop() {
    if (server_) server_->stop();
    close_streams();
    signals_.cancel();
    io_.stop();
  }
  void close_streams() {
    std::lock_guard lock(streams_mutex_);
    for (auto& stream : streams_) stream->close();
    streams_.clear();
  }
  void broadcast(const std::string& event, const std::string& payload_json) {
    if (event.find_first_of("\r\n") != std::string::npos) return;
    std::string chunk = "event: " + event + "\ndata: " + payload_json + "\n\n";
    std::lock_guard lock(streams_mutex_);
    std::erase_if(streams_, [&](const std::shared_ptr<http::StreamWriter>& s) { return !s->write(chunk); });
  }
  std::optional<http::ServerResponse> check_head(const http::ServerRequest& request) const;
  bool has_token(const http::ServerRequest& request) const;
  asio::awaitable<http::ServerResponse> handle(http::ServerRequest request);
  asio::awaitable<http::ServerResponse> call(bool service, std::string name, http::ServerRequest& request);

  Builder::Parts& parts_;
  const AppContext& context_;
  const RunOptions& options_;
  asio::io_context io_;
  asio::signal_set signals_;
  std::unique_ptr<http::Server> server_;
  std::unique_ptr<Core> core_;
  std::string token_, host_127_, host_localhost_, origin_127_, origin_localhost_;
  std::mutex streams_mutex_;
  std::vector<std::shared_ptr<http::StreamWriter>> streams_;
  std::string title_;
  int exit_code_ = 0;
};

// Every request is judged by its head alone, before any of its body is read.
std::optional<http::ServerResponse> ServeApp::check_head(const http::ServerRequest& request) const {
  auto refused = [] { return answer(403, "Forbidden\n", "text/plain; charset=utf-8"); };
  std::vector<std::string_view> hosts;
  std::vector<std::string_view> origins;
  for (const auto& [name, value] : request.headers) {
    if (strcasecmp(name.c_str(), "Host") == 0) hosts.push_back(value);
    if (strcasecmp(name.c_str(), "Origin") == 0) origins.push_back(value);
  }
  // Host: only this server's own names, so that another site cannot reach it through DNS rebinding. A
  // second Host or Origin could let one check read what another part never looks at.
  if (hosts.size() > 1 || origins.size() > 1) return answer(400, "Bad Request\n", "text/plain; charset=utf-8");
  auto own_host = [this](std::string_view host) {
    return strcasecmp(std::string(host).c_str(), host_127_.c_str()) == 0 ||
           strcasecmp(std::string(host).c_str(), host_localhost_.c_str()) == 0;
  };
  if (hosts.empty() || !own_host(hosts.front())) return refused();
  // The token travels in its header alone, never in an address or a cookie that could carry it elsewhere.
  // A token shown must be right, wherever it is sent.
  const auto token = request.header(kTokenHeader);
  if ((token || needs_token(request.path)) && !has_token(request)) {
    return answer(403,
                  "Forbidden: the serve-mode token is missing or wrong; open the address that serve mode printed\n",
                  "text/plain; charset=utf-8");
  }
  // Where no token is asked for, nothing but a bodiless GET or HEAD is taken: a body is never read there,
  // so a peer without the token cannot make the program hold one.
  if (!needs_token(request.path)) {
    if (request.method != "GET" && request.method != "HEAD") {
      auto refusal = answer(405, "Method Not Allowed\n", "text/plain; charset=utf-8");
      refusal.headers.emplace_back("Allow", "GET, HEAD");
      return refusal;
    }
    if (declared_length(request) > 0) return answer(413, "Content Too Large\n", "text/plain; charset=utf-8");
  }
  if (request.method == "POST" && !origins.empty()) {
    auto origin = origins.front();
    if (strcasecmp(std::string(origin).c_str(), origin_127_.c_str()) != 0 &&
        strcasecmp(std::string(origin).c_str(), origin_localhost_.c_str()) != 0) {
      return refused();
    }
  }
  return std::nullopt;
}

bool ServeApp::has_token(const http::ServerRequest& request) const {
  const auto token = request.header(kTokenHeader);
  return token && same_secret(*token, token_);
}

asio::awaitable<http::ServerResponse> ServeApp::handle(http::ServerRequest request) {
  // check_head has let it through.
  const std::string& path = request.path;
  if (path.starts_with("/ipc/")) {
    if (path == "/ipc/bridge.js") {
      co_return answer(200, std::string(kBridgeScript) + "('http');\n", "text/javascript; charset=utf-8");
    }
    if (path == "/ipc/events" && request.method == "GET") {
      http::ServerResponse response = answer(200, {}, "text/event-stream");
      response.stream = [this](std::shared_ptr<http::StreamWriter> writer) {
        writer->write(": connected\n\n");
        std::lock_guard lock(streams_mutex_);
        streams_.push_back(std::move(writer));
      };
      co_return response;
    }
    if (request.method != "POST") co_return answer(405, "Method Not Allowed\n", "text/plain; charset=utf-8");
    std::string rest = text::percent_decode(path.substr(5));
    if (rest.starts_with("service/")) co_return co_await call(true, rest.substr(8), request);
    co_return co_await call(false, rest, request);
  }

  auto served = lookup_asset(context_.assets, path);
  if (!served) co_return answer(500, served.error() + "\n", "text/plain; charset=utf-8");
  if (!*served) co_return answer(404, "Not Found\n", "text/plain; charset=utf-8");
  auto& asset = **served;
  std::string type = asset.mime;
  if (type.starts_with("text/")) type += "; charset=utf-8";
  co_return answer(200, asset.mime == "text/html" ? with_bridge(std::move(asset.bytes)) : std::move(asset.bytes),
                   std::move(type));
}

asio::awaitable<http::ServerResponse> ServeApp::call(bool service, std::string name, http::ServerRequest& request) {
  json::Tree args;
  args.kind = json::Tree::Kind::Object;
  if (!request.body.empty()) {
    auto parsed = json::parse_tree(request.body);
    if (!parsed) co_return json_answer(400, json::dump(json::Value("Invalid arguments: " + parsed.error())));
    args = std::move(*parsed);
  }
  struct Pending {
    explicit Pending(asio::io_context& io) : timer(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    std::optional<Reply> result;
  };
  auto pending = std::make_shared<Pending>(io_);
  // Only a call that showed the token has its answer weighed against the digest its page holds.
  std::string held = has_token(request) ? request.header(kDigestHeader).value_or("") : "";
  Responder responder = digest_responder(std::move(held), [this, pending](Reply reply) {
    asio::post(io_, [pending, reply = std::move(reply)]() mutable {
      pending->result.emplace(std::move(reply));
      pending->timer.cancel();
    });
  });
  const std::string& window = context_.window.label;
  if (service) {
    auto call_id = request.header("X-Quivermantle-Call").value_or("");
    core_->service(name, json::to_value(args), call_id, window, core_->own_origin(), responder);
  } else {
    core_->invoke(std::move(name), std::move(args), window, core_->own_origin(), responder);
  }
  co_await pending->timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  if (!pending->result) co_return json_answer(500, json::dump(json::Value("No answer")));
  // Every report of the call went out on the event stream before this mark.
  if (service && request.header("X-Quivermantle-Call")) {
    broadcast(kProgressEvent,
              json::dump(json::Value{{"call", *request.header("X-Quivermantle-Call")}, {"done", true}}));
  }
  Reply& reply = *pending->result;
  if (reply.unchanged) {
    auto response = json_answer(200, {});
    response.headers.emplace_back(kUnchangedHeader, reply.digest);
    co_return response;
  }
  auto response = json_answer(reply.ok ? 200 : 400, std::move(reply.text));
  if (!reply.digest.empty()) response.headers.emplace_back(kDigestHeader, reply.digest);
  co_return response;
}

int ServeApp::run() {
  token_ = random_token();
  http::ServerOptions server_options;
  server_options.port = options_.port;
  // Anyone on the machine may open connections without end, hold them silent or trickle their heads:
  // those that have not shown the token share a small pool with short deadlines, and cannot take the
  // room of those that have.
  const auto& limits = options_.serve_limits;
  server_options.max_connections = limits.trusted_connections;
  server_options.max_untrusted_connections = limits.untrusted_connections;
  server_options.untrusted_head_timeout = limits.untrusted_head_timeout;
  server_options.defer_accept = limits.defer_accept;
  server_options.head_timeout = limits.head_timeout;
  server_options.idle_timeout = limits.idle_timeout;
  server_options.headers = guard_headers();
  server_options.check_head = [this](const http::ServerRequest& head) { return check_head(head); };
  server_options.trusts = [this](const http::ServerRequest& head) { return has_token(head); };
  auto server = http::Server::start(
      io_.get_executor(), [this](http::ServerRequest request) { return handle(std::move(request)); }, server_options);
  if (!server) {
    std::fprintf(stderr, "Failed to start serve mode: %s\n", server.error().c_str());
    return 101;
  }
  server_ = std::move(*server);
  // Set before the loop runs, so the head checks on the connections' strands only read them.
  auto port = std::to_string(server_->port());
  host_127_ = "127.0.0.1:" + port;
  host_localhost_ = "localhost:" + port;
  origin_127_ = "http://" + host_127_;
  origin_localhost_ = "http://" + host_localhost_;
  // Requests wait in the queue until the loop runs, after the plug-ins and the setup hook.
  core_ = std::make_unique<Core>(
      parts_, context_, origin_127_, *this,
      [this](const std::string& event, const std::string& payload) { broadcast(event, payload); },
      [this](std::function<void()> work) { asio::post(io_, std::move(work)); });
  if (auto started = core_->start(); !started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return 101;
  }
  signals_.async_wait([this](const std::error_code& ec, int) {
    if (!ec) stop();
  });
  std::printf("Serving on http://127.0.0.1:%s/?token=%s\n", port.c_str(), token_.c_str());
  std::fflush(stdout);
  io_.run();
  // Let the connections wind down before the server is destroyed.
  io_.restart();
  io_.run_for(std::chrono::milliseconds(500));
  server_.reset();
  return exit_code_;
}

}  // namespace

int run_serve(Builder::Parts& parts, const AppContext& context, const RunOptions& options) {
  ServeApp app(parts, context, options);
  return app.run();
}

}  // namespace qm::desktop
