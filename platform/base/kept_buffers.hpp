#pragma once

// Large buffers kept from one use to the next, so that a text of many megabytes made again every few seconds
// (a list's answer, a log read whole) goes into memory already touched, not into fresh pages that the kernel
// must clear first. A buffer unused for a minute goes back to the system, at the next use of its kind.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qm {

// Buffers below this size are not kept: fresh ones cost next to nothing.
inline constexpr std::size_t kKeptBufferMinimum = std::size_t{1} << 20;

template <class Buffer>
class KeptBuffers {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kUnusedFor{60};

  explicit KeptBuffers(std::size_t most) : most_(most) {}

  // The smallest kept buffer with room for `bytes`; none when no kept one is large enough.
  std::optional<Buffer> take(std::size_t bytes) {
    std::vector<Kept> dropped;
    std::lock_guard guard(mutex_);
    drop_unused(dropped);
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
      if (it->room >= bytes && (best == kept_.end() || it->room < best->room)) best = it;
    }
    if (best == kept_.end()) return std::nullopt;
    Buffer buffer = std::move(best->buffer);
    kept_.erase(best);
    return buffer;
  }

  // Keeps a buffer with `room` bytes for a later take(); the least recently kept one goes when there are
  // too many.
  void keep(Buffer buffer, std::size_t room) {
    if (room < kKeptBufferMinimum) return;
    std::vector<Kept> dropped;
    std::lock_guard guard(mutex_);
    drop_unused(dropped);
    kept_.push_back(Kept{std::move(buffer), room, Clock::now()});
    if (kept_.size() > most_) {
      dropped.push_back(std::move(kept_.front()));
      kept_.erase(kept_.begin());
    }
  }

 private:
  struct Kept {
    Buffer buffer;
    std::size_t room = 0;
    Clock::time_point since;
  };

  // Moved out to be freed once the lock is let go.
  void drop_unused(std::vector<Kept>& dropped) {
    const auto now = Clock::now();
    auto unused = [&](const Kept& kept) { return now - kept.since > kUnusedFor; };
    for (auto& kept : kept_) {
      if (unused(kept)) dropped.push_back(std::move(kept));
    }
    std::erase_if(kept_, unused);
  }

  std::mutex mutex_;
  std::vector<Kept> kept_;
  std::size_t most_;
};

// Answer texts: an empty string with room for at least `bytes` (kept memory where there is some; else
// fresh memory, in huge pages where the system gives them), and its hand-back once the text has been sent.
std::string take_text_buffer(std::size_t bytes);
void give_back_text_buffer(std::string buffer);

}  // namespace qm
