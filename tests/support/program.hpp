#pragma once

// Runs build/quivermantle as a child process: to its end (start-up failures), or in serve mode with
// commands posted to it over loopback HTTP.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

struct ProgramOptions {
  std::vector<std::string> args;  // after the program's name
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::filesystem::path cwd;  // empty: the test's own
};

struct ProgramResult {
  int exit_status = -1;  // -1 when it did not end in time (it is then killed)
  std::string out;
  std::string err;
};

// The path of the program under test.
std::filesystem::path program_path();

// Runs the program to its end.
ProgramResult run_program(const ProgramOptions& options, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Standard error of a program left running, read by a thread of its own.
struct ProgramPipes;

// The program with its window (no serve mode added), started and left running; the destructor ends it.
class WindowProgram {
 public:
  explicit WindowProgram(const ProgramOptions& options);
  ~WindowProgram();
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;

  int pid() const { return pid_; }
  // True while the program has not ended.
  bool running() const;
  // What the program wrote to standard error so far.
  std::string err() const;
  // Ends the program with SIGTERM and waits for it; its exit status (128 + the signal when one ended it).
  int stop();

 private:
  int pid_ = -1;
  std::shared_ptr<ProgramPipes> pipes_;
};

// The program in serve mode ("--serve --port 0" added to the arguments), started and waited for until it
// prints its address. The destructor ends it.
class ServeProgram {
 public:
  explicit ServeProgram(ProgramOptions options);
  ~ServeProgram();
  ServeProgram(const ServeProgram&) = delete;
  ServeProgram& operator=(const ServeProgram&) = delete;

  bool started() const { return !base_url_.empty(); }
  int pid() const { return pid_; }
  const std::string& base_url() const { return base_url_; }  // "http://127.0.0.1:PORT"
  const std::string& token() const { return token_; }

  struct Reply {
    int status = 0;    // 200 answer, 400 error, 0 when the request failed
    std::string body;  // the answer as JSON text; for 400 a JSON string holding the error text
  };
  Reply post(const std::string& command, const std::string& args_json = "{}") const;
  // What the program wrote to standard error so far.
  std::string err() const;
  // Waits until standard error holds `fragment`.
  bool wait_for_err(const std::string& fragment, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Stops the program and waits for it; its exit status.
  int stop();

 private:
  int pid_ = -1;
  std::string base_url_;
  std::string token_;
  std::shared_ptr<ProgramPipes> pipes_;
};

// A size in KiB from /proc/<pid>/status ("VmRSS", "RssAnon", "VmHWM"); -1 when it cannot be read.
long process_status_kib(int pid, const std::string& field);

}  // namespace qm::test
