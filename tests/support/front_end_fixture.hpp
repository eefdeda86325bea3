#pragma once

// Fixtures of the front end (under ui/src) that tests write from the back end's own code and tables: the
// committed file must equal what the test writes, so that a fact changed on one side only fails. With
// QM_UPDATE_FIXTURES=1 the test rewrites the file instead:
//   QM_UPDATE_FIXTURES=1 ctest --test-dir build -R 'BackendErrorTexts|BackendFacts'

#include <string>
#include <string_view>

namespace qm::test {

// Expects the file at `path` (relative to the source tree) to hold exactly `written`, rewriting it first
// when QM_UPDATE_FIXTURES=1.
void expect_front_end_fixture(std::string_view path, const std::string& written);

}  // namespace qm::test
