// The updater's network side: the manifest check and the package download.

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/desktop/plugins/updater.hpp"

namespace qm::desktop::updater {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

}  // namespace

Expected<std::shared_ptr<Updater>, std::string> Updater::create(Settings settings, http::ClientPtr client) {
  auto key = parse_public_key_setting(settings.pubkey);
  if (!key) return unexpected("Updater settings: " + key.error());
  auto current = parse_version(settings.current_version);
  if (!current) return unexpected("Updater settings: \"" + settings.current_version + "\" is not a semantic version");
  if (!client) return unexpected(std::string("Updater settings: no HTTP client"));
  return std::shared_ptr<Updater>(new Updater(std::move(settings), *key, *current, std::move(client)));
}

Updater::Updater(Settings settings, PublicKey key, Version current, http::ClientPtr client)
    : settings_(std::move(settings)), key_(key), current_(std::move(current)), client_(std::move(client)) {}

Expected<void, std::string> Updater::check_address(const std::string& url, const char* what) const {
  if (starts_with_nocase(url, "https://")) return {};
  if (settings_.allow_loopback_http && url.starts_with("http://127.0.0.1")) {
    auto rest = std::string_view(url).substr(std::string_view("http://127.0.0.1").size());
    if (rest.empty() || rest[0] == ':' || rest[0] == '/') return {};
  }
  return unexpected(std::string("The ") + what + " address must use HTTPS: " + url);
}

Expected<void, std::string> Updater::check_newer(const std::string& version) const {
  auto offered = parse_version(version);
  if (!offered) return unexpected("Invalid update manifest: \"" + version + "\" is not a semantic version");
  if (compare(*offered, current_) <= 0) {
    return unexpected("Update " + version + " is not newer than the running version " + settings_.current_version);
  }
  return {};
}

asio::awaitable<Expected<std::optional<Update>, std::string>> Updater::check() {
  if (settings_.endpoints.empty()) co_return unexpected(std::string("No update endpoint is configured"));
  std::optional<Manifest> manifest;
  std::string failure;
  for (const auto& endpoint : settings_.endpoints) {
    if (auto ok = check_address(endpoint, "update manifest"); !ok) {
      failure = ok.error();
      continue;
    }
    http::Request request;
    request.url = endpoint;
    request.headers = {{"Accept", "application/json"}};
    auto response = co_await client_->send(std::move(request));
    if (!response) {
      failure = "Failed to check for updates: " + response.error().text;
      continue;
    }
    if (!is_success(response->status)) {
      failure = "Failed to check for updates: the update server answered status " + std::to_string(response->status);
      continue;
    }
    auto parsed = parse_manifest(response->body);
    if (!parsed) {
      failure = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) co_return unexpected(failure);

  auto offered = parse_version(manifest->version);
  if (!offered) co_return unexpected("Invalid update manifest: \"" + manifest->version + "\" is not a semantic version");
  if (compare(*offered, current_) <= 0) co_return std::optional<Update>();
  auto package = manifest->platforms.find(settings_.platform);
  if (package == manifest->platforms.end()) {
    co_return unexpected("Update " + manifest->version + " has no package for " + settings_.platform);
  }
  co_return std::optional<Update>(Update{manifest->version, settings_.current_version, manifest->pub_date,
                                         manifest->notes, package->second});
}

asio::awaitable<Expected<std::string, std::string>> Updater::download(Update update, ProgressHandler progress) {
  if (auto ok = check_newer(update.version); !ok) co_return unexpected(ok.error());
  if (auto ok = check_address(update.package.url, "update package"); !ok) co_return unexpected(ok.error());
  auto signature = parse_signature(update.package.signature);
  if (!signature) co_return unexpected("The update package's signature cannot be read: " + signature.error());
  // A package signed with another key is refused before it is fetched.
  if (auto ok = check_key_id(key_, *signature); !ok) {
    co_return unexpected("The update package failed verification: " + ok.error());
  }

  // The client delivers chunks on its own thread.
  struct Received {
    std::mutex lock;
    std::string bytes;
    std::optional<std::uint64_t> content_length;
  };
  auto received = std::make_shared<Received>();
  auto report = [progress](const DownloadEvent& event) {
    if (progress) progress(event);
  };
  http::Client::Chunked chunked;
  chunked.on_start = [received, report](std::optional<std::uint64_t> content_length) {
    {
      std::lock_guard guard(received->lock);
      received->content_length = content_length;
    }
    report(DownloadEvent{DownloadEvent::Kind::Started, content_length, 0});
  };
  chunked.on_chunk = [received, report](std::string_view chunk) {
    {
      std::lock_guard guard(received->lock);
      received->bytes.append(chunk);
    }
    report(DownloadEvent{DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
  };

  http::Request request;
  request.url = update.package.url;
  request.headers = {{"Accept", "application/octet-stream"}};
  auto response = co_await client_->send(std::move(request), std::move(chunked));
  if (!response) co_return unexpected("Failed to download update: " + response.error().text);
  if (!is_success(response->status)) {
    co_return unexpected("Failed to download update: the update server answered status " +
                         std::to_string(response->status));
  }
  std::string bytes;
  std::optional<std::uint64_t> content_length;
  {
    std::lock_guard guard(received->lock);
    bytes = std::move(received->bytes);
    content_length = received->content_length;
  }
  if (content_length && bytes.size() != *content_length) {
    co_return unexpected("Failed to download update: received " + std::to_string(bytes.size()) + " of " +
                         std::to_string(*content_length) + " bytes");
  }
  if (auto ok = verify(key_, *signature, bytes); !ok) {
    co_return unexpected("The update package failed verification: " + ok.error());
  }
  report(DownloadEvent{DownloadEvent::Kind::Finished, std::nullopt, 0});
  co_return bytes;
}

Expected<void, std::string> Updater::install(const Update& update, std::string_view package) {
  if (auto ok = check_newer(update.version); !ok) return ok;
  auto signature = parse_signature(update.package.signature);
  if (!signature) return unexpected("The update package's signature cannot be read: " + signature.error());
  if (auto ok = verify(key_, *signature, package); !ok) {
    return unexpected("The update package failed verification: " + ok.error());
  }
  return install_executable(settings_.target, package);
}

asio::awaitable<Expected<void, std::string>> Updater::download_and_install(Update update, ProgressHandler progress) {
  auto bytes = co_await download(update, std::move(progress));
  if (!bytes) co_return unexpected(bytes.error());
  co_return install(update, *bytes);
}

}  // namespace qm::desktop::updater
