/*
 * Stands in for the application handle in tests, keeping emitted events, opened URIs and injected
 * failures under one mutex so that handler threads and the test thread can both use it.
 * call_command drives a command handler and blocks until its responder answers or the time-out
 * passes.
 */
#include "tests/support/test_app.hpp"

#include <condition_variable>
#include <memory>
#include <stdexcept>

namespace qm::test {

TestApp::TestApp(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

Expected<std::filesystem::path, std::string> TestApp::app_data_dir() const {
  std::lock_guard lock(mutex_);
  if (data_dir_error_) return unexpected(*data_dir_error_);
  return data_dir_;
}

void TestApp::emit(const std::string& event, const json::Value& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event, payload);
}

Expected<void, std::string> TestApp::open_uri(const std::string& uri) {
  std::lock_guard lock(mutex_);
  // With a failure set, the URI is not recorded, so opened_uris lists only successful opens.
  if (open_error_) return unexpected(*open_error_);
  opened_.push_back(uri);
  return {};
}

asio::any_io_executor TestApp::executor() { return rt::Runtime::global().executor(); }

void TestApp::fail_open(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

void TestApp::fail_data_dir(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  data_dir_error_ = std::move(error);
}

std::vector<std::pair<std::string, json::Value>> TestApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> TestApp::opened_uris() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

Answer call_command(const desktop::CommandHandler& handler, const std::string& command, const std::string& args_json,
                    std::chrono::milliseconds timeout) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    Answer answer;
  };
  // The shared state lives on the heap and is held by the responder too, so an answer that arrives
  // after the time-out still writes into live memory.
  auto shared = std::make_shared<Shared>();
  auto args = json::parse_tree(args_json);
  if (!args) throw std::invalid_argument("test arguments are not JSON: " + args.error());

  desktop::Invocation invocation;
  invocation.command = command;
  invocation.args = std::move(*args);
  invocation.window = "main";
  // A raw sink that counts every answer, so a second answer would show (the Responder itself drops it).
  invocation.responder = desktop::Responder([shared](bool ok, std::string text) {
    std::lock_guard lock(shared->mutex);
    // Only the first answer is stored; later ones just raise count, so a test can see a handler
    // that answered twice.
    if (shared->answer.count++ == 0) {
      shared->answer.ok = ok;
      if (ok) {
        shared->answer.text = std::move(text);
      } else {
        auto error = json::parse(text);
        // An error that parses as a JSON string is unwrapped to its text; any other error keeps
        // its raw text.
        shared->answer.text = error && error->is_string() ? error->get<std::string>() : text;
      }
    }
    shared->done.notify_all();
  });
  handler(std::move(invocation));

  std::unique_lock lock(shared->mutex);
  shared->done.wait_for(lock, timeout, [&] { return shared->answer.count > 0; });
  return shared->answer;
}

}  // namespace qm::test
