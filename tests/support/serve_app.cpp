/*
 * Starts the program in serve mode in a fresh home folder and follows its server-sent event stream
 * on one raw connection. The constructor reads the port from the base URL, sends the event request
 * with the token, checks for status 200 and hands the bytes after the head to a background thread.
 * That thread turns them into ServeEvent entries under mutex_ and wakes changed_, which events and
 * wait_events read, while call posts commands through the program. The destructor stops the
 * program before joining the thread.
 */
#include "tests/support/serve_app.hpp"

#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/raw_peer.hpp"

namespace qm::test {
namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

struct Head {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  bool chunked() const {
    const auto found = headers.find("transfer-encoding");
    return found != headers.end() && lower(found->second) == "chunked";
  }
};

// The status starts at offset 9 of the first line: "HTTP/1.1 200 OK" gives atoi("200 OK") = 200,
// and a first line of 12 characters or fewer leaves 0. Header lines without a colon are skipped,
// and a repeated name keeps its last value.
Head parse_head(const std::string& head) {
  Head parsed;
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  if (line.size() > 12) parsed.status = std::atoi(line.c_str() + 9);
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    parsed.headers[lower(line.substr(0, colon))] = value;
  }
  return parsed;
}

// Takes the complete chunks off the front of `raw` into `body`; true once the last chunk was seen.
bool take_chunks(std::string& raw, std::string& body) {
  for (;;) {
    const auto line_end = raw.find("\r\n");
    if (line_end == std::string::npos) return false;
    // Each chunk is a hex size line, the data and a CRLF: "5\r\nhello\r\n0\r\n" appends "hello",
    // erases 1 + 2 + 5 + 2 = 10 bytes, then meets size 0 and reports the end. A chunk not yet
    // fully received stays in `raw` for the next call.
    const std::size_t size = std::stoul(raw.substr(0, line_end), nullptr, 16);
    if (size == 0) return true;
    if (raw.size() < line_end + 2 + size + 2) return false;
    body.append(raw, line_end + 2, size);
    raw.erase(0, line_end + 2 + size + 2);
  }
}

std::string request_head(const std::string& method, const std::string& target, std::uint16_t port,
                         const std::string& token) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Quivermantle-Token: " + token + "\r\n";
}

}  // namespace

namespace {

std::filesystem::path data_dir_in(const std::filesystem::path& home) {
  return home / "data" / "com.quivermantle.desktop";
}

// The seed runs in the data folder, created just before, ahead of building any option, so its
// files are in place when the program starts. The two nullopt entries keep the account variables
// out of the program's environment.
ProgramOptions serve_options(const std::filesystem::path& home, std::map<std::string, std::string> env,
                             const ServeApp::Seed& seed) {
  if (seed) {
    std::filesystem::create_directories(data_dir_in(home));
    seed(data_dir_in(home));
  }
  ProgramOptions options;
  options.env = {
      {"CF_ACCOUNT_ID", std::nullopt}, {"CF_API_TOKEN", std::nullopt}, {"XDG_DATA_HOME", (home / "data").string()}};
  for (auto& [name, value] : env) options.env.emplace_back(name, std::move(value));
  return options;
}

}  // namespace

// home_ is declared before program_, so the temporary folder already exists when serve_options
// reads its path here.
ServeApp::ServeApp(std::map<std::string, std::string> env, const Seed& seed)
    : program_(serve_options(home_.path(), std::move(env), seed)) {
  if (!program_.started()) throw std::runtime_error("the program did not start serving: " + program_.err());
  static const std::regex address(R"(:(\d+)$)");
  std::smatch match;
  if (!std::regex_search(program_.base_url(), match, address)) throw std::runtime_error("no port");
  port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
  token_ = program_.token();

  // The event stream, open before the first command.
  events_peer_ = std::make_unique<RawPeer>(port_);
  events_peer_->send(request_head("GET", "/ipc/events", port_, token_) + "Accept: text/event-stream\r\n\r\n");
  events_peer_->give_up_after(std::chrono::seconds(10));
  std::string raw = events_peer_->read_until("\r\n\r\n");
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) throw std::runtime_error("no event stream");
  const Head head = parse_head(raw.substr(0, head_end));
  if (head.status != 200) throw std::runtime_error("event stream refused: " + std::to_string(head.status));
  // Bytes read past the blank line already belong to the body, so they become the thread's
  // starting `raw`.
  raw.erase(0, head_end + 4);
  const bool chunked = head.chunked();
  events_thread_ = std::thread([this, raw, chunked]() mutable {
    std::string text;
    for (;;) {
      if (chunked) {
        if (take_chunks(raw, text)) break;
      } else {
        text += raw;
        raw.clear();
      }
      // Complete events end with a blank line.
      for (auto end = text.find("\n\n"); end != std::string::npos; end = text.find("\n\n")) {
        ServeEvent event;
        std::string data;
        std::istringstream lines(text.substr(0, end));
        for (std::string line; std::getline(lines, line);) {
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (line.rfind("event:", 0) == 0) event.name = line.substr(line.find_first_not_of(' ', 6));
          if (line.rfind("data:", 0) == 0)
            data += (data.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' ', 5));
        }
        text.erase(0, end + 2);
        if (event.name.empty()) continue;
        auto parsed = json::parse(data);
        event.payload = parsed ? parsed.value() : json::Value(data);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
      }
      events_peer_->forget();
      events_peer_->give_up_after(std::chrono::hours(1));
      // Waits, for up to an hour, for any new bytes and feeds them to the next pass; the loop
      // stops once ended_by() is set.
      raw += events_peer_->read_until([](const std::string& received) { return !received.empty(); });
      if (events_peer_->ended_by()) break;
    }
  });
}

ServeApp::~ServeApp() {
  // The thread leaves its loop only on the last chunk or when the connection ends, so the program
  // has to stop before join can return.
  program_.stop();  // the stream ends with the program
  if (events_peer_) events_peer_->shutdown();
  if (events_thread_.joinable()) events_thread_.join();
}

std::filesystem::path ServeApp::data_dir() const { return data_dir_in(home_.path()); }

ServeAnswer ServeApp::call(const std::string& command, const std::string& args_json) const {
  const auto reply = program_.post(command, args_json);
  ServeAnswer answer;
  answer.status = reply.status;
  answer.body = reply.body;
  auto parsed = json::parse(answer.body);
  if (parsed) answer.value = std::move(parsed).value();
  return answer;
}

std::vector<ServeEvent> ServeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ServeEvent> ServeApp::wait_events(const std::function<bool(const ServeEvent&)>& match, std::size_t count,
                                              std::chrono::milliseconds timeout) const {
  std::vector<ServeEvent> found;
  std::unique_lock lock(mutex_);
  // The predicate rescans the whole list on every wake, so `found` holds all matching events so
  // far, not just new ones; on time-out it keeps the matches from the last check, such as one
  // event when two were asked for.
  changed_.wait_for(lock, timeout, [&] {
    found.clear();
    for (const auto& event : events_) {
      if (match(event)) found.push_back(event);
    }
    return found.size() >= count;
  });
  return found;
}

}  // namespace qm::test
