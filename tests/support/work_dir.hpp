#pragma once

// Temporary folders for tests.

#include <filesystem>

namespace qm::test {

// A fresh empty folder under the system's temporary folder, removed with everything in it (whatever its
// permissions) by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A fresh temporary folder made the working directory for the object's life; the old working directory
// comes back and the folder is removed at the end. Changes process state: use it in tests that run in a
// process of their own (ctest runs each test case so).
class TempWorkDir {
 public:
  TempWorkDir();
  ~TempWorkDir();
  TempWorkDir(const TempWorkDir&) = delete;
  TempWorkDir& operator=(const TempWorkDir&) = delete;
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path previous_;
  TempDir dir_;
};

}  // namespace qm::test
