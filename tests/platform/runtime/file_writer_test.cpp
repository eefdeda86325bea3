#include "platform/runtime/file_writer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "tests/support/child_process.hpp"

namespace {

// Tasks waiting for the writer hold no thread: one worker starts them all before any is answered, and each
// goes on on its own executor once answered.
TEST(FileWriter, TasksAwaitItsWorkWithoutHoldingAThread) {
  qm::rt::Runtime runtime(1);
  qm::rt::FileWriter writer;
  std::mutex mutex;
  std::vector<qm::rt::Deliver<int>> waiting;
  std::atomic<int> sum = 0;
  std::atomic<int> on_worker = 0;
  constexpr int kTasks = 50;
  for (int i = 0; i < kTasks; ++i) {
    qm::rt::spawn(
        runtime.executor(),
        [](std::mutex& m, std::vector<qm::rt::Deliver<int>>& w, std::atomic<int>& total,
           std::atomic<int>& worker_hits) -> asio::awaitable<void> {
          const std::thread::id worker = std::this_thread::get_id();
          auto delivered = qm::rt::await_delivery<int>([&m, &w](qm::rt::Deliver<int> deliver) {
            std::lock_guard guard(m);
            w.push_back(std::move(deliver));
          });
          total += co_await std::move(delivered);
          if (std::this_thread::get_id() == worker) ++worker_hits;
        }(mutex, waiting, sum, on_worker),
        [](const std::string&) {});
  }
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard guard(mutex);
      if (waiting.size() == kTasks) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<std::thread::id> ran_on;
  {
    std::lock_guard guard(mutex);
    ASSERT_EQ(waiting.size(), static_cast<std::size_t>(kTasks));
    for (auto& deliver : waiting) {
      writer.post([deliver, &ran_on] {
        ran_on.push_back(std::this_thread::get_id());
        deliver(1);
      });
    }
  }
  for (int i = 0; i < 2000 && sum < kTasks; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sum.load(), kTasks);
  EXPECT_EQ(on_worker.load(), kTasks);  // resumed on the runtime's one worker, not on the writer's thread
  // The writer done with its hand-overs to the runtime before the runtime goes.
  qm::rt::wait_delivery<int>([&writer](qm::rt::Deliver<int> deliver) { writer.post([deliver] { deliver(0); }); });
  runtime.shutdown();
  for (const auto& id : ran_on) EXPECT_EQ(id, ran_on.front());  // the writer's one thread
}

TEST(FileWriter, AForkedChildGetsAWriterOfItsOwn) {
#ifdef QM_FORK_WITH_THREADS_REFUSED
  GTEST_SKIP() << "ThreadSanitizer starts no thread after a fork of a process with threads";
#endif
  EXPECT_EQ(qm::rt::wait_delivery<int>(
                [](qm::rt::Deliver<int> deliver) { qm::rt::FileWriter::global().post([deliver] { deliver(1); }); }),
            1);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a writer that never answers ends the child by the signal
    const int got = qm::rt::wait_delivery<int>(
        [](qm::rt::Deliver<int> deliver) { qm::rt::FileWriter::global().post([deliver] { deliver(7); }); });
    ::_exit(got == 7 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Timed work runs once its time has come, in the order of the times, after the work handed over meanwhile;
// what has not come due when the writer ends is dropped.
TEST(FileWriter, TimedWorkWaitsForItsTimeAndForWorkHandedOver) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::vector<std::string> order;
  auto note = [&](const char* what) {
    std::lock_guard guard(mutex);
    order.emplace_back(what);
  };
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point later_at;
  {
    qm::rt::FileWriter writer;
    std::promise<void> gate;
    writer.post([opened = gate.get_future().share()] { opened.wait(); });  // the writer busy meanwhile
    writer.post_after(40ms, [&] {
      later_at = std::chrono::steady_clock::now();
      note("later");
    });
    writer.post_after(5ms, [&] { note("sooner"); });
    writer.post_after(1h, [&] { note("never"); });
    std::this_thread::sleep_for(10ms);  // "sooner" due, behind what is handed over now
    writer.post([&] { note("now"); });
    gate.set_value();
    qm::rt::wait_delivery<int>(
        [&writer](qm::rt::Deliver<int> deliver) { writer.post_after(50ms, [deliver] { deliver(0); }); });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"now", "sooner", "later"}));
  EXPECT_GE(later_at - start, 40ms);
}

}  // namespace
