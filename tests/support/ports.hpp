#pragma once

#include <cstdint>

namespace qm::test {
// A loopback port that nothing listens on: bound for a moment and let go.
std::uint16_t closed_port();
}  // namespace qm::test
