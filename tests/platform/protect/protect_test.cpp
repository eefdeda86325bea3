#include "platform/protect/protect.hpp"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "tests/support/secret_service.hpp"

namespace {

using qm::protect::is_protected;
using qm::protect::kPrefix;
using qm::protect::protect;
using qm::protect::unprotect;

void forget_key() {
  const SecretSchema schema = {
      qm::protect::kKeySchema,
      SECRET_SCHEMA_NONE,
      {{qm::protect::kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  GError* error = nullptr;
  secret_password_clear_sync(&schema, nullptr, &error, qm::protect::kKeyAttribute, qm::protect::kKeyAttributeValue,
                             nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
}

TEST(Protect, PlainTextPassesUnchanged) {
  for (std::string plain : {"", "abc123", "qm-protected:v0:xyz", "tok:en with spaces"}) {
    auto opened = unprotect(plain);
    ASSERT_TRUE(opened) << plain;
    EXPECT_EQ(*opened, plain);
    EXPECT_FALSE(is_protected(plain));
  }
}

TEST(Protect, RoundTripHidesTheSecret) {
  QM_REQUIRE_SECRET_SERVICE();
  for (std::string secret : {std::string("0123456789abcdefghijABCDEFGHIJ_-0123456789"), std::string(""),
                             std::string("t\xC3\xB6ken\twith tab")}) {
    auto sealed = protect(secret);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_TRUE(is_protected(*sealed));
    if (!secret.empty()) {
      EXPECT_EQ(sealed->find(secret), std::string::npos);
    }
    auto again = protect(secret);
    ASSERT_TRUE(again);
    EXPECT_NE(*sealed, *again) << "each sealing uses a fresh nonce";
    for (const auto& text : {*sealed, *again}) {
      auto opened = unprotect(text);
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(*opened, secret);
    }
  }
}

TEST(Protect, DamagedOrForeignTextIsRefused) {
  QM_REQUIRE_SECRET_SERVICE();
  auto sealed = protect("secret-token");
  ASSERT_TRUE(sealed) << sealed.error();
  std::string flipped = *sealed;
  flipped[kPrefix.size() + 40] = flipped[kPrefix.size() + 40] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      std::string(kPrefix) + "not base64!",
      std::string(kPrefix) + "QUJD",          // shorter than nonce and tag
      sealed->substr(0, sealed->size() - 4),  // cut short
      flipped,                                // altered ciphertext
  };
  for (const auto& text : cases) {
    auto opened = unprotect(text);
    ASSERT_FALSE(opened) << text;
    EXPECT_EQ(opened.error().find("secret-token"), std::string::npos);
  }
}

TEST(Protect, LostKeyCannotOpenButANewKeyIsMade) {
  QM_REQUIRE_SECRET_SERVICE();
  auto sealed = protect("before");
  ASSERT_TRUE(sealed) << sealed.error();
  forget_key();
  auto opened = unprotect(*sealed);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("not in the Secret Service"), std::string::npos) << opened.error();

  auto resealed = protect("after");
  ASSERT_TRUE(resealed) << resealed.error();
  auto reopened = unprotect(*resealed);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(*reopened, "after");
  EXPECT_FALSE(unprotect(*sealed)) << "a new key does not open what the old one sealed";
}

TEST(ProtectDeathTest, NoSecretServiceFailsWithoutFallingBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quivermantle-bus", 1);
        auto sealed = protect("secret-token");
        if (sealed) std::_Exit(1);
        if (sealed.error().find("Secret Service") == std::string::npos) std::_Exit(2);
        if (sealed.error().find("secret-token") != std::string::npos) std::_Exit(3);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
