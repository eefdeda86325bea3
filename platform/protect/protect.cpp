/*
 * Seals short secrets with libsodium's secretbox under one key kept in the Secret Service, which
 * it reaches through libsecret. protect() looks the key up, or creates and stores it on first use.
 * It then returns kPrefix followed by base64 of a random nonce and the sealed bytes. unprotect()
 * reverses this but never creates a key, so a missing key is reported as an error, and text
 * without the prefix passes through it unchanged. key_mutex guards every lookup and creation.
 */
#include "platform/protect/protect.hpp"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <libsecret/secret.h>
#include <sodium.h>

#include "platform/base/glib_ptr.hpp"

namespace qm::protect {
namespace {

const SecretSchema* key_schema() {
  // One string attribute, kKeyAttribute, identifies the key item; the entry with a nullptr name
  // ends the attribute list.
  static const SecretSchema schema = {
      kKeySchema,
      SECRET_SCHEMA_NONE,
      {{kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

// Serialises key creation so two first uses cannot store two different keys.
std::mutex key_mutex;

// Holds the secretbox key. It is zeroed at construction and destruction and cannot be copied, so
// the key bytes stay in one place that is wiped on exit.
struct Key {
  unsigned char bytes[crypto_secretbox_KEYBYTES];
  Key() { sodium_memzero(bytes, sizeof bytes); }
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

bool ready() {
  // sodium_init returns a negative value on failure. The static runs it once and keeps the result
  // for every later call.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

std::string error_text(const glib::ErrorPtr& error) {
  return error && error->message ? error->message : "unknown error";
}

// A password handed out by libsecret, wiped and freed by secret_password_free.
struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

std::string to_base64(const unsigned char* data, size_t size) {
  // The encoded length counts a terminating NUL, and the resize to strlen drops it.
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool from_base64(std::string_view text, std::vector<unsigned char>& out) {
  // Decoded data is never longer than its base64 text, so text.size() bytes is enough room. With
  // no ignore set, a character outside the alphabet stops decoding early, and end then falls short
  // of the text's end, which fails.
  out.assign(text.size(), 0);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return false;
  }
  out.resize(length);
  return true;
}

// Whether the keyring that takes the key, the Secret Service's default collection, is locked.
bool default_keyring_locked() {
  glib::ErrorPtr error;
  glib::ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, glib::out(error)));
  // When the service or the collection cannot be reached, this returns false, so the caller's own
  // error message stands.
  if (!service) return false;
  glib::ObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, glib::out(error)));
  return collection && secret_collection_get_locked(collection.get());
}

// Looks the key up (the Secret Service may ask the user to unlock its keyring). found=false with no error
// when the Secret Service holds none; a keyring left locked is an error of its own.
Expected<void, std::string> lookup_key(Key& key, bool& found) {
  found = false;
  glib::ErrorPtr error;
  PasswordPtr stored(
      secret_password_lookup_sync(key_schema(), nullptr, glib::out(error), kKeyAttribute, kKeyAttributeValue, nullptr));
  if (error) return unexpected("the Secret Service is not available: " + error_text(error));
  // A locked keyring can hide a stored key, so a missing key counts as not found only after the
  // lock has been checked.
  if (!stored && default_keyring_locked()) return unexpected(std::string(kLockedText));
  if (!stored) return {};
  std::vector<unsigned char> raw;
  const bool decoded = from_base64(stored.get(), raw);
  // Frees the password through secret_password_free as soon as it has been decoded.
  stored.reset();
  // Exactly crypto_secretbox_KEYBYTES decoded bytes are required, and raw is wiped on both paths.
  if (!decoded || raw.size() != sizeof key.bytes) {
    sodium_memzero(raw.data(), raw.size());
    return unexpected(std::string("the key in the Secret Service is damaged"));
  }
  std::memcpy(key.bytes, raw.data(), sizeof key.bytes);
  sodium_memzero(raw.data(), raw.size());
  found = true;
  return {};
}

Expected<void, std::string> lookup_or_create_key(Key& key) {
  std::lock_guard lock(key_mutex);
  bool found = false;
  if (auto looked = lookup_key(key, found); !looked) return looked;
  if (found) return {};
  // Reached only when the lookup found no key. If storing then fails, an error is returned, so
  // protect() never seals with a key the Secret Service did not keep.
  crypto_secretbox_keygen(key.bytes);
  std::string text = to_base64(key.bytes, sizeof key.bytes);
  glib::ErrorPtr error;
  const gboolean stored =
      secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Quivermantle credentials key", text.c_str(),
                                 nullptr, glib::out(error), kKeyAttribute, kKeyAttributeValue, nullptr);
  // Wipes the base64 copy of the key whether or not storing worked.
  sodium_memzero(text.data(), text.size());
  if ((error || !stored) && default_keyring_locked()) return unexpected(std::string(kLockedText));
  if (error || !stored) return unexpected("the Secret Service did not store the key: " + error_text(error));
  return {};
}

}  // namespace

bool is_protected(std::string_view stored) { return stored.starts_with(kPrefix); }

Expected<std::string, std::string> protect(std::string_view plain) {
  if (!ready()) return unexpected(std::string("the cryptography library could not be initialised"));
  Key key;
  if (auto got = lookup_or_create_key(key); !got) return unexpected(std::move(got).error());

  // The nonce comes first, followed by the MAC and ciphertext that crypto_secretbox_easy writes.
  // Example: a 5-byte secret gives 24 + 16 + 5 = 45 bytes, which is 60 base64 characters after the
  // prefix.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = sealed.data();
  // A fresh random nonce on each call, so sealing the same text twice gives different output.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(sealed.data() + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nonce, key.bytes);
  return std::string(kPrefix) + to_base64(sealed.data(), sealed.size());
}

Expected<std::string, std::string> unprotect(std::string_view stored) {
  // Text without the prefix is returned as is, so values stored unprotected read back unchanged.
  if (!is_protected(stored)) return std::string(stored);
  if (!ready()) return unexpected(std::string("the cryptography library could not be initialised"));

  std::vector<unsigned char> sealed;
  // The minimum size keeps cipher_size at least MACBYTES below, so the plain length cannot wrap.
  if (!from_base64(stored.substr(kPrefix.size()), sealed) ||
      sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return unexpected(std::string("the protected token is damaged"));
  }
  Key key;
  bool found = false;
  {
    // Only the lookup holds the lock; opening the box uses no shared state.
    std::lock_guard lock(key_mutex);
    if (auto looked = lookup_key(key, found); !looked) return unexpected(std::move(looked).error());
  }
  if (!found) return unexpected(std::string("the key of the protected token is not in the Secret Service"));

  const size_t cipher_size = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_size - crypto_secretbox_MACBYTES, '\0');
  // Fails when the MAC does not match, as with a different key or altered bytes, and plain is then
  // discarded.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                 sealed.data() + crypto_secretbox_NONCEBYTES, cipher_size, sealed.data(),
                                 key.bytes) != 0) {
    return unexpected(std::string("the protected token does not open with the key in the Secret Service"));
  }
  return plain;
}

}  // namespace qm::protect
