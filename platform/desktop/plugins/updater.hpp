#pragma once

// The updater: reads the update manifest, downloads the package for this platform, checks its minisign
// signature against the configured public key and replaces the running executable with it.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/desktop/app.hpp"
#include "platform/http/client.hpp"

namespace qm::desktop::updater {

// ---- minisign keys and signatures ----

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  enum class Algorithm { Legacy, Prehashed };  // "Ed": the file itself is signed; "ED": its BLAKE2b-512
  Algorithm algorithm = Algorithm::Prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over `signature` followed by `trusted_comment`
};

// The text of a public-key file ("untrusted comment: ..." line, then the key line), or the key line alone.
Expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The Base64 text of a whole public-key file, as the settings hold it.
Expected<PublicKey, std::string> parse_public_key_setting(std::string_view base64);
// Base64 (standard alphabet, padded) of any bytes: the form of the "pubkey" setting.
std::string encode_base64(std::string_view bytes);
// The four-line text of a signature file.
Expected<Signature, std::string> parse_signature(std::string_view text);
// Whether the signature names the key's id.
Expected<void, std::string> check_key_id(const PublicKey& key, const Signature& signature);
// Checks key id, the signature of `data` and the trusted comment's global signature.
Expected<void, std::string> verify(const PublicKey& key, const Signature& signature, std::string_view data);
// The same for a file, read through a read-only mapping.
Expected<void, std::string> verify_file(const PublicKey& key, const Signature& signature,
                                        const std::filesystem::path& path);

// The release a signature vouches for: its trusted comment is "quivermantle <version> <platform>",
// optionally followed by further words (such as a time stamp).
struct SignedRelease {
  std::string version;
  std::string platform;
};
std::optional<SignedRelease> parse_release_comment(std::string_view trusted_comment);
// Checks key id and the trusted comment's global signature (no package needed), and that the comment
// names exactly this version and platform.
Expected<void, std::string> verify_release(const PublicKey& key, const Signature& signature, std::string_view version,
                                           std::string_view platform);
// The key id as minisign prints it (upper-case hex of the little-endian number, no leading zeros).
std::string key_id_text(const KeyId& id);

// ---- versions ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // identifiers between "-" and "+"
  std::string build;                    // ignored in comparisons
};

// A semantic version ("1.2.3", "1.2.3-rc.1+build.5"); nullopt when the text is not one.
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive as a is older than, equal to or newer than b.
int compare(const Version& a, const Version& b);

// ---- manifest ----

struct PlatformPackage {
  std::string url;
  std::string signature;  // text of the package's minisign signature file
};

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformPackage> platforms;  // "linux-x86_64" and the like
};

// The manifest is read up to this size; a larger one is refused.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} * 1024;
// Release notes longer than this are cut to it, at a character boundary.
inline constexpr std::size_t kMaxNotesBytes = std::size_t{8} * 1024;

// {"version", "notes"?, "pub_date"?, "platforms": {"<os>-<arch>": {"url", "signature"}}}
Expected<Manifest, std::string> parse_manifest(std::string_view json_text);
// The manifest key of the platform this program was built for, e.g. "linux-x86_64".
std::string current_platform();

// ---- installing ----

// The file the running process was started from.
Expected<std::filesystem::path, std::string> running_executable();
// Replaces `target` with `bytes`: a new file beside it with the target's mode, synced, renamed over it.
// On failure the target is untouched and no temporary file is left.
Expected<void, std::string> install_executable(const std::filesystem::path& target, std::string_view bytes);

class PackageFile;
// Replaces `target` with the package file: given the target's mode, synced and renamed over it. On
// failure the target is untouched.
Expected<void, std::string> install_package_file(const std::filesystem::path& target, PackageFile& package);

// A downloaded package: a temporary file beside the executable it is to replace, removed with this
// object unless it was installed. `lock_fd`, when given, holds the file's lock (see
// remove_download_leftovers) and is closed with this object.
class PackageFile {
 public:
  explicit PackageFile(std::filesystem::path path, int lock_fd = -1) : path_(std::move(path)), lock_fd_(lock_fd) {}
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  friend Expected<void, std::string> install_package_file(const std::filesystem::path& target, PackageFile& package);
  std::filesystem::path path_;
  int lock_fd_ = -1;
  bool installed_ = false;
};
using PackagePtr = std::shared_ptr<PackageFile>;

// The name of a download's package file beside `target`: "." + its name + ".update-" + six characters.
std::string package_file_prefix(const std::filesystem::path& target);
// Removes the package files that downloads cut short (a kill, a crash) left beside `target`. A download
// holds an exclusive lock (flock) on its file while it is there, so the file of a program still running is
// kept. Gives a text for each leftover that could not be removed.
std::vector<std::string> remove_download_leftovers(const std::filesystem::path& target);

// ---- the updater ----

struct Settings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // Base64 text of the public-key file
  std::string current_version;
  std::filesystem::path target;  // the executable to replace
  std::string platform = current_platform();
  bool allow_loopback_http = false;                            // tests only: http://127.0.0.1 addresses are accepted
  std::uint64_t max_package_bytes = std::uint64_t{512} << 20;  // a larger package is refused
  // A request to the update host that receives nothing for this long fails ("the download stalled").
  std::chrono::milliseconds stall_timeout{60'000};
  // A request to the update host is cut at its first chunk after a window of this long that brought fewer
  // than min_bytes_per_second for each second of it (a host that drips keeps the updater no longer).
  std::chrono::milliseconds slow_window{60'000};
  std::uint64_t min_bytes_per_second = 1024;
};

struct Update {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  PlatformPackage package;
};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started
  std::uint64_t chunk_length = 0;               // Progress
};
using ProgressHandler = std::function<void(const DownloadEvent&)>;

class Updater {
 public:
  // Fails when the public key or the current version in `settings` cannot be read.
  static Expected<std::shared_ptr<Updater>, std::string> create(Settings settings, http::ClientPtr client);

  // The newer update the manifest offers, or nullopt when there is none.
  asio::awaitable<Expected<std::optional<Update>, std::string>> check();
  // Downloads the package into a temporary file beside the executable and verifies it. Only a package
  // whose signature names the update's version and this platform is fetched. Progress may be reported on
  // any thread.
  asio::awaitable<Expected<PackagePtr, std::string>> download(Update update, ProgressHandler progress);
  // Verifies the package again and replaces the executable with it.
  Expected<void, std::string> install(const Update& update, PackageFile& package);
  asio::awaitable<Expected<void, std::string>> download_and_install(Update update, ProgressHandler progress);

  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, PublicKey key, Version current, http::ClientPtr client);
  Expected<void, std::string> check_address(const std::string& url, const char* what) const;
  Expected<void, std::string> check_newer(const std::string& version) const;
  // The manifest's text from one endpoint (an address already checked).
  asio::awaitable<Expected<std::string, std::string>> fetch_manifest(const std::string& endpoint);
  // The update's signature, read and checked against the key, its version and this platform.
  Expected<Signature, std::string> release_signature(const Update& update) const;

  Settings settings_;
  PublicKey key_;
  Version current_;
  http::ClientPtr client_;
};

}  // namespace qm::desktop::updater

namespace qm::desktop::plugins {

struct UpdaterOptions {
  bool allow_loopback_http = false;             // tests only
  std::optional<std::filesystem::path> target;  // default: the running executable; in serve mode, none, and
                                                // every service is refused
  http::ClientPtr client;                       // default: a client of the updater's own
};

// The "updater" plug-in: check, download, install and download_and_install. Its endpoints and public key
// come from the "updater" plug-in settings of the application context; its version from the identity.
//   check                 -> {version, currentVersion, date, body} or null; remembers the update found
//   download              -> null; the remembered update fetched and verified, kept for install
//   install               -> null; the downloaded package installed
//   download_and_install  -> null; progress reports {"event": "Started", "data": {"contentLength"}},
//                            {"event": "Progress", "data": {"chunkLength"}}, {"event": "Finished"}
PluginPtr updater(UpdaterOptions options = {});

}  // namespace qm::desktop::plugins
