/*
 * Reads a whole file through read_file and keeps its bytes only when json::is_valid_utf8 accepts
 * them; check_utf8 is the shared test, and kNotUtf8Text is the one error it adds.
 */
#include "platform/fs/utf8_file.hpp"

#include <utility>

#include "platform/fs/atomic_file.hpp"
#include "platform/json/utf8.hpp"

namespace qm::fs {

Expected<void, std::string> check_utf8(std::string_view bytes) {
  if (!json::is_valid_utf8(bytes)) return unexpected(std::string(kNotUtf8Text));
  return {};
}

Expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return bytes;
  if (auto text = check_utf8(*bytes); !text) return unexpected(std::move(text).error());
  return bytes;
}

}  // namespace qm::fs
