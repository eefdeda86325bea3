/*
 * Starts the quivermantle binary from the build folder as a child process, with pipes on its
 * standard output and error. run_program reads both pipes until they close or its deadline passes,
 * then reaps the child. WindowProgram and ServeProgram leave the child running; a ProgramPipes
 * thread collects its standard error, and stop_program ends it with SIGTERM. ServeProgram also
 * reads standard output until the serve line gives the address and token that post uses to send
 * commands over HTTP.
 */
#include "tests/support/program.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <asio.hpp>

#include "platform/base/text.hpp"
#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/support/paths.hpp"

extern char** environ;

namespace qm::test {
namespace {

// The child's pid and the read ends of its standard output and error pipes, or -1 where unset.
struct Spawned {
  int pid = -1;
  int out = -1;
  int err = -1;
};

// The child's environment starts from this process's, keyed by name so that options.env can
// override or remove entries. The map also hands the variables to the child sorted by name.
Spawned spawn(const ProgramOptions& options, const std::vector<std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [name, value] : options.env) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  std::vector<std::string> env_texts;
  // env_texts must outlive the spawn, since envp only points into its strings.
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{program_path().string()};
  args.insert(args.end(), options.args.begin(), options.args.end());
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC keeps these ends out of any other child started meanwhile. dup2 in the child clears
  // the flag only on descriptors 1 and 2.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The folder change happens only in the child, before it starts the program.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // This process closed its write ends above, so the pipes reach end of file once the child exits.
  // On a failed spawn the read ends are closed as well.
  if (failed != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error(std::string("cannot start the program: ") + std::strerror(failed));
  }
  return {pid, out[0], err[0]};
}

// Waits for the child; -1 when it has not ended by the deadline (it is then killed).
int wait_for(int pid, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    // A child ended by a signal reports 128 plus the signal's number; for example, SIGTERM (15)
    // gives 143.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Polled every 10 ms with WNOHANG so the deadline can be checked. Once past it, the child is
    // killed and then reaped.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::filesystem::path program_path() { return std::filesystem::path(binary_dir()) / "quivermantle"; }

ProgramResult run_program(const ProgramOptions& options, std::chrono::milliseconds timeout) {
  Spawned child = spawn(options, {});
  ProgramResult result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both pipes are polled together, so a child that fills one pipe while the test waits on the
  // other cannot stall the pair.
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    // The 100 ms timeout lets the loop recheck the deadline when the child writes nothing. Errors
    // from poll lead to the same retry.
    if (::poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP is taken as well, so that a read of 0 at end of file closes the descriptor and
      // counts it down.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // A negative fd makes poll skip this entry from now on.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // Pipes still open at the deadline are closed here. wait_for then finds the deadline already
  // passed, so a child still running is killed.
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  result.exit_status = wait_for(child.pid, deadline);
  return result;
}

// Owns both read ends of a running child's pipes. A thread reads standard error until end of file,
// so the child never blocks on a full error pipe, and err_so_far copies what arrived under the
// mutex. The destructor joins that thread, so it returns only after the error pipe reaches end of
// file.
struct ProgramPipes {
  int out = -1;
  int err = -1;
  std::mutex mutex;
  std::string err_text;
  std::thread drain;
  ProgramPipes(int out_fd, int err_fd) : out(out_fd), err(err_fd) {
    // The thread captures this, so the object must stay at one address; the programs hold it
    // through a shared_ptr.
    drain = std::thread([this] {
      char buffer[4096];
      ssize_t n;
      while ((n = ::read(err, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex);
        err_text.append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  ~ProgramPipes() {
    if (drain.joinable()) drain.join();
    if (out >= 0) ::close(out);
    if (err >= 0) ::close(err);
  }
  std::string err_so_far() {
    std::lock_guard lock(mutex);
    return err_text;
  }
};

namespace {

// pid is set to -1 after the wait, so a second stop, such as stop() followed by the destructor's,
// returns -1 without signalling anything.
int stop_program(int& pid) {
  if (pid < 0) return -1;
  ::kill(pid, SIGTERM);
  // SIGTERM lets the program shut down by itself. After 10 seconds, wait_for kills it with SIGKILL
  // and gives -1.
  int status = wait_for(pid, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  pid = -1;
  return status;
}

}  // namespace

WindowProgram::WindowProgram(const ProgramOptions& options) {
  Spawned child = spawn(options, {});
  pid_ = child.pid;
  pipes_ = std::make_shared<ProgramPipes>(child.out, child.err);
}

WindowProgram::~WindowProgram() { stop(); }

bool WindowProgram::running() const {
  int status = 0;
  // waitpid with WNOHANG gives 0 only while the child has not ended.
  return pid_ >= 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
}

std::string WindowProgram::err() const { return pipes_->err_so_far(); }

int WindowProgram::stop() { return stop_program(pid_); }

ServeProgram::ServeProgram(ProgramOptions options) {
  // With port 0 the program picks its own port, so the address has to be read from its output.
  Spawned child = spawn(options, {"--serve", "--port", "0"});
  pid_ = child.pid;
  pipes_ = std::make_shared<ProgramPipes>(child.out, child.err);

  // "Serving on http://127.0.0.1:PORT/?token=TOKEN"
  static const std::regex line(R"(Serving on (http://127\.0\.0\.1:[0-9]+)/\?token=([A-Za-z0-9_-]+))");
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Standard output is read for up to 30 seconds until the serve line appears. If the pipe closes
  // or time runs out, base_url_ stays empty and started() is false.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd fd{pipes_->out, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[1024];
    ssize_t n = ::read(pipes_->out, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    std::smatch match;
    // match[1] is the scheme, host and port without the trailing slash, and match[2] is the token
    // after "?token=".
    if (std::regex_search(out, match, line)) {
      base_url_ = match[1];
      token_ = match[2];
      break;
    }
  }
}

ServeProgram::~ServeProgram() { stop(); }

int ServeProgram::stop() { return stop_program(pid_); }

std::string ServeProgram::err() const { return pipes_->err_so_far(); }

// Checks err() every 10 ms; each call copies all of standard error so far and searches the whole
// of it.
bool ServeProgram::wait_for_err(const std::string& fragment, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (err().find(fragment) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

ServeProgram::Reply ServeProgram::post(const std::string& command, const std::string& args_json) const {
  // One static client is shared by every post. The request runs as a coroutine on the global
  // runtime's executor, and get() blocks this thread until the answer arrives.
  static http::Client client;
  http::Request request;
  request.method = "POST";
  // The command is percent-encoded into the path, and the token is sent in a header rather than in
  // the query string.
  request.url = base_url_ + "/ipc/" + text::percent_encode(command);
  request.headers = {{"X-Quivermantle-Token", token_}, {"Content-Type", "application/json"}};
  request.body = args_json;
  auto response =
      asio::co_spawn(rt::Runtime::global().executor(), client.send(std::move(request)), asio::use_future).get();
  // A transport failure becomes status 0 with the error's text as the body, which sets it apart
  // from any HTTP status.
  if (!response) return {0, response.error().text};
  return {response->status, response->body};
}

// Reads a line such as "VmRSS:   12345 kB". std::stol skips the spaces and stops before " kB",
// giving 12345. The name must match exactly up to the colon.
long process_status_kib(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace qm::test
