/*
 * Fills a caller's span from getrandom, looping until it is full, since one call may write fewer
 * bytes than asked.
 */
#include "platform/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <system_error>

namespace qm {

Expected<void, std::string> fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      // An interrupted call is retried; any other error ends the fill.
      if (errno == EINTR) continue;
      return unexpected(std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace qm
