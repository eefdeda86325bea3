#pragma once

// An application handle for tests: a fixed application data folder, events and opened URIs recorded,
// tasks on the process's runtime; and a way to call a command handler and wait for its one answer.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop/command.hpp"
#include "src/dispatch/app_state.hpp"
#include "tests/support/work_dir.hpp"

namespace qm::test {

class TestApp : public app::AppHandle {
 public:
  explicit TestApp(std::filesystem::path data_dir);

  Expected<std::filesystem::path, std::string> app_data_dir() const override;
  void emit(const std::string& event, const json::Value& payload) override;
  Expected<void, std::string> open_uri(const std::string& uri) override;
  asio::any_io_executor executor() override;

  // Makes app_data_dir() fail with this text (nullopt: succeed again).
  void fail_data_dir(std::optional<std::string> error);
  // open_uri fails with this text (none: it succeeds).
  void fail_open(std::optional<std::string> error);
  std::vector<std::pair<std::string, json::Value>> events() const;
  std::vector<std::string> opened_uris() const;

 private:
  std::filesystem::path data_dir_;
  mutable std::mutex mutex_;
  std::optional<std::string> data_dir_error_;
  std::optional<std::string> open_error_;
  std::vector<std::pair<std::string, json::Value>> events_;
  std::vector<std::string> opened_;
};

struct Answer {
  bool ok = false;
  std::string text;  // JSON text of the answer; on failure the error text itself
  int count = 0;     // how many times the call was answered
};

// Calls `handler` with the command and the arguments (JSON text) and waits for the answer. A call not
// answered within `timeout` gives count 0.
Answer call_command(const desktop::CommandHandler& handler, const std::string& command,
                    const std::string& args_json = "{}", std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace qm::test
