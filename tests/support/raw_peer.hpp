#pragma once

// A blocking raw-socket HTTP peer on 127.0.0.1: requests written as bytes, answers read as bytes, so a
// server is tested without our own client in between.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

namespace qm::test {

class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port);
  void send(std::string_view bytes);
  // Sends, or gives false once the connection can take no more.
  bool try_send(std::string_view bytes);
  // Reads until `done` holds for everything received (or the peer closed); returns everything received.
  std::string read_until(const std::function<bool(const std::string& received)>& done);
  // Reads until `marker` has been received.
  std::string read_until(std::string_view marker);
  // Reads until the peer closes.
  std::string read_all();
  const std::string& received() const { return received_; }
  // Forgets what was received so far.
  void forget() { received_.clear(); }
  // Later reads end, with asio::error::timed_out, once `limit` from now has passed.
  void give_up_after(std::chrono::milliseconds limit) { deadline_ = std::chrono::steady_clock::now() + limit; }
  // Why the last read ended early: asio::error::eof when the peer closed; none when `done` held.
  const asio::error_code& ended_by() const { return ended_by_; }
  // Forgets what was received, then reads: true when the peer closes within `limit` without sending more.
  bool closed_without_a_word(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Shuts the connection down both ways, waking a read blocked on another thread.
  void shutdown();

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string received_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  asio::error_code ended_by_;
};

// An answer read whole: its status (0 when there is no status line), head and body.
struct RawAnswer {
  int status = 0;
  std::string head, body;
};
RawAnswer split_answer(const std::string& raw);

// One request over a fresh connection, read until the server closes it.
RawAnswer raw_exchange(std::uint16_t port, std::string_view request);

}  // namespace qm::test
