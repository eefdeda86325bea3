#pragma once

#include <cstdlib>

namespace qm::test {
// True inside the test command's private D-Bus session with its throw-away keyring. Tests that store or
// delete Secret Service items skip elsewhere, so they never touch a user's own keyring.
inline bool private_secret_service() {
  const char* flag = std::getenv("QM_TEST_SECRET_SERVICE");
  return flag && *flag == '1';
}
}  // namespace qm::test

#define QM_REQUIRE_SECRET_SERVICE()                                                \
  do {                                                                             \
    if (!::qm::test::private_secret_service())                                     \
      GTEST_SKIP() << "needs the private Secret Service of scripts/test-inner.sh"; \
  } while (0)
