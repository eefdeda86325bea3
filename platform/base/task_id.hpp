#pragma once

// Task ids: random version 4 UUIDs, 36 lower-case characters with hyphens.

#include <string>

#include "platform/base/expected.hpp"

namespace qm {

// 16 bytes from the operating system's random source; the error is the system's text.
Expected<std::string, std::string> new_task_id();

}  // namespace qm
