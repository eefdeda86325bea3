#pragma once

// Commands posted to the program in serve mode the way a page posts them, over one kept-alive loopback
// connection, the answer read in large reads and left as bytes: the client adds as little as it can to
// what the program spends.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include <asio.hpp>

namespace qm::bench {

class ServeClient {
 public:
  // `base_url` as the program printed it ("http://127.0.0.1:PORT").
  ServeClient(const std::string& base_url, std::string token) : token_(std::move(token)) {
    const std::string port = base_url.substr(base_url.rfind(':') + 1);
    host_ = "127.0.0.1:" + port;
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(std::stoi(port))});
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }

  struct Reply {
    int status = 0;
    std::string_view body;  // valid until the next post
  };

  Reply post(const std::string& command, const std::string& args_json = "{}") {
    const std::string request =
        "POST /ipc/" + command + " HTTP/1.1\r\nHost: " + host_ + "\r\nX-Quivermantle-Token: " + token_ +
        "\r\nOrigin: http://" + host_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(args_json.size()) + "\r\n\r\n" +
        args_json;
    asio::write(socket_, asio::buffer(request));
    std::size_t head_end = std::string::npos;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) read_more();
    const std::string head = pending_.substr(0, head_end);
    const auto length_at = head.find("Content-Length: ");
    if (length_at == std::string::npos) throw std::runtime_error("an answer without Content-Length: " + head);
    const std::size_t length = std::strtoull(head.c_str() + length_at + 16, nullptr, 10);
    pending_.erase(0, head_end + 4);
    // The body goes to memory kept from answer to answer, as a browser's network buffers are.
    if (body_.size() < length) body_.resize(length);
    const std::size_t first = std::min(length, pending_.size());
    pending_.copy(body_.data(), first);
    pending_.erase(0, first);
    for (std::size_t got = first; got < length;)
      got += socket_.read_some(asio::buffer(body_.data() + got, length - got));
    return {std::atoi(head.c_str() + 9), std::string_view(body_.data(), length)};
  }

 private:
  void read_more() {
    char chunk[65536];
    const std::size_t n = socket_.read_some(asio::buffer(chunk));
    pending_.append(chunk, n);
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_{io_};
  std::string host_;
  std::string token_;
  std::string pending_;  // received, not yet taken
  std::string body_;
};

}  // namespace qm::bench
