#pragma once

// The application context: identity, the one window, the permission grant of the page's framework
// services, the plug-in settings and the embedded asset table. Fixed at build time, read-only afterwards.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"

namespace qm::desktop {

// One embedded file: its path ("/index.html", "/assets/index-1a2b.js") and its Brotli-compressed bytes.
struct Asset {
  std::string_view path;
  std::span<const unsigned char> brotli;
};
using AssetTable = std::span<const Asset>;

struct ServedAsset {
  std::string path;   // the record that answered, e.g. "/index.html"
  std::string mime;   // e.g. "text/html", "text/javascript"
  std::string bytes;  // decompressed
};

// Serves a request path of the page's own origin: one trailing "/" dropped, percent-decoded, the leading
// "/" dropped (empty means "index.html"); then the exact path, path + ".html", path + "/index.html" and
// finally "index.html". Not found (nullopt) only when even "index.html" is missing. A record that fails to
// decompress is an error text.
Expected<std::optional<ServedAsset>, std::string> lookup_asset(AssetTable table, std::string_view request_path);

// MIME type from a path's extension ("application/octet-stream" when unknown).
std::string mime_for_path(std::string_view path);

// Brotli helpers (RFC 7932).
Expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed);
std::string brotli_compress(std::string_view bytes);

struct Identity {
  std::string product_name;  // "Quivermantle"
  std::string version;       // "0.6.0"
  std::string identifier;    // "com.quivermantle.desktop"
  std::string description;
  std::string authors;
};

struct WindowConfig {
  std::string label;  // "main"
  std::string title;
  std::string page;  // "index.html"
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
};

// Which framework services the page may call. Services are named "<plugin>.<operation>" ("app.version",
// "window.set_title", "opener.open_url").
struct Grant {
  std::set<std::string> windows;                            // labels the grant covers ("main")
  std::map<std::string, std::set<std::string>> operations;  // plugin -> granted operations
  std::vector<std::string> opener_scope;                    // URL patterns, "*" matches any run

  // Allowed when the window is covered, the caller is the application's own origin and the operation is
  // granted; for "opener.open_url" (and "shell.open") the "url" must also match the scope. The error is
  // the text the page's promise rejects with.
  Expected<void, std::string> check(std::string_view window, std::string_view origin, std::string_view own_origin,
                                    std::string_view service, const json::Value& args) const;
  bool url_in_scope(std::string_view url) const;
};

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

struct AppContext {
  Identity identity;
  WindowConfig window;
  Grant grant;
  json::Value plugins;  // {"updater": {"endpoints": [...], "pubkey": "..."}}
  AssetTable assets;

  // Settings of one plug-in (null when it has none).
  const json::Value& plugin_settings(const std::string& name) const;
};

// Builds the context from the settings text of config/ (an object with "identity", "window",
// "permissions" and "plugins") and the asset table. Every missing or mistyped setting is an error.
Expected<AppContext, std::string> parse_app_context(std::string_view settings_json, AssetTable assets);

// Runs `work` on a new thread with the given stack size and waits for it. Errors when the thread cannot
// be started.
Expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace qm::desktop
