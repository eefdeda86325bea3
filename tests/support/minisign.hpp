#pragma once

// Signing with Debian's minisign program, for the updater's tests: a key pair made in a temporary folder
// and removed with it.

#include <filesystem>

#include "tests/support/test_app.hpp"
#include <string>
#include <string_view>

namespace qm::test {

class MinisignKey {
 public:
  MinisignKey();  // generates a key pair without a password
  ~MinisignKey();
  MinisignKey(const MinisignKey&) = delete;
  MinisignKey& operator=(const MinisignKey&) = delete;

  // Text of the public-key file, and its Base64 form as the updater's settings hold it.
  std::string public_key_file() const;
  std::string public_key_setting() const;
  // Text of the signature file of `data`; `legacy` makes an "Ed" signature of the data itself.
  std::string sign(std::string_view data, const std::string& trusted_comment = "timestamp:1 file:pkg",
                   bool legacy = false) const;
  // The signature of a release package: its trusted comment names the version and the platform.
  std::string sign_release(std::string_view data, const std::string& version, const std::string& platform,
                           bool legacy = false) const;

 private:
  TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
};

// Key pairs made once per test program, by number (0, 1, ...).
const MinisignKey& shared_key(unsigned which = 0);

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qm::test
