/*
 * Product name, version and identifier as compile-time text constants.
 */
#pragma once

namespace qm {
inline constexpr const char* kProductName = "Quivermantle";
inline constexpr const char* kVersion = "0.6.0";
inline constexpr const char* kIdentifier = "com.quivermantle.desktop";
}  // namespace qm
