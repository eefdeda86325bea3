#include "platform/base/time_text.hpp"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace qm::time_text {
namespace {

TEST(FileTimeStamp, FormsAndClocks) {
  const std::regex stamp(R"(\d{8}_\d{6})");
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string a = file_time_stamp(Clock::Utc);
    std::string b = file_time_stamp(Clock::Utc);
    ASSERT_TRUE(std::regex_match(a, stamp)) << a;
    if (a == b) break;  // same second gives the same text; a second boundary may fall between
    ASSERT_LT(attempt, 2);
  }
  EXPECT_TRUE(std::regex_match(file_time_stamp(Clock::Local), stamp));
  EXPECT_TRUE(std::regex_match(local_time_text(), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")));
}

TEST(FileTimeStamp, LocalDiffersFromUtcByTheZoneOffset) {
  // Runs in its own process under ctest, so changing TZ here is contained.
  ::setenv("TZ", "UTC-05:30", 1);
  ::tzset();
  std::string utc, local;
  do {
    utc = file_time_stamp(Clock::Utc);
    local = file_time_stamp(Clock::Local);
  } while (utc != file_time_stamp(Clock::Utc));
  auto parse = [](const std::string& s) {
    std::tm t{};
    strptime(s.c_str(), "%Y%m%d_%H%M%S", &t);
    return timegm(&t);
  };
  EXPECT_EQ(parse(local) - parse(utc), 5 * 3600 + 30 * 60);
}

}  // namespace
}  // namespace qm::time_text
