/*
 * Formats the current second as text, in UTC or local time, by filling broken-down time and
 * passing it to strftime with a fixed pattern.
 */
#include "platform/base/time_text.hpp"

#include <cstddef>
#include <ctime>

namespace qm::time_text {

namespace {

std::string format_now(Clock clock, const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm parts{};
  if (clock == Clock::Utc) {
    ::gmtime_r(&now, &parts);
  } else {
    ::localtime_r(&now, &parts);
  }
  char buffer[64];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"  // both callers pass a literal pattern
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &parts);
#pragma GCC diagnostic pop
  // strftime returns 0 when the text does not fit the 64 bytes, which gives an empty string; the
  // two patterns here produce 15 and 19 characters.
  return std::string(buffer, n);
}

}  // namespace

std::string file_time_stamp(Clock clock) { return format_now(clock, "%Y%m%d_%H%M%S"); }

std::string local_time_text() { return format_now(Clock::Local, "%Y-%m-%d %H:%M:%S"); }

}  // namespace qm::time_text
