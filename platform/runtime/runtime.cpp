/*
 * Runs one io_context on a pool of worker threads and starts detached coroutines whose exceptions
 * become text for a caller's handler. The work guard keeps run() from returning while the queue is
 * empty, so workers leave only once shutdown drops the guard and stops the context.
 */
#include "platform/runtime/runtime.hpp"

#include <algorithm>
#include <cstdio>

namespace qm::rt {

Runtime::Runtime(unsigned threads) : guard_(asio::make_work_guard(context_)) {
  // On a one-core machine, or one whose core count is unknown (reported as 0), the pool still gets
  // 2 workers.
  if (threads == 0) threads = std::max(2U, std::thread::hardware_concurrency());
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    workers_.emplace_back([this] {
      // An exception thrown by a handler unwinds out of run(); it is logged and run() is entered
      // again, so the worker stays in the pool. Only a normal return from run(), after the context
      // is stopped, ends the worker.
      for (;;) {
        try {
          context_.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Warning: runtime task failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "Warning: runtime task failed\n");
        }
      }
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  // Dropping the guard and then stopping makes run() return in every worker even with handlers
  // still queued; those handlers are abandoned.
  guard_.reset();
  context_.stop();
  for (auto& worker : workers_) {
    // A worker that calls shutdown itself cannot join its own thread, so it is detached instead.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id())
      worker.join();
    else if (worker.joinable())
      worker.detach();
  }
  workers_.clear();
}

Runtime& Runtime::global() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* runtime = new Runtime();
  return *runtime;
}

std::string describe(const std::exception_ptr& error) {
  // A null exception_ptr gives the same text as an exception that is not a std::exception.
  if (!error) return "unknown error";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

void spawn(const asio::any_io_executor& executor, asio::awaitable<void> task,
           std::function<void(const std::string& failure)> on_failure) {
  asio::co_spawn(executor, std::move(task), [on_failure = std::move(on_failure)](const std::exception_ptr& error) {
    // co_spawn's completion gets a null exception_ptr when the task ends normally; only a real
    // failure with a handler set is reported, and a throwing handler is logged instead of escaping
    // into the worker.
    if (!error || !on_failure) return;
    try {
      on_failure(describe(error));
    } catch (...) {
      std::fprintf(stderr, "Warning: task failure handler failed\n");
    }
  });
}

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
  // The timer lives in the coroutine frame; the wait suspends the coroutine without holding a
  // worker.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace qm::rt
