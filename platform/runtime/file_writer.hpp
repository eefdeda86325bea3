#pragma once

// The thread set aside for file work: the history logs' and the job store's writes run on it, one after
// another in the order they were handed over, so that no worker of the runtime waits on a disk. A task
// awaits what it handed over without holding a thread; any other thread may wait for it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <asio.hpp>

namespace qm::rt {

class FileWriter {
 public:
  FileWriter();
  // Runs what was handed over, then ends its thread.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Runs `work` on the writer's thread after everything handed over before it. `work` must not throw.
  void post(std::function<void()> work);
  // Runs `work` on the writer's thread once `delay` has passed and nothing handed over is waiting. Work
  // still waiting for its time when the writer ends is dropped.
  void post_after(std::chrono::steady_clock::duration delay, std::function<void()> work);
  bool on_writer_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // The process-wide writer, made on first use and never destroyed. A child made by fork() gets one of
  // its own (the parent's thread does not live on in it).
  static FileWriter& global();

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timed_;
  bool stopping_ = false;
  std::thread thread_;
};

// Hands a result over, once, from whichever thread produced it.
template <class T>
using Deliver = std::function<void(T)>;

// Starts work with `start`, which delivers its result once from any thread; the coroutine waits without
// holding a thread and goes on on its own executor.
template <class T>
asio::awaitable<T> await_delivery(std::function<void(Deliver<T>)> start) {
  auto initiation = [](auto handler, const std::function<void(Deliver<T>)>& begin) {
    using Handler = decltype(handler);
    auto executor = asio::get_associated_executor(handler);
    auto held = std::make_shared<Handler>(std::move(handler));
    begin([held, executor](T value) {
      asio::post(executor, [held, result = std::move(value)]() mutable { std::move (*held)(std::move(result)); });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(T)>(initiation, asio::use_awaitable,
                                                                                   std::move(start));
}

// The same for a thread that may block: waits for the delivery.
template <class T>
T wait_delivery(const std::function<void(Deliver<T>)>& start) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> future = promise->get_future();
  start([promise](T value) { promise->set_value(std::move(value)); });
  return future.get();
}

}  // namespace qm::rt
