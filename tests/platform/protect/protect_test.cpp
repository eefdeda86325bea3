/*
 * Tests protect, which seals a secret into text that starts with kPrefix using a key kept in the
 * desktop Secret Service, and unprotect, which opens such text and returns any other text
 * unchanged. Tests that need the service go through QM_REQUIRE_SECRET_SERVICE. forget_key deletes
 * the stored key so that the next protect must make a new one. The locked-keyring test runs this
 * same binary again inside a D-Bus session of its own with its own keyring daemon, and the death
 * test points the session bus at a missing socket so that sealing must fail with an error.
 */
#include "platform/protect/protect.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gio/gio.h>
#include <libsecret/secret.h>

#include "tests/support/secret_service.hpp"
#include "tests/support/work_dir.hpp"

namespace {

using qm::protect::is_protected;
using qm::protect::kPrefix;
using qm::protect::protect;
using qm::protect::unprotect;

// Builds a schema named kKeySchema with the one string attribute kKeyAttribute; the nullptr entry
// ends the attribute list, and the final nullptr of the call ends the attribute/value pairs.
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

// Text that does not start with kPrefix, including empty text and text that only resembles a
// prefix, comes back as it is and is not counted as protected; this test does not use
// QM_REQUIRE_SECRET_SERVICE.
TEST(Protect, PlainTextPassesUnchanged) {
  for (std::string plain : {"", "abc123", "qm-protected:v0:xyz", "tok:en with spaces"}) {
    auto opened = unprotect(plain);
    ASSERT_TRUE(opened) << plain;
    EXPECT_EQ(*opened, plain);
    EXPECT_FALSE(is_protected(plain));
  }
}

// The secrets include an empty one and non-ASCII bytes with a tab; the search for the secret is
// skipped when it is empty, since find("") always matches at 0.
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

// Each damaged text must be refused, and the error must not contain the plaintext.
TEST(Protect, DamagedOrForeignTextIsRefused) {
  QM_REQUIRE_SECRET_SERVICE();
  auto sealed = protect("secret-token");
  ASSERT_TRUE(sealed) << sealed.error();
  std::string flipped = *sealed;
  // Writes B where the character is A and A everywhere else, so the character 40 past the prefix
  // always changes.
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

// Once the key is deleted, old text reports that it is not in the Secret Service; protect then
// makes a fresh key, and the old text still fails under that key.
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

// A locked keyring is named as such, both where the key is read and where it is stored. The keyring is
// one of the test's own, in a D-Bus session of its own without a display (so that no unlock prompt can
// wait for an answer), and the keyring of the other tests is never locked.
TEST(Protect, ALockedKeyringSaysItIsLocked) {
  // The variable is set only in the child run that the command built below starts, inside the
  // private session.
  if (std::getenv("QM_TEST_LOCKED_KEYRING")) {
    // The session's keyring daemon takes its name on the bus a moment after it has started; asked before,
    // the bus would start another one, without the keyring.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << error->message;
    // Polls up to 200 times, 25 ms apart, which is about five seconds.
    bool owned = false;
    for (int wait = 0; wait < 200 && !owned; ++wait) {
      GVariant* reply =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        owned = has;
        g_variant_unref(reply);
      }
      if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    g_object_unref(bus);
    ASSERT_TRUE(owned) << "the keyring daemon did not start";
    // Even once the daemon owns its name, the default collection can take a moment to appear, so
    // it is polled the same way.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* keyring = nullptr;
    for (int wait = 0; wait < 200 && !keyring; ++wait) {
      keyring = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                                 nullptr);
      if (!keyring) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_NE(keyring, nullptr) << "the keyring was not made";
    // Seals before locking so that the key is in the keyring; after the lock, both reading and
    // storing the key must report kLockedText.
    auto sealed = protect("secret-token");
    ASSERT_TRUE(sealed) << sealed.error();
    GList* objects = g_list_append(nullptr, keyring);
    // The call returns the number of objects it locked, so 1 means the keyring itself is now
    // locked.
    ASSERT_EQ(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1) << error->message;
    g_list_free(objects);
    auto opened = unprotect(*sealed);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), qm::protect::kLockedText);
    auto again = protect("another-token");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), qm::protect::kLockedText);
    g_object_unref(keyring);
    g_object_unref(service);
    return;
  }
  // In the parent run, the test is skipped unless both tools are on PATH.
  if (std::system("command -v dbus-run-session gnome-keyring-daemon > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  }
  qm::test::TempDir session;
  const std::string dir = session.path().string();
  // Unsets the display and bus variables so that no prompt can appear and dbus-run-session starts
  // a new bus. The daemon is unlocked with a password piped in, its output is evaluated into the
  // environment, and the binary, found through /proc/self/exe, runs only this test with the
  // temporary directory as $1. All output goes to a file so that a failure can show it.
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL QM_TEST_LOCKED_KEYRING=1 "
      "dbus-run-session -- "
      "sh -c 'eval \"$(printf test | XDG_DATA_HOME=\"$1/data\" XDG_RUNTIME_DIR=\"$1\" gnome-keyring-daemon --unlock "
      "--components=secrets)\"; export GNOME_KEYRING_CONTROL; exec \"$0\" "
      "--gtest_filter=Protect.ALockedKeyringSaysItIsLocked' " +
      std::filesystem::read_symlink("/proc/self/exe").string() + " " + dir + " > " + dir + "/out 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream out(dir + "/out");
  const std::string said((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

// The threadsafe style runs the death test in a freshly executed child, so the setenv changes only
// that child; exit codes 1 to 3 tell which check failed.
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
