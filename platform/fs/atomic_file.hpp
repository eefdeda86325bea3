#pragma once

// Whole-file writes that never leave a torn file behind: the bytes go to a new temporary file beside the
// target, are flushed to disk, and the temporary file is renamed over the target. A crash, a kill or a full
// disk leaves either the old file or the new one; two saves to one path at once each write their own
// temporary file, and the later rename wins whole.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/base/expected.hpp"

namespace qm::fs {

struct WriteOptions {
  // Permission bits of the written file (e.g. 0600). Unset: those of the file being replaced, or
  // 0666 less the umask for a new file.
  std::optional<mode_t> mode;
};

// Writes `bytes` as the whole content of `target`. The folder must exist. The error is the system's text
// ("No such file or directory", "No space left on device", ...).
Expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                                              const WriteOptions& options = {});

// Reads a whole file; the error is the system's text.
Expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The system's text for an errno value, in the C locale's wording.
std::string error_text(int error_number);

}  // namespace qm::fs
