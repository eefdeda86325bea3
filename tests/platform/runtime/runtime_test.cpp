#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

TEST(Runtime, DetachedTaskFailureReachesHandler) {
  qm::rt::Runtime runtime(2);
  std::promise<std::string> failure;
  qm::rt::spawn(
      runtime.executor(),
      []() -> asio::awaitable<void> {
        co_await qm::rt::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("task broke");
      }(),
      [&](const std::string& text) { failure.set_value(text); });
  EXPECT_EQ(failure.get_future().get(), "task broke");
}

TEST(Runtime, ManyTasksRunConcurrently) {
  qm::rt::Runtime runtime(4);
  std::atomic<int> done = 0;
  std::promise<void> all;
  for (int i = 0; i < 100; ++i) {
    // The coroutine takes what it uses as parameters: a capturing lambda called as a temporary would be
    // gone (and its captures with it) by the time the coroutine resumes.
    qm::rt::spawn(
        runtime.executor(),
        [](std::atomic<int>& count, std::promise<void>& finished) -> asio::awaitable<void> {
          co_await qm::rt::sleep_for(std::chrono::milliseconds(5));
          if (++count == 100) finished.set_value();
        }(done, all),
        nullptr);
  }
  all.get_future().wait();
  EXPECT_EQ(done.load(), 100);
}
