/*
 * Checks that qm::Expected holds a value or an error, that value_or falls back on an error, and
 * that a default void Expected is a success.
 */
#include "platform/base/expected.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Expected, HoldsValueOrError) {
  qm::Expected<int, std::string> ok = 7;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  qm::Expected<int, std::string> bad = qm::unexpected(std::string("boom"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "boom");
  EXPECT_EQ(bad.value_or(3), 3);
  qm::Expected<void, std::string> done;
  EXPECT_TRUE(done);
  qm::Expected<void, std::string> failed = qm::unexpected(std::string("no"));
  EXPECT_EQ(failed.error(), "no");
}
