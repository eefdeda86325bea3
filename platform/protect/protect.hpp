#pragma once

// A secret kept for the current user only: encrypted with a random key that lives in the desktop's
// Secret Service, and written as a marked text so that a value saved in plain text earlier is still told
// apart and read.

#include <string>
#include <string_view>

#include "platform/base/expected.hpp"

namespace qm::protect {

// Marks the protected text form: the prefix, then Base64 of nonce and ciphertext.
inline constexpr std::string_view kPrefix = "qm-protected:v1:";

// Where the key lives in the Secret Service (schema name and the one attribute).
inline constexpr const char* kKeySchema = "com.quivermantle.desktop.TokenKey";
inline constexpr const char* kKeyAttribute = "purpose";
inline constexpr const char* kKeyAttributeValue = "credentials";

// The error of protect and unprotect while the keyring that holds the key is locked.
inline constexpr std::string_view kLockedText = "the Secret Service's keyring is locked; unlock it and try again";

bool is_protected(std::string_view stored);

// The protected text form of `plain`. Makes and stores the key on first use. Fails (never falls back to
// plain text) when the Secret Service cannot be reached or refuses to store the key.
Expected<std::string, std::string> protect(std::string_view plain);

// The plain value of a protected text; a text without the mark is returned unchanged.
Expected<std::string, std::string> unprotect(std::string_view stored);

}  // namespace qm::protect
