#pragma once

// The real program in serve mode with its event stream, for end-to-end tests: ServeProgram started in a
// fresh XDG_DATA_HOME with the environment given, and the server-sent events it emits collected.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/json/tree.hpp"
#include "tests/support/program.hpp"
#include "tests/support/test_app.hpp"

namespace qm::test {

class RawPeer;

struct ServeEvent {
  std::string name;
  json::Value payload;
};

struct ServeAnswer {
  int status = 0;     // 200 success, 400 error; 0 when no answer came
  std::string body;   // the answer's JSON text
  json::Value value;  // the body parsed (the error text as a JSON string on failure)
  bool ok() const { return status == 200; }
  // The error text of a failed command.
  std::string error() const { return value.is_string() ? value.get<std::string>() : body; }
};

class ServeApp {
 public:
  // What goes into the application data folder (given, already made) before the program starts.
  using Seed = std::function<void(const std::filesystem::path& data_dir)>;

  // `env`: variables for the program, on top of the test's own environment without CF_ACCOUNT_ID and
  // CF_API_TOKEN; XDG_DATA_HOME is set to a fresh folder, seeded by `seed`. Starts the program and the event
  // stream.
  explicit ServeApp(std::map<std::string, std::string> env = {}, const Seed& seed = {});
  ~ServeApp();
  ServeApp(const ServeApp&) = delete;
  ServeApp& operator=(const ServeApp&) = delete;

  // The application data folder, the program's working directory.
  std::filesystem::path data_dir() const;
  const ServeProgram& program() const { return program_; }

  // POST /ipc/<command> with the arguments object as JSON text; waits for the answer.
  ServeAnswer call(const std::string& command, const std::string& args_json) const;

  // Every event received so far, in arrival order.
  std::vector<ServeEvent> events() const;
  // Waits until `count` events pass `match`; gives those that did (fewer on time-out).
  std::vector<ServeEvent> wait_events(const std::function<bool(const ServeEvent&)>& match, std::size_t count,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

 private:
  TempDir home_;
  ServeProgram program_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::unique_ptr<RawPeer> events_peer_;
  std::thread events_thread_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ServeEvent> events_;
};

}  // namespace qm::test
