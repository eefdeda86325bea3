/*
 * Builds a random version 4 UUID from 16 system random bytes, written as lower-case hex in
 * 8-4-4-4-12 groups.
 */
#include "platform/base/task_id.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/base/random.hpp"
#include "platform/base/text.hpp"

namespace qm {

Expected<std::string, std::string> new_task_id() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_random(bytes); !filled) return unexpected("Failed to generate task id: " + filled.error());
  // Sets the high nibble of byte 6 to 4 (the version) and the top two bits of byte 8 to 10 (the
  // variant).
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    text::append_hex(id, bytes[i]);
  }
  return id;
}

}  // namespace qm
