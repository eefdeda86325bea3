/*
 * RawPeer keeps every byte received on one blocking loopback connection in received_. Each
 * read_until call adds to it until its test holds, the peer closes, or the optional deadline
 * passes, and ended_by_ records which of these ended it. read_all and closed_without_a_word are
 * built on read_until. raw_exchange sends one request and splits the whole answer with
 * split_answer.
 */
#include "tests/support/raw_peer.hpp"

#include <poll.h>
#include <sys/socket.h>

namespace qm::test {

RawPeer::RawPeer(std::uint16_t port) { socket_.connect({asio::ip::make_address("127.0.0.1"), port}); }

void RawPeer::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

bool RawPeer::try_send(std::string_view bytes) {
  asio::error_code ec;
  asio::write(socket_, asio::buffer(bytes), ec);
  return !ec;
}

std::string RawPeer::read_until(const std::function<bool(const std::string& received)>& done) {
  // Cleared first so that ended_by describes only this call. The test runs before any read, so
  // text already received can satisfy it without touching the socket.
  ended_by_.clear();
  while (!done(received_)) {
    if (deadline_) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
      pollfd ready{socket_.native_handle(), POLLIN, 0};
      // With a deadline, poll waits at most the time left, and running out counts as timed_out.
      // Without one, read_some blocks until data arrives or the connection closes.
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        ended_by_ = asio::error::timed_out;
        break;
      }
    }
    char chunk[4096];
    auto n = socket_.read_some(asio::buffer(chunk), ended_by_);
    // Bytes from a read that ended with an error are kept before the loop stops.
    received_.append(chunk, n);
    if (ended_by_) break;
  }
  return received_;
}

bool RawPeer::closed_without_a_word(std::chrono::milliseconds limit) {
  forget();
  give_up_after(limit);
  // True only when nothing arrived and the read ended at end of file; a timeout or a reset gives
  // false.
  return read_all().empty() && ended_by_ == asio::error::eof;
}

void RawPeer::shutdown() { ::shutdown(socket_.native_handle(), SHUT_RDWR); }

std::string RawPeer::read_until(std::string_view marker) {
  return read_until([marker](const std::string& received) { return received.find(marker) != std::string::npos; });
}

std::string RawPeer::read_all() {
  return read_until([](const std::string&) { return false; });
}

RawAnswer split_answer(const std::string& raw) {
  RawAnswer answer;
  auto split = raw.find("\r\n\r\n");
  answer.head = raw.substr(0, split);
  answer.body = split == std::string::npos ? "" : raw.substr(split + 4);
  // The status is the three digits at offsets 9 to 11, so "HTTP/1.1 404 Not Found" gives 404.
  // Without a blank line, the whole text is the head and the body is empty.
  if (raw.size() > 12 && raw.starts_with("HTTP/")) answer.status = std::stoi(raw.substr(9, 3));
  return answer;
}

RawAnswer raw_exchange(std::uint16_t port, std::string_view request) {
  RawPeer peer(port);
  peer.send(request);
  return split_answer(peer.read_all());
}

}  // namespace qm::test
