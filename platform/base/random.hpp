#pragma once

// Bytes from the operating system's random source.

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/expected.hpp"

namespace qm {

// Fills `bytes` whole; the error is the system's text.
Expected<void, std::string> fill_random(std::span<std::uint8_t> bytes);

}  // namespace qm
