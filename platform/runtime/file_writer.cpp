#include "platform/runtime/file_writer.hpp"

#include <pthread.h>

#include <atomic>

namespace qm::rt {

namespace {

std::atomic<FileWriter*> current_writer{nullptr};
std::mutex& creation_lock() {
  static std::mutex lock;
  return lock;
}

// In a forked child the parent's writer thread is gone: the child makes a writer of its own when it first
// needs one. (The parent's is left as it is: its state may be mid-change.)
void forget_writer_in_child() { current_writer.store(nullptr); }

}  // namespace

FileWriter::FileWriter() : thread_([this] { run(); }) {}

FileWriter::~FileWriter() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void FileWriter::post(std::function<void()> work) {
  {
    std::lock_guard guard(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void FileWriter::post_after(std::chrono::steady_clock::duration delay, std::function<void()> work) {
  {
    std::lock_guard guard(mutex_);
    timed_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
  }
  wake_.notify_one();
}

void FileWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    std::function<void()> work;
    if (!queue_.empty()) {
      work = std::move(queue_.front());
      queue_.pop_front();
    } else if (stopping_) {
      return;
    } else if (!timed_.empty() && timed_.begin()->first <= std::chrono::steady_clock::now()) {
      work = std::move(timed_.begin()->second);
      timed_.erase(timed_.begin());
    } else if (timed_.empty()) {
      wake_.wait(lock);
      continue;
    } else {
      wake_.wait_until(lock, timed_.begin()->first);
      continue;
    }
    lock.unlock();
    work();
    lock.lock();
  }
}

FileWriter& FileWriter::global() {
  if (FileWriter* writer = current_writer.load(std::memory_order_acquire)) return *writer;
  std::lock_guard guard(creation_lock());
  FileWriter* writer = current_writer.load(std::memory_order_acquire);
  if (!writer) {
    static std::once_flag fork_handler;
    std::call_once(fork_handler, [] { ::pthread_atfork(nullptr, nullptr, forget_writer_in_child); });
    writer = new FileWriter();  // never destroyed: tasks may hand work over while the process exits
    current_writer.store(writer, std::memory_order_release);
  }
  return *writer;
}

}  // namespace qm::rt
