// The updater's network side: the manifest check and the package download.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>

#include "platform/base/text.hpp"
#include "platform/desktop/plugins/updater.hpp"
#include "platform/fs/atomic_file.hpp"

namespace qm::desktop::updater {
namespace {

// Any 2xx status counts as success; a redirect that the client hands back unfollowed, or any other
// status, is treated as a failure by the callers.
bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

// A new package file beside `target`, locked for as long as the package holds it: a descriptor to write
// it through, and the package. A start-up of another program removing it as a leftover in between is
// noticed, and the file made again.
Expected<std::pair<int, PackagePtr>, std::string> create_package_file(const std::filesystem::path& target) {
  // Up to three tries. Each try makes a fresh name, because the file of an earlier try may have
  // been unlinked by another program's leftover cleanup.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // mkostemp replaces the trailing "XXXXXX" in place, so `name` ends up holding the real path of
    // the created file.
    std::string name = (target.parent_path() / (package_file_prefix(target) + "XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return unexpected(fs::error_text(errno));
    // The lock is taken on a duplicate descriptor. flock locks belong to the shared open file
    // description, so the write descriptor can later be closed on its own while `lock_fd`, owned
    // by the PackageFile, keeps the lock held.
    const int lock_fd = ::dup(fd);
    // LOCK_EX without LOCK_NB blocks until the lock is granted; a failure here means an error, not
    // contention.
    if (lock_fd < 0 || ::flock(lock_fd, LOCK_EX) != 0) {
      const int error = errno;
      ::unlink(name.c_str());
      ::close(fd);
      if (lock_fd >= 0) ::close(lock_fd);
      return unexpected(fs::error_text(error));
    }
    // Between mkostemp and flock, another start-up may see the file unlocked and unlink it.
    // Comparing the device and inode of the held descriptor with those of the name proves that the
    // locked file is still the one under that name.
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(name.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino) {
      // The write descriptor goes to the caller, and the locked descriptor goes into the
      // PackageFile, which removes the file unless it is installed.
      return std::pair{fd, std::make_shared<PackageFile>(name, lock_fd)};
    }
    ::close(fd);
    ::close(lock_fd);
  }
  // Reached only when every try found its file replaced or removed right after locking it.
  return unexpected(std::string("the file was removed as soon as it was made"));
}

// Whole seconds print as seconds, anything else as milliseconds: 60000 gives "60 s", 1500 gives
// "1500 ms".
std::string duration_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
  return std::to_string(span.count()) + " ms";
}

// Cuts a transfer that keeps too slow a pace: from its start, each window must bring its share of bytes.
// The check falls at each chunk; a transfer that brings none at all is ended by the stall time-out.
class PaceCheck {
 public:
  // The share is computed once per window. With the defaults, 1024 bytes a second over 60000 ms
  // gives 1024 * 60000 / 1000 = 61440 bytes.
  PaceCheck(std::chrono::milliseconds window, std::uint64_t bytes_per_second)
      : window_(window),
        needed_(bytes_per_second * static_cast<std::uint64_t>(window.count()) / 1000),
        what_("fewer than " + std::to_string(bytes_per_second) + " bytes a second for " + duration_text(window)) {}
  // From the start of the answer.
  void start() {
    // The first window is measured from the response's start, not from object construction, so
    // time spent connecting does not count against the pace.
    window_start_ = std::chrono::steady_clock::now();
    bytes_ = 0;
  }
  // A chunk has come; throws (ending the transfer) when a window has passed without its share.
  void take(std::size_t size) {
    // Bytes are added before the time check, so the chunk that closes a window counts toward that
    // window's share.
    bytes_ += size;
    const auto now = std::chrono::steady_clock::now();
    // A zero or negative window turns the check off. Until a full window has passed, nothing is
    // judged.
    if (window_.count() <= 0 || now - window_start_ < window_) return;
    if (bytes_ < needed_) throw std::runtime_error("too slow: " + what_);
    // Each window that met its share starts a new one at this chunk, with the count reset, so a
    // fast start cannot bank bytes for a later slow stretch.
    window_start_ = now;
    bytes_ = 0;
  }

 private:
  std::chrono::milliseconds window_;
  std::uint64_t needed_;
  std::string what_;
  std::chrono::steady_clock::time_point window_start_ = std::chrono::steady_clock::now();
  std::uint64_t bytes_ = 0;
};

// Any identifier after "-" makes a pre-release; build metadata does not.
bool is_prerelease(const Version& version) { return !version.prerelease.empty(); }

}  // namespace

Expected<std::shared_ptr<Updater>, std::string> Updater::create(Settings settings, http::ClientPtr client) {
  auto key = parse_public_key_setting(settings.pubkey);
  if (!key) return unexpected("Updater settings: " + key.error());
  auto current = parse_version(settings.current_version);
  // The current version must parse, because every offered version is compared against it.
  if (!current) return unexpected("Updater settings: \"" + settings.current_version + "\" is not a semantic version");
  if (!client) return unexpected(std::string("Updater settings: no HTTP client"));
  // The constructor is private, so std::make_shared cannot reach it and the object is made with
  // `new`.
  return std::shared_ptr<Updater>(new Updater(std::move(settings), *key, *current, std::move(client)));
}

Updater::Updater(Settings settings, PublicKey key, Version current, http::ClientPtr client)
    : settings_(std::move(settings)), key_(key), current_(std::move(current)), client_(std::move(client)) {}

Expected<void, std::string> Updater::check_address(const std::string& url, const char* what) const {
  // Only the scheme is compared, and its case is ignored.
  if (text::starts_with_ignoring_case(url, "https://")) return {};
  if (settings_.allow_loopback_http && url.starts_with("http://127.0.0.1")) {
    auto rest = std::string_view(url).substr(std::string_view("http://127.0.0.1").size());
    if (rest.empty() || rest[0] == ':' || rest[0] == '/') return {};
  }
  return unexpected(std::string("The ") + what + " address must use HTTPS: " + url);
}

// Applies the same rules as check() but turns them into errors, because here the update comes from
// the caller rather than from a fresh manifest.
Expected<void, std::string> Updater::check_newer(const std::string& version) const {
  auto offered = parse_version(version);
  if (!offered) return unexpected("Invalid update manifest: \"" + version + "\" is not a semantic version");
  // An equal version is refused as well as an older one.
  if (compare(*offered, current_) <= 0) {
    return unexpected("Update " + version + " is not newer than the running version " + settings_.current_version);
  }
  // A pre-release is refused for a release build even when newer, for example 1.3.0-rc.1 offered
  // to a program running 1.2.3.
  if (is_prerelease(*offered) && !is_prerelease(current_)) {
    return unexpected("Update " + version + " is a pre-release; the running version " + settings_.current_version +
                      " is a release");
  }
  return {};
}

asio::awaitable<Expected<std::string, std::string>> Updater::fetch_manifest(const std::string& endpoint) {
  // Read as it comes, within its size and pace: a host that sends without end or drips is cut off.
  struct Received {
    explicit Received(PaceCheck check) : pace(std::move(check)) {}
    std::mutex lock;
    std::string text;
    std::string failure;
    PaceCheck pace;
  };
  // The state is shared with the callbacks, which the client may run on its own thread, so it
  // lives behind a shared_ptr and is guarded by a mutex.
  auto received = std::make_shared<Received>(PaceCheck(settings_.slow_window, settings_.min_bytes_per_second));
  const std::string too_large = "the manifest is larger than " + std::to_string(kMaxManifestBytes) + " bytes";
  http::Client::Chunked chunked;
  chunked.on_start = [received, too_large](std::optional<std::uint64_t> content_length) {
    std::lock_guard guard(received->lock);
    received->pace.start();
    // An announced length over the limit is refused before any body bytes are read.
    if (content_length && *content_length > kMaxManifestBytes) {
      received->failure = too_large;
      // The reason is recorded before throwing, because the client's error for an aborted transfer
      // would not say why it was aborted.
      throw std::length_error(too_large);
    }
  };
  chunked.on_chunk = [received, too_large](std::string_view chunk) {
    std::lock_guard guard(received->lock);
    // Written as a subtraction rather than an addition, which cannot wrap, because the text never
    // exceeds kMaxManifestBytes. A chunk that fits exactly is still accepted.
    if (chunk.size() > kMaxManifestBytes - received->text.size()) {
      received->failure = too_large;
      throw std::length_error(too_large);
    }
    received->text.append(chunk);
    try {
      received->pace.take(chunk.size());
    } catch (const std::exception& slow) {
      received->failure = std::string("the update server is ") + slow.what();
      throw;
    }
  };
  http::Request request;
  request.url = endpoint;
  request.headers = {{"Accept", "application/json"}};
  // Redirects to plain HTTP are refused, so the HTTPS check on the endpoint also holds for
  // wherever the request is redirected.
  request.https_redirects_only = true;
  request.stall_timeout = settings_.stall_timeout;
  auto response = co_await client_->send(std::move(request), std::move(chunked));
  std::lock_guard guard(received->lock);
  // A failure recorded by a callback is reported first, since it names the real cause of whatever
  // error the client returned.
  if (!received->failure.empty()) co_return unexpected("Failed to check for updates: " + received->failure);
  if (!response) co_return unexpected("Failed to check for updates: " + response.error().text);
  if (!is_success(response->status)) {
    co_return unexpected("Failed to check for updates: the update server answered status " +
                         std::to_string(response->status));
  }
  co_return std::move(received->text);
}

asio::awaitable<Expected<std::optional<Update>, std::string>> Updater::check() {
  if (settings_.endpoints.empty()) co_return unexpected(std::string("No update endpoint is configured"));
  std::optional<Manifest> manifest;
  std::string failure;
  // Endpoints are tried in order. The first one whose manifest is fetched and parsed is used, even
  // when it offers nothing newer.
  for (const auto& endpoint : settings_.endpoints) {
    if (auto ok = check_address(endpoint, "update manifest"); !ok) {
      failure = ok.error();
      continue;
    }
    auto text = co_await fetch_manifest(endpoint);
    if (!text) {
      failure = text.error();
      continue;
    }
    auto parsed = parse_manifest(*text);
    if (!parsed) {
      failure = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  // When every endpoint fails, only the last endpoint's failure is reported.
  if (!manifest) co_return unexpected(failure);

  auto offered = parse_version(manifest->version);
  if (!offered)
    co_return unexpected("Invalid update manifest: \"" + manifest->version + "\" is not a semantic version");
  // A pre-release is offered only to a program that runs one.
  if (compare(*offered, current_) <= 0 || (is_prerelease(*offered) && !is_prerelease(current_))) {
    // An update that is not newer, or a pre-release offered to a release build, is not an error
    // here; the result is simply "no update".
    co_return std::optional<Update>();
  }
  auto package = manifest->platforms.find(settings_.platform);
  if (package == manifest->platforms.end()) {
    co_return unexpected("Update " + manifest->version + " has no package for " + settings_.platform);
  }
  // Nothing in the package entry is checked at this point; the address and the signature are
  // checked in download().
  co_return std::optional<Update>(
      Update{manifest->version, settings_.current_version, manifest->pub_date, manifest->notes, package->second});
}

Expected<Signature, std::string> Updater::release_signature(const Update& update) const {
  auto signature = parse_signature(update.package.signature);
  if (!signature) return unexpected("The update package's signature cannot be read: " + signature.error());
  // Verification here uses only the signature's trusted comment and global signature, so a package
  // signed for another version or platform is refused without touching the package.
  if (auto ok = verify_release(key_, *signature, update.version, settings_.platform); !ok) {
    return unexpected("The update package failed verification: " + ok.error());
  }
  return signature;
}

namespace {

// A package streaming into its file as the client delivers it on its own thread: the bytes written, the
// length the server announced, and why the transfer was ended (a callback that throws ends it).
struct PackageDownload {
  PackageDownload(int file, PaceCheck check, std::uint64_t max_bytes)
      : fd(file),
        limit(max_bytes),
        too_large("the package is larger than the limit of " + std::to_string(max_bytes) + " bytes"),
        pace(std::move(check)) {}
  PackageDownload(const PackageDownload&) = delete;
  PackageDownload& operator=(const PackageDownload&) = delete;
  ~PackageDownload() {
    if (fd >= 0) ::close(fd);
  }

  // Under `lock`, as are the others.
  void start(std::optional<std::uint64_t> length) {
    pace.start();
    content_length = length;
    // `end` throws, so an oversized announced length stops the transfer at its start.
    if (length && *length > limit) end(std::length_error(too_large));
  }
  void take(std::string_view chunk) {
    // `size` never exceeds `limit`, because a chunk is refused before it is counted, so this
    // subtraction cannot wrap.
    if (chunk.size() > limit - size) end(std::length_error(too_large));
    for (std::string_view rest = chunk; !rest.empty();) {
      const auto written = ::write(fd, rest.data(), rest.size());
      // A write interrupted by a signal is retried; a partial write continues with the rest of the
      // chunk.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A write that returns 0 makes no progress and would loop forever; it is reported as
        // ENOSPC.
        end(std::runtime_error("cannot write the package: " + fs::error_text(written < 0 ? errno : ENOSPC)));
      }
      rest.remove_prefix(static_cast<std::size_t>(written));
    }
    size += chunk.size();
    try {
      pace.take(chunk.size());
    } catch (const std::exception& slow) {
      // The pace check's exception is rethrown through `end`, so that the reason is recorded in
      // `failure` like every other cause.
      end(std::runtime_error(std::string("the download is ") + slow.what()));
    }
  }
  // The file closed once the transfer is over.
  void close() {
    ::close(fd);
    fd = -1;
  }

  std::mutex lock;
  int fd;
  const std::uint64_t limit;
  const std::string too_large;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> content_length;
  std::string failure;
  PaceCheck pace;

 private:
  template <class E>
  [[noreturn]] void end(const E& error) {
    // `failure` is only set here, and always right before the throw that ends the transfer.
    failure = error.what();
    throw error;
  }
};

// The client's callbacks that stream into `received`, each step reported.
http::Client::Chunked chunks_into(const std::shared_ptr<PackageDownload>& received, ProgressHandler progress) {
  // The handler is optional; an empty one makes every report a no-op.
  auto report = [progress = std::move(progress)](const DownloadEvent& event) {
    if (progress) progress(event);
  };
  http::Client::Chunked chunked;
  chunked.on_start = [received, report](std::optional<std::uint64_t> content_length) {
    {
      std::lock_guard guard(received->lock);
      received->start(content_length);
    }
    // Progress is reported outside the lock, so a slow handler does not hold up the other
    // callback.
    report(DownloadEvent{DownloadEvent::Kind::Started, content_length, 0});
  };
  chunked.on_chunk = [received, report](std::string_view chunk) {
    {
      std::lock_guard guard(received->lock);
      received->take(chunk);
    }
    // Reached only when `take` did not throw, so a refused chunk is never reported as progress.
    report(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
  };
  return chunked;
}

// Why a transfer that is over did not bring the whole package, if it did not.
Expected<void, std::string> whole_package(PackageDownload& received,
                                          const Expected<http::Response, http::Error>& response) {
  std::lock_guard guard(received.lock);
  // A callback's recorded reason takes precedence over the client's error. In that case the
  // descriptor is left for the destructor to close.
  if (!received.failure.empty()) return unexpected("Failed to download update: " + received.failure);
  // The write descriptor is closed before the file is verified. The lock stays held through the
  // PackageFile's own descriptor.
  received.close();
  if (!response && response.error().stalled)
    return unexpected(std::string("Failed to download update: the download stalled"));
  if (!response) return unexpected("Failed to download update: " + response.error().text);
  if (!is_success(response->status)) {
    return unexpected("Failed to download update: the update server answered status " +
                      std::to_string(response->status));
  }
  // Without an announced length the size is not checked here. With one, a short body fails; for
  // example, 900 of 1000 bytes gives "received 900 of 1000 bytes".
  if (received.content_length && received.size != *received.content_length) {
    return unexpected("Failed to download update: received " + std::to_string(received.size) + " of " +
                      std::to_string(*received.content_length) + " bytes");
  }
  return {};
}

}  // namespace

asio::awaitable<Expected<PackagePtr, std::string>> Updater::download(Update update, ProgressHandler progress) {
  // The caller supplies the update, so its version is checked again against the running one.
  if (auto ok = check_newer(update.version); !ok) co_return unexpected(ok.error());
  if (auto ok = check_address(update.package.url, "update package"); !ok) co_return unexpected(ok.error());
  // A package signed with another key, or for another release or platform, is refused before it is fetched.
  auto signature = release_signature(update);
  // This signature is kept and used after the transfer to verify the file's contents.
  if (!signature) co_return unexpected(signature.error());

  // The package streams into a file beside the executable, so that installing it is one rename.
  const auto& target = settings_.target;
  // The file is made in the target's own directory, so installing it is a rename within one file
  // system.
  auto created = create_package_file(target);
  if (!created) {
    co_return unexpected("Failed to download update: cannot create a file beside " + target.string() + ": " +
                         created.error());
  }
  // From here on, any early return drops the last reference to `package`, which removes the partly
  // written file.
  auto package = std::move(created->second);
  auto received = std::make_shared<PackageDownload>(
      created->first, PaceCheck(settings_.slow_window, settings_.min_bytes_per_second), settings_.max_package_bytes);

  http::Request request;
  request.url = update.package.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.https_redirects_only = true;
  request.stall_timeout = settings_.stall_timeout;
  auto response = co_await client_->send(std::move(request), chunks_into(received, progress));
  if (auto whole = whole_package(*received, response); !whole) co_return unexpected(std::move(whole).error());
  // The bytes are checked against the signature fetched before the download; a complete transfer
  // is not enough.
  if (auto ok = verify_file(key_, *signature, package->path()); !ok) {
    co_return unexpected("The update package failed verification: " + ok.error());
  }
  // Finished is reported only after verification, and on the calling side, not the client's
  // thread.
  if (progress) progress(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  co_return package;
}

Expected<void, std::string> Updater::install(const Update& update, PackageFile& package) {
  // Every check is repeated because the package file lay on disk between download and install.
  if (auto ok = check_newer(update.version); !ok) return ok;
  auto signature = release_signature(update);
  if (!signature) return unexpected(signature.error());
  if (auto ok = verify_file(key_, *signature, package.path()); !ok) {
    return unexpected("The update package failed verification: " + ok.error());
  }
  return install_package_file(settings_.target, package);
}

asio::awaitable<Expected<void, std::string>> Updater::download_and_install(Update update, ProgressHandler progress) {
  // `update` is passed by value, so the local copy stays intact for install.
  auto package = co_await download(update, std::move(progress));
  if (!package) co_return unexpected(package.error());
  co_return install(update, **package);
}

}  // namespace qm::desktop::updater
