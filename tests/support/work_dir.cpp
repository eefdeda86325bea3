#include "tests/support/work_dir.hpp"

#include <stdexcept>
#include <string>
#include <unistd.h>

namespace qm::test {

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so `pattern` becomes the new folder's path.
  std::string pattern = (std::filesystem::temp_directory_path() / "qm-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Adding owner rights first lets remove_all enter folders that a test made read-only; errors are
  // collected rather than thrown.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TempWorkDir::TempWorkDir() : previous_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.path()); }

TempWorkDir::~TempWorkDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

}  // namespace qm::test
