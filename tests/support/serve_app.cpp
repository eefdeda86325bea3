#include "tests/support/serve_app.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "tests/support/paths.hpp"

extern char** environ;

namespace qm::test {
namespace {

using Clock = std::chrono::steady_clock;

int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect to the serve port failed");
  }
  return fd;
}

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("send to the serve port failed");
    done += static_cast<std::size_t>(n);
  }
}

// Reads what is there within the time left; false on end of stream or time-out.
bool read_some(int fd, std::string& into, Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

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

ServeApp::ServeApp(std::map<std::string, std::string> env) {
  env["XDG_DATA_HOME"] = (home_.path() / "data").string();
  std::vector<std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    const std::string name = variable.substr(0, variable.find('='));
    if (name == "CF_ACCOUNT_ID" || name == "CF_API_TOKEN" || env.count(name)) continue;
    variables.push_back(variable);
  }
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);

  const std::string program = binary_dir() + "/quivermantle";
  const std::filesystem::path out = home_.path() / "stdout.txt";
  std::vector<std::string> args = {program, "--serve", "--port", "0"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(spawned));

  static const std::regex serving(R"(Serving on http://127\.0\.0\.1:(\d+)/\?token=(\S+))");
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in(out);
    std::string line;
    std::smatch match;
    if (std::getline(in, line) && in && std::regex_search(line, match, serving)) {
      port_ = static_cast<std::uint16_t>(std::stoi(match[1]));
      token_ = match[2];
      break;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the program ended before serving");
    }
    if (Clock::now() > deadline) throw std::runtime_error("the program printed no serving line");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The event stream, open before the first command.
  events_socket_ = connect_loopback(port_);
  write_all(events_socket_, request_head("GET", "/ipc/events", port_, token_) + "Accept: text/event-stream\r\n\r\n");
  std::string raw;
  const auto head_deadline = Clock::now() + std::chrono::seconds(10);
  while (raw.find("\r\n\r\n") == std::string::npos) {
    if (!read_some(events_socket_, raw, head_deadline)) throw std::runtime_error("no event stream");
  }
  const auto head_end = raw.find("\r\n\r\n");
  const Head head = parse_head(raw.substr(0, head_end));
  if (head.status != 200) throw std::runtime_error("event stream refused: " + std::to_string(head.status));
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
          if (line.rfind("data:", 0) == 0) data += (data.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' ', 5));
        }
        text.erase(0, end + 2);
        if (event.name.empty()) continue;
        auto parsed = json::parse(data);
        event.payload = parsed ? parsed.value() : json::Value(data);
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        changed_.notify_all();
      }
      if (!read_some(events_socket_, raw, Clock::now() + std::chrono::hours(1))) break;
    }
  });
}

ServeApp::~ServeApp() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (events_socket_ >= 0) ::shutdown(events_socket_, SHUT_RDWR);
  if (events_thread_.joinable()) events_thread_.join();
  if (events_socket_ >= 0) ::close(events_socket_);
}

std::filesystem::path ServeApp::data_dir() const { return home_.path() / "data" / "com.quivermantle.desktop"; }

ServeAnswer ServeApp::call(const std::string& command, const std::string& args_json,
                           std::chrono::milliseconds timeout) const {
  const int fd = connect_loopback(port_);
  write_all(fd, request_head("POST", "/ipc/" + command, port_, token_) +
                    "Content-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                    std::to_string(args_json.size()) + "\r\n\r\n" + args_json);
  std::string raw;
  const auto deadline = Clock::now() + timeout;
  while (read_some(fd, raw, deadline)) {
  }
  ::close(fd);
  ServeAnswer answer;
  const auto head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return answer;
  const Head head = parse_head(raw.substr(0, head_end));
  std::string rest = raw.substr(head_end + 4);
  if (head.chunked()) {
    take_chunks(rest, answer.body);
  } else {
    answer.body = std::move(rest);
  }
  answer.status = head.status;
  auto parsed = json::parse(answer.body);
  if (parsed) answer.value = std::move(parsed).value();
  return answer;
}

std::vector<ServeEvent> ServeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<ServeEvent> ServeApp::wait_events(const std::function<bool(const ServeEvent&)>& match,
                                              std::size_t count, std::chrono::milliseconds timeout) const {
  std::vector<ServeEvent> found;
  std::unique_lock lock(mutex_);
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
