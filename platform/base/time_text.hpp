#pragma once

// The current time as text: the stamp inside result names, and the time history logs and the job store
// write.

#include <string>

namespace qm::time_text {

enum class Clock { Utc, Local };
// The current time as "%Y%m%d_%H%M%S".
std::string file_time_stamp(Clock clock);
// The current local time as "%Y-%m-%d %H:%M:%S".
std::string local_time_text();

}  // namespace qm::time_text
