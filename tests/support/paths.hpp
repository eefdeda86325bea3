#pragma once

#include <string>

namespace qm::test {
// Folder of the source tree and of the build, for fixtures and helper programs.
inline std::string source_dir() { return QM_SOURCE_DIR; }
inline std::string binary_dir() { return QM_BINARY_DIR; }
// The shared fixtures beside the repository.
inline std::string shared_fixture(const std::string& name) {
  return std::string(QM_SOURCE_DIR) + "/../shared/fixtures/" + name;
}
}  // namespace qm::test
