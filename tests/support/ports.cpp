/*
 * Binds port 0 on loopback so the system picks a free port. The acceptor closes on return.
 */
#include "tests/support/ports.hpp"

#include <asio.hpp>

namespace qm::test {

std::uint16_t closed_port() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace qm::test
