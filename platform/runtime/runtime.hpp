#pragma once

// The asynchronous runtime: one io_context run by a pool of worker threads, and detached coroutines whose
// every failure reaches a handler (nothing vanishes in a detached task).

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

namespace qm::rt {

class Runtime {
 public:
  explicit Runtime(unsigned threads = 0);  // 0: one per core, at least 2
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return context_; }
  asio::any_io_executor executor() { return context_.get_executor(); }
  // Stops the workers and joins them; pending tasks are abandoned.
  void shutdown();

  // The process-wide runtime, created on first use.
  static Runtime& global();

 private:
  asio::io_context context_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// Text of a caught exception, for error answers and events.
std::string describe(const std::exception_ptr& error);

// Starts `task` detached. When it ends by an exception of any kind, `on_failure` is called with its text
// (on a worker thread); `on_failure` itself must not throw.
void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task,
           std::function<void(const std::string& failure)> on_failure);

// Waits for the given duration without holding a thread.
asio::awaitable<void> sleep_for(std::chrono::milliseconds duration);

}  // namespace qm::rt
