/*
 * Verifies and installs updates. Keys and signatures in minisign's text form are parsed into their
 * parts, and a package, held in memory or as a mapped file, is checked against both its signature
 * and the signed trusted comment, which must name the expected release version and platform.
 * Release versions are parsed and ordered by semantic-versioning rules, and the update manifest is
 * read into its platform packages. A verified download is installed by renaming it over the
 * running executable, and remove_download_leftovers clears earlier downloads that no running
 * process still holds locked. libsodium is started once and shared by every check.
 */
#include "platform/desktop/plugins/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/text.hpp"
#include "platform/fs/atomic_file.hpp"
#include "platform/json/tree.hpp"

namespace qm::desktop::updater {
namespace {

bool sodium_ready() {
  // sodium_init runs once per process; later calls return the cached result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict Base64 (standard alphabet, padded); nullopt on any other byte.
std::optional<std::string> decode_base64(std::string_view text) {
  // An upper bound on the decoded size: 56 Base64 characters give a 45-byte buffer for at most 42
  // bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are ignored, and end must reach the end of the text, so whitespace or trailing
  // bytes make the text invalid.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

}  // namespace

std::string encode_base64(std::string_view bytes) {
  // The reported length counts the terminating NUL: 3 bytes give 4 characters plus 1.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

namespace {

// Lines without their "\n" or "\r\n".
std::vector<std::string_view> split_lines(std::string_view text) {
  // Empty text gives no lines, and a final "\n" adds no empty last line: "a\r\nb\n" gives "a" and
  // "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The trusted prefix includes its space, so the trusted comment begins right after it.
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

// Example: id bytes 01 00 00 00 00 00 00 00 reverse to "0000000000000001", printed as "1".
std::string key_id_text(const KeyId& id) {
  std::string digits;
  // minisign prints the id as a little-endian 64-bit number.
  for (auto it = id.rbegin(); it != id.rend(); ++it) text::append_hex(digits, *it, text::HexCase::upper);
  // ...without leading zeros.
  auto first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Trailing blank lines are dropped, an optional untrusted comment is skipped, and exactly one key
// line must remain. It must decode to 42 bytes: 2 of algorithm, 8 of key id and 32 of Ed25519 key.
Expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  auto lines = split_lines(text);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  std::size_t first = 0;
  if (!lines.empty() && lines[0].starts_with(kUntrusted)) first = 1;
  if (lines.size() != first + 1) return unexpected(std::string("Invalid public key: expected one key line"));
  auto raw = decode_base64(trim(lines[first]));
  if (!raw || raw->size() != 42) return unexpected(std::string("Invalid public key: malformed key line"));
  if (raw->compare(0, 2, "Ed") != 0) return unexpected(std::string("Invalid public key: unsupported algorithm"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

// The setting holds the whole key text, comment line included, encoded once more as Base64.
Expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64) {
  auto text = decode_base64(trim(base64));
  if (!text) return unexpected(std::string("Invalid public key: the setting is not Base64 text"));
  return parse_public_key(*text);
}

Expected<Signature, std::string> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  while (!lines.empty() && trim(lines.back()).empty()) lines.pop_back();
  // Exactly four lines: untrusted comment, signature, trusted comment and the signature over the
  // trusted comment.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return unexpected(std::string("Invalid signature: not a minisign signature"));
  }
  auto raw = decode_base64(trim(lines[1]));
  // 74 bytes: 2 of algorithm, 8 of key id and 64 of signature. "Ed" signs the data itself, and
  // "ED" signs its BLAKE2b hash.
  if (!raw || raw->size() != 74) return unexpected(std::string("Invalid signature: malformed signature line"));
  Signature sig;
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = Signature::Algorithm::Legacy;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = Signature::Algorithm::Prehashed;
  } else {
    return unexpected(std::string("Invalid signature: unsupported algorithm"));
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is kept untrimmed, since the global signature covers its exact bytes.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(trim(lines[3]));
  if (!global || global->size() != 64) {
    return unexpected(std::string("Invalid signature: malformed trusted comment signature"));
  }
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Expected<void, std::string> check_key_id(const PublicKey& key, const Signature& sig) {
  if (sig.key_id == key.key_id) return {};
  return unexpected("Signature made with key " + key_id_text(sig.key_id) + ", expected key " + key_id_text(key.key_id));
}

namespace {

// Key id, then the global signature over the signature and the trusted comment.
Expected<void, std::string> verify_comment(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return unexpected(std::string("Signature check unavailable: libsodium failed to start"));
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  // The global signature covers the 64 signature bytes followed by the trusted comment bytes.
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return unexpected(std::string("Trusted comment verification failed"));
  }
  return {};
}

}  // namespace

Expected<void, std::string> verify(const PublicKey& key, const Signature& sig, std::string_view data) {
  if (!sodium_ready()) return unexpected(std::string("Signature check unavailable: libsodium failed to start"));
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_length = data.size();
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  if (sig.algorithm == Signature::Algorithm::Prehashed) {
    // crypto_generichash with the maximum length and no key gives the 64-byte BLAKE2b hash of the
    // whole data, which is what gets verified.
    crypto_generichash(digest.data(), digest.size(), message, message_length, nullptr, 0);
    message = digest.data();
    message_length = digest.size();
  }
  if (crypto_sign_verify_detached(sig.signature.data(), message, message_length, key.key.data()) != 0) {
    return unexpected(std::string("Signature verification failed"));
  }
  // Both the data signature and the trusted comment signature must hold.
  return verify_comment(key, sig);
}

Expected<void, std::string> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& path) {
  auto fail = [&](int error) { return unexpected("Cannot read " + path.string() + ": " + fs::error_text(error)); };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(error);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  // mmap refuses length zero, so an empty file is not mapped and is verified as empty data.
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
  // errno is saved before close, which may change it.
  const int error = errno;
  ::close(fd);
  if (mapped == MAP_FAILED) return fail(error);
  auto verified = verify(key, sig, std::string_view(static_cast<const char*>(mapped), mapped ? size : 0));
  if (mapped) ::munmap(mapped, size);
  return verified;
}

// Words are split on single spaces, and empty ones are skipped: "quivermantle 0.6.0 linux-x86_64"
// gives version "0.6.0" and platform "linux-x86_64"; any further words are ignored.
std::optional<SignedRelease> parse_release_comment(std::string_view comment) {
  std::vector<std::string_view> words;
  while (!comment.empty()) {
    auto end = comment.find(' ');
    if (end != 0) words.push_back(comment.substr(0, end));
    if (end == std::string_view::npos) break;
    comment.remove_prefix(end + 1);
  }
  if (words.size() < 3 || words[0] != "quivermantle") return std::nullopt;
  return SignedRelease{std::string(words[1]), std::string(words[2])};
}

// Only the trusted comment is checked, by exact text; the package bytes must be checked separately
// with verify or verify_file.
Expected<void, std::string> verify_release(const PublicKey& key, const Signature& sig, std::string_view version,
                                           std::string_view platform) {
  if (auto ok = verify_comment(key, sig); !ok) return ok;
  auto release = parse_release_comment(sig.trusted_comment);
  if (!release) {
    return unexpected("the signature does not name a release (\"" + sig.trusted_comment + "\")");
  }
  if (release->version != version) {
    return unexpected("the package is signed as version " + release->version + ", not " + std::string(version));
  }
  if (release->platform != platform) {
    return unexpected("the package is signed for " + release->platform + ", not " + std::string(platform));
  }
  return {};
}

// ---- versions ----

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // Leading zeros are refused, and at most 19 digits keep any value below 10^19, within 64 bits.
  if ((s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  return text::whole_number<std::uint64_t>(s);
}

bool identifier_ok(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and identifier_ok refuses the empty one.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  Version v;
  // Build metadata is cut off first, so a '-' inside it cannot start the pre-release; its
  // identifiers may have leading zeros.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    for (auto part : split(build, '.')) {
      if (!identifier_ok(part)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto part : split(text.substr(dash + 1), '.')) {
      // Numeric pre-release identifiers must be valid numbers: "1.0.0-01" is refused, while
      // "1.0.0-0a" is alphanumeric and allowed.
      if (!identifier_ok(part) || (all_digits(part) && !parse_number(part))) return std::nullopt;
      v.prerelease.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = parse_number(core[0]);
  auto minor = parse_number(core[1]);
  auto patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

// Returns -1, 0 or 1. Build metadata plays no part in the order.
int compare(const Version& a, const Version& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release is newer than any of its pre-releases.
  if (a.prerelease.empty() != b.prerelease.empty()) return a.prerelease.empty() ? 1 : -1;
  // Identifiers are compared in turn: 1.0.0-2 < 1.0.0-10 numerically, 1.0.0-1 < 1.0.0-alpha, and
  // alpha < beta by text.
  for (std::size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = all_digits(x);
    bool yn = all_digits(y);
    int c;
    if (xn && yn)
      c = three_way(*parse_number(x), *parse_number(y));
    else if (xn != yn)
      c = xn ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
    else
      c = three_way(x.compare(y), 0);
    if (c) return c;
  }
  // With equal shared identifiers, the longer list is newer: 1.0.0-alpha < 1.0.0-alpha.1.
  return three_way(a.prerelease.size(), b.prerelease.size());
}

// ---- manifest ----

Expected<Manifest, std::string> parse_manifest(std::string_view json_text) {
  // Only "version" and "platforms" are required; other keys are ignored.
  auto fail = [](const std::string& why) { return unexpected("Invalid update manifest: " + why); };
  auto parsed = json::parse(json_text);
  if (!parsed) return fail("not JSON: " + parsed.error());
  const auto& doc = *parsed;
  if (!doc.is_object()) return fail("not a JSON object");
  Manifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string()) return fail("\"version\" is missing");
  m.version = version->get<std::string>();
  // A null "notes" or "pub_date" counts as missing.
  for (auto [key, field] : {std::pair{"notes", &m.notes}, std::pair{"pub_date", &m.pub_date}}) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) continue;
    if (!it->is_string()) return fail(std::string("\"") + key + "\" is not text");
    *field = it->get<std::string>();
  }
  if (m.notes && m.notes->size() > kMaxNotesBytes) {
    std::size_t end = kMaxNotesBytes;
    while (end > 0 && (static_cast<unsigned char>((*m.notes)[end]) & 0xC0) == 0x80) --end;
    m.notes->resize(end);
  }
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return fail("\"platforms\" is missing");
  // One invalid platform entry fails the whole manifest.
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object()) return fail("platform \"" + name + "\" is not an object");
    auto url = entry.find("url");
    auto signature = entry.find("signature");
    if (url == entry.end() || !url->is_string() || signature == entry.end() || !signature->is_string()) {
      return fail("platform \"" + name + "\" needs \"url\" and \"signature\" texts");
    }
    m.platforms[name] = PlatformPackage{url->get<std::string>(), signature->get<std::string>()};
  }
  return m;
}

std::string current_platform() {
#if defined(__x86_64__)
  const char* arch = "x86_64";
#elif defined(__aarch64__)
  const char* arch = "aarch64";
#elif defined(__i386__)
  const char* arch = "i686";
#elif defined(__arm__)
  const char* arch = "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  const char* arch = "riscv64";
#else
  const char* arch = "unknown";
#endif
  // For example "linux-x86_64", the form of the platform names in manifests and trusted comments.
  return std::string("linux-") + arch;
}

// ---- installing ----

Expected<std::filesystem::path, std::string> running_executable() {
  std::error_code ec;
  // The link's target is returned as read, including any " (deleted)" suffix.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return unexpected("Cannot find the running executable: " + ec.message());
  return path;
}

Expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view bytes) {
  auto fail = [&](const std::string& what) {
    return unexpected("Failed to install update at " + target.string() + ": " + what);
  };
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return fail("cannot read the installed program: " + fs::error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("the installed program is not a regular file");
  // A new file renamed over the old one: the running process keeps its own, the next start gets the new one.
  auto written = fs::write_file_atomic(target, bytes, fs::WriteOptions{info.st_mode & 07777});
  if (!written) return fail(written.error());
  return {};
}

PackageFile::~PackageFile() {
  // A download that was never installed is removed; closing the lock descriptor releases the lock.
  if (!installed_) {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::string package_file_prefix(const std::filesystem::path& target) {
  // For /opt/qm/quivermantle the prefix is ".quivermantle.update-", hidden beside the program.
  return "." + target.filename().string() + ".update-";
}

// Returns one text per file that could not be opened or removed; an error reading the folder ends
// the scan without one.
std::vector<std::string> remove_download_leftovers(const std::filesystem::path& target) {
  namespace stdfs = std::filesystem;
  const std::string prefix = package_file_prefix(target);
  std::vector<std::string> failures;
  std::error_code ec;
  for (stdfs::directory_iterator it(target.parent_path(), ec); !ec && it != stdfs::directory_iterator();
       it.increment(ec)) {
    const auto& path = it->path();
    std::error_code type_error;
    // Symbolic links and anything but regular files are skipped.
    if (!path.filename().string().starts_with(prefix) || it->is_symlink(type_error) ||
        !it->is_regular_file(type_error)) {
      continue;
    }
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link, and O_NONBLOCK keeps
    // it from waiting if the name now refers to a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      failures.push_back(path.string() + ": " + fs::error_text(errno));
      continue;
    }
    // Locked: a download of a running program. Once locked here, removed only while it is still the file
    // of that name.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // If another process holds the lock, the file is kept and no failure is recorded. The held
      // file's device and inode must match the current name's before it is unlinked.
      struct stat held {};
      struct stat named {};
      if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
          held.st_ino == named.st_ino && ::unlink(path.c_str()) != 0) {
        failures.push_back(path.string() + ": " + fs::error_text(errno));
      }
    }
    ::close(fd);
  }
  return failures;
}

Expected<void, std::string> install_package_file(const std::filesystem::path& target, PackageFile& package) {
  auto fail = [&](const std::string& what) {
    return unexpected("Failed to install update at " + target.string() + ": " + what);
  };
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return fail("cannot read the installed program: " + fs::error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail("the installed program is not a regular file");
  const int fd = ::open(package.path().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("cannot open the downloaded package: " + fs::error_text(errno));
  // The download takes the installed program's permissions, and its bytes are synced to disk
  // before the name points at them.
  const bool ready = ::fchmod(fd, info.st_mode & 07777) == 0 && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!ready) return fail(fs::error_text(error));
  // The running process keeps its own file; the next start gets the new one.
  if (::rename(package.path().c_str(), target.c_str()) != 0) return fail(fs::error_text(errno));
  package.installed_ = true;
  // With installed_ set, the destructor leaves the path alone. The folder is then synced so the
  // rename itself reaches the disk; failing to open or sync it is not reported.
  if (const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace qm::desktop::updater
