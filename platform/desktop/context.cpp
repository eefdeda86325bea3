/*
 * Serves embedded Brotli-compressed page assets, reads the settings JSON into an AppContext, and
 * decides whether a window may call a framework service. lookup_asset maps a request path to a
 * table entry, decompresses it and picks a MIME type from its extension. parse_app_context reads
 * the settings through record descriptions and flattens the permission sets into the Grant that
 * check consults, along with glob-matched URL scopes. run_on_thread_with_stack runs work to
 * completion on a thread with a chosen stack size and carries its exception back.
 */
#include "platform/desktop/context.hpp"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <stdexcept>
#include <exception>

#include <brotli/decode.h>
#include <brotli/encode.h>

#include "platform/base/text.hpp"
#include "platform/json/record.hpp"

namespace qm::desktop {

namespace {

// Entries are stored with a leading slash and keys without one, so key "app.js" matches only
// "/app.js"; the first match in table order wins.
const Asset* find_asset(AssetTable table, std::string_view key) {
  for (const auto& asset : table) {
    if (asset.path.size() == key.size() + 1 && asset.path[0] == '/' && asset.path.substr(1) == key) return &asset;
  }
  return nullptr;
}

}  // namespace

std::string mime_for_path(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // No dot, or a dot only in a folder name such as "a.b/c", means there is no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  std::string ext(path.substr(dot + 1));
  // Lower-cased so that "PNG" and "png" map alike; the cast keeps tolower's argument in range.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Built once, on first use.
  static const std::map<std::string, std::string> types = {
      {"html", "text/html"},   {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},     {"json", "application/json"}, {"svg", "image/svg+xml"},    {"png", "image/png"},
      {"jpg", "image/jpeg"},   {"jpeg", "image/jpeg"},       {"gif", "image/gif"},        {"webp", "image/webp"},
      {"ico", "image/x-icon"}, {"woff", "font/woff"},        {"woff2", "font/woff2"},     {"ttf", "font/ttf"},
      {"txt", "text/plain"},   {"wasm", "application/wasm"}, {"map", "application/json"},
  };
  auto it = types.find(ext);
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Decodes a whole Brotli stream into one string; the stream must end exactly where the input ends.
Expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return unexpected(std::string("Brotli decoder could not be created"));
  std::string out;
  const std::uint8_t* next_in = compressed.data();
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result;
  do {
    // Each round drains up to 64 KiB of output, and the loop repeats only while the decoder
    // reports that its output buffer was full.
    std::uint8_t buffer[65536];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  std::string error;
  if (result == BROTLI_DECODER_RESULT_ERROR) {
    error = std::string("Brotli data is corrupt: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  } else if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
    error = "Brotli data is truncated";
  } else if (avail_in != 0) {
    error = "Brotli data has trailing bytes";
  }
  BrotliDecoderDestroyInstance(state);
  if (!error.empty()) return unexpected(std::move(error));
  return out;
}

std::string brotli_compress(std::string_view bytes) {
  // Sized to the encoder's worst case plus slack so that one call suffices; size then receives the
  // actual length.
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    // Unlike decompression, a failure here throws rather than returning an error.
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(size);
  return out;
}

// Answers an empty optional only when no entry matches, and an error only when the matched entry
// fails to decompress.
Expected<std::optional<ServedAsset>, std::string> lookup_asset(AssetTable table, std::string_view request_path) {
  // Only the path: a query or fragment does not name a record.
  auto cut = request_path.find_first_of("?#");
  std::string_view path = request_path.substr(0, cut);
  // One trailing slash is dropped, so "docs/" and "docs" look up alike.
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Decoded only after the query is cut off, so an encoded "%3F" stays part of the name.
  std::string key = text::percent_decode(path);
  if (!key.empty() && key.front() == '/') key.erase(0, 1);
  if (key.empty()) key = "index.html";

  // Tries the key as it is, then with ".html", then as a folder's index, and finally "index.html".
  // For example, "about" finds "/about.html" before "/about/index.html".
  const Asset* asset = find_asset(table, key);
  if (!asset) asset = find_asset(table, key + ".html");
  if (!asset) asset = find_asset(table, key + "/index.html");
  if (!asset) asset = find_asset(table, "index.html");
  if (!asset) return std::optional<ServedAsset>();

  auto bytes = brotli_decompress(asset->brotli);
  if (!bytes) return unexpected("Failed to decompress asset " + std::string(asset->path) + ": " + bytes.error());
  ServedAsset served;
  served.path = std::string(asset->path);
  served.mime = mime_for_path(asset->path);
  served.bytes = std::move(*bytes);
  return std::optional<ServedAsset>(std::move(served));
}

// Only "*" is special and matches any run of characters, including none; every other character
// must match exactly, case included.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative wildcard match with one backtrack point per "*".
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars match nothing once the text is used up, so "abc*" matches "abc".
  return p == pattern.size();
}

bool Grant::url_in_scope(std::string_view url) const {
  // A URL is in scope when any pattern matches it; an empty scope allows none.
  return std::ranges::any_of(opener_scope, [url](const std::string& pattern) { return glob_match(pattern, url); });
}

// Checks in this order: the window is listed, the origin equals the application's own, the
// operation is granted to its plug-in, and for the two opening services the argument lies in
// scope. The first check that fails gives the error text.
Expected<void, std::string> Grant::check(std::string_view window, std::string_view origin, std::string_view own_origin,
                                         std::string_view service, const json::Value& args) const {
  std::string name(service);
  if (!windows.contains(std::string(window))) {
    return unexpected(name + " not allowed: window \"" + std::string(window) + "\" has no permissions");
  }
  if (origin != own_origin) {
    return unexpected(name + " not allowed: origin " + std::string(origin) + " is not the application's own");
  }
  auto dot = service.find('.');
  if (dot == std::string_view::npos) return unexpected(name + " not allowed. Command not found");
  // Splits at the first dot, so "opener.open_url" looks up plug-in "opener" and operation
  // "open_url".
  auto plugin = operations.find(std::string(service.substr(0, dot)));
  if (plugin == operations.end() || !plugin->second.contains(std::string(service.substr(dot + 1)))) {
    return unexpected(name + " not allowed. Permissions associated with this command: none granted");
  }
  // These two services must also match openerScope; "shell.open" reads its target from "path"
  // rather than "url".
  if (service == "opener.open_url" || service == "shell.open") {
    const char* key = service == "opener.open_url" ? "url" : "path";
    // Arguments that are not an object have no members, so they produce the missing-argument
    // error.
    auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end() || !it->is_string()) return unexpected(name + " needs the text argument \"" + key + "\"");
    auto url = it->get<std::string>();
    if (!url_in_scope(url)) return unexpected("Not allowed to open url " + url);
  }
  return {};
}

const json::Value& AppContext::plugin_settings(const std::string& name) const {
  // A plug-in with no entry, or plugins not being an object, gets one shared default-constructed
  // value that outlives the call, so the returned reference stays valid.
  static const json::Value none;
  auto it = plugins.is_object() ? plugins.find(name) : plugins.end();
  return it == plugins.end() ? none : *it;
}

// The settings text of config/, as records. Every key is required.
namespace {

struct PermissionSet {
  std::string plugin;
  std::vector<std::string> operations;
};

struct Permissions {
  std::vector<std::string> windows;
  std::map<std::string, PermissionSet> sets;
  std::vector<std::string> opener_scope;
};

struct SettingsFile {
  Identity identity;
  WindowConfig window;
  Permissions permissions;
  json::Value plugins;
};

// A window size: a whole number from 1 to 100000.
struct WindowSize {
  // Reads as long long first, so a number too large for int fails the range check instead of being
  // narrowed.
  static json::Status read(const json::Tree& t, int& out) {
    long long value = 0;
    if (auto s = json::Codec<long long>::read(t, value); !s || value <= 0 || value > 100000) {
      return json::type_error("a positive whole number up to 100000", t);
    }
    out = static_cast<int>(value);
    return {};
  }
  template <class J>
  static J write(int v) {
    return J(v);
  }
};

// A free value that must be an object.
struct ObjectValue {
  static constexpr json::ValueKind kind = json::ValueKind::Object;
  // The kind is checked before the generic read, so arrays and scalars are refused with "an
  // object".
  static json::Status read(const json::Tree& t, json::Value& out) {
    if (!t.is_object()) return json::type_error("an object", t);
    return json::Codec<json::Value>::read(t, out);
  }
  template <class J>
  static J write(const json::Value& v) {
    return J(v);
  }
};

}  // namespace

static const json::Record<Identity>& describe(json::Tag<Identity>) {
  static const json::Record<Identity> r = json::Record<Identity>("identity")
                                              .required("productName", &Identity::product_name)
                                              .required("version", &Identity::version)
                                              .required("identifier", &Identity::identifier)
                                              .required("description", &Identity::description)
                                              .required("authors", &Identity::authors);
  return r;
}

static const json::Record<WindowConfig>& describe(json::Tag<WindowConfig>) {
  // Every size goes through WindowSize, so each must be a whole number from 1 to 100000.
  static const json::Record<WindowConfig> r = json::Record<WindowConfig>("window")
                                                  .required("label", &WindowConfig::label)
                                                  .required("title", &WindowConfig::title)
                                                  .required("page", &WindowConfig::page)
                                                  .required<WindowSize>("width", &WindowConfig::width)
                                                  .required<WindowSize>("height", &WindowConfig::height)
                                                  .required<WindowSize>("minWidth", &WindowConfig::min_width)
                                                  .required<WindowSize>("minHeight", &WindowConfig::min_height);
  return r;
}

namespace {

const json::Record<PermissionSet>& describe(json::Tag<PermissionSet>) {
  static const json::Record<PermissionSet> r = json::Record<PermissionSet>("permission set")
                                                   .required("plugin", &PermissionSet::plugin)
                                                   .required("operations", &PermissionSet::operations);
  return r;
}

// The sets map is keyed by set name, but only each set's plugin and operations reach the grant.
const json::Record<Permissions>& describe(json::Tag<Permissions>) {
  static const json::Record<Permissions> r = json::Record<Permissions>("permissions")
                                                 .required("windows", &Permissions::windows)
                                                 .required("sets", &Permissions::sets)
                                                 .required("openerScope", &Permissions::opener_scope);
  return r;
}

const json::Record<SettingsFile>& describe(json::Tag<SettingsFile>) {
  static const json::Record<SettingsFile> r = json::Record<SettingsFile>("settings")
                                                  .required("identity", &SettingsFile::identity)
                                                  .required("window", &SettingsFile::window)
                                                  .required("permissions", &SettingsFile::permissions)
                                                  .required<ObjectValue>("plugins", &SettingsFile::plugins);
  return r;
}

}  // namespace

// Fails with a text naming the step: invalid JSON, a top level that is not an object, or a record
// error.
Expected<AppContext, std::string> parse_app_context(std::string_view settings_json, AssetTable assets) {
  json::Value value;
  try {
    value = json::Value::parse(settings_json);
  } catch (const std::exception& e) {
    return unexpected(std::string("Application settings are not valid JSON: ") + e.what());
  }
  if (!value.is_object()) return unexpected(std::string("Application settings must be an object"));
  auto settings = json::read_record<SettingsFile>(value);
  if (!settings) return unexpected("Invalid application settings: " + settings.error());
  AppContext context;
  context.identity = std::move(settings->identity);
  context.window = std::move(settings->window);
  auto& permissions = settings->permissions;
  context.grant.windows.insert(permissions.windows.begin(), permissions.windows.end());
  // Set names are dropped and sets naming the same plug-in merge. For example, two "dialog" sets
  // granting "open" and "save" grant both.
  for (auto& [name, set] : permissions.sets) {
    context.grant.operations[set.plugin].insert(set.operations.begin(), set.operations.end());
  }
  context.grant.opener_scope = std::move(permissions.opener_scope);
  context.plugins = std::move(settings->plugins);
  context.assets = assets;
  return context;
}

// Blocks until the work ends; an exception thrown by the work is rethrown on the calling thread.
Expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  // pthread functions return the error number instead of setting errno, hence strerror(rc).
  if (int rc = pthread_attr_init(&attr); rc != 0) return unexpected(std::string(std::strerror(rc)));
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0) {
    pthread_attr_destroy(&attr);
    return unexpected(std::string(std::strerror(rc)));
  }
  // Job stays on this frame; the join below keeps it alive for the thread's whole run.
  struct Job {
    const std::function<void()>* work;
    std::exception_ptr error;
  } job{&work, nullptr};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* started = static_cast<Job*>(arg);
        try {
          (*started->work)();
        } catch (...) {
          started->error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace qm::desktop
