#pragma once

// Files read as UTF-8 text, and the one refusal of bytes that are not.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/base/expected.hpp"

namespace qm::fs {

// The error of bytes that are not UTF-8 text.
inline constexpr const char* kNotUtf8Text = "stream did not contain valid UTF-8";

// Bytes already read, checked as UTF-8 text: the error is kNotUtf8Text.
Expected<void, std::string> check_utf8(std::string_view bytes);

// Reads a whole file as UTF-8 text; the error is the system's text, or kNotUtf8Text.
Expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace qm::fs
