#pragma once

// Files of the source tree that tests write from the back end's own code and tables (the front end's
// fixtures under ui/src, the settings table in README.md): the committed text must equal what the test
// writes, so that a fact changed on one side only fails. With QM_UPDATE_FIXTURES=1 the test rewrites it
// instead:
//   QM_UPDATE_FIXTURES=1 ctest --test-dir build -R 'BackendErrorTexts|BackendFacts|SettingsReadme'

#include <string>
#include <string_view>

namespace qm::test {

// Expects the file at `path` (relative to the source tree) to hold exactly `written`, rewriting it first
// when QM_UPDATE_FIXTURES=1.
void expect_fixture_file(std::string_view path, const std::string& written);

// The same for the lines between "<!-- BEGIN name -->" and "<!-- END name -->" in the file at `path`; the
// rest of the file is the author's.
void expect_fixture_block(std::string_view path, std::string_view name, const std::string& written);

}  // namespace qm::test
