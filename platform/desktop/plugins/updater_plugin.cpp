// The updater as a framework plug-in of the desktop layer.

#include <cstdio>
#include <mutex>

#include "platform/desktop/plugins/updater.hpp"
#include "platform/json/record.hpp"

namespace qm::desktop::plugins {
namespace {

using namespace qm::desktop::updater;

// Maps a download event to the JSON sent as progress. Started carries contentLength, which is null
// when the length is unknown. Progress carries chunkLength. Finished, and any kind the switch does
// not match, falls out of the switch to a bare {"event":"Finished"}.
json::Value report_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      return {{"event", "Started"},
              {"data", {{"contentLength", event.content_length ? json::Value(*event.content_length) : json::Value()}}}};
    case DownloadEvent::Kind::Progress:
      return {{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}};
    case DownloadEvent::Kind::Finished:
      break;
  }
  return {{"event", "Finished"}};
}

// The JSON that a successful "check" resolves with. An absent date or notes value becomes JSON
// null under "date" and "body".
json::Value record_json(const Update& update) {
  auto optional = [](const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); };
  return {{"version", update.version},
          {"currentVersion", update.current_version},
          {"date", optional(update.date)},
          {"body", optional(update.notes)}};
}

// The updater's own settings in the application context.
struct UpdaterSettings {
  // Read from the required key "endpoints". An empty list passes the record reader, but
  // read_settings then refuses it.
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// Both keys are required, so reading fails when either is absent. The description is built on the
// first call and shared after that.
const json::Record<UpdaterSettings>& describe(json::Tag<UpdaterSettings>) {
  static const json::Record<UpdaterSettings> r = json::Record<UpdaterSettings>("Updater settings")
                                                     .required("endpoints", &UpdaterSettings::endpoints)
                                                     .required("pubkey", &UpdaterSettings::pubkey);
  return r;
}

// Reads the "updater" plug-in section into updater Settings. current_version comes from the
// application identity, not from the section. start() fills in the target and the loopback flag
// afterwards.
Expected<Settings, std::string> read_settings(const App& app) {
  const auto& config = app.context().plugin_settings("updater");
  if (!config.is_object()) return unexpected(std::string("Updater settings are missing"));
  auto read = json::read_record<UpdaterSettings>(config);
  if (!read) return unexpected(std::move(read).error());
  if (read->endpoints.empty()) {
    return unexpected(std::string("Updater settings: \"endpoints\" must be a list of addresses"));
  }
  Settings settings;
  settings.endpoints = std::move(read->endpoints);
  settings.pubkey = std::move(read->pubkey);
  settings.current_version = app.context().identity.version;
  return settings;
}

// Routes the four updater operations to an Updater made in start(). A check and a download leave
// their results in Shared for the calls that follow.
class UpdaterPlugin : public Plugin {
 public:
  explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}

  std::string name() const override { return "updater"; }
  // Only these names reach call(). "download" and "download_and_install" need an earlier
  // successful "check"; "install" needs an earlier "download".
  bool serves(std::string_view op) const override {
    return op == "check" || op == "download" || op == "install" || op == "download_and_install";
  }

  // Settings are read first, so a settings failure stops start before any leftover is removed. The
  // serve-mode exit comes before the target check, so in serve mode without an explicit target, an
  // unresolvable executable is not an error.
  Expected<void, std::string> start(App& app) override {
    auto settings = read_settings(app);
    if (!settings) return unexpected(settings.error());
    // Resolved now: once replaced, /proc/self/exe names a deleted file.
    auto target =
        options_.target ? Expected<std::filesystem::path, std::string>(*options_.target) : running_executable();
    // Nothing of this program downloads yet: a package file beside it is one that a kill cut short, or a
    // download of another program running from the same file.
    if (target) {
      // Each string describes one leftover that could not be removed. These are only warnings, and
      // start goes on.
      for (const auto& failure : remove_download_leftovers(*target)) {
        std::fprintf(stderr, "Warning: Failed to remove an unfinished update download: %s\n", failure.c_str());
        std::fflush(stderr);
      }
    }
    // Serve mode drives the page in tests: it neither reaches the update host nor replaces the program.
    if (app.host().serve_mode() && !options_.target) {
      // updater_ stays null, and call() rejects every operation because of this flag.
      serve_mode_ = true;
      return {};
    }
    settings->allow_loopback_http = options_.allow_loopback_http;
    if (!target) return unexpected("Updater: " + target.error());
    settings->target = *target;
    // A client given in the options is used as it is; the hour-long total timeout applies only to
    // the client made here.
    auto client = options_.client;
    if (!client) {
      http::Settings http_settings;
      http_settings.total_timeout = std::chrono::hours(1);  // a package may be large
      client = std::make_shared<http::Client>(http_settings);
    }
    auto made = Updater::create(std::move(*settings), std::move(client));
    if (!made) return unexpected(made.error());
    updater_ = std::move(*made);
    return {};
  }

  // Rejects at once in serve mode or when start did not make an updater. Otherwise the operation
  // runs as a coroutine spawned on the app, and a failure reported to spawn's handler rejects with
  // the "Updater failed: " prefix.
  void call(App& app, ServiceCall call) override {
    // Copied out because call is moved into run below, while the failure handler still needs a
    // responder.
    auto responder = call.responder;
    if (serve_mode_) {
      responder.reject("Updates are not available in serve mode");
      return;
    }
    if (!updater_) {
      responder.reject("The updater is not running");
      return;
    }
    app.spawn(run(updater_, shared_, std::move(call)),
              [responder](const std::string& failure) { responder.reject("Updater failed: " + failure); });
  }

 private:
  // What one check found and one download fetched, kept for the calls that follow.
  struct Shared {
    // Guards both results. It is held only while copying or moving them, never across a co_await.
    std::mutex lock;
    // Overwritten by every successful check, and emptied when the check finds no update. A failed
    // check leaves it as it was.
    std::optional<Update> found;
    // Set by each successful download, replacing any earlier one. It is taken out by install, so
    // one package is installed at most once.
    std::optional<std::pair<Update, PackagePtr>> downloaded;
  };

  // "check" and "install" return early. Every other operation needs a found update, and any
  // operation that is not "download" falls through to download_and_install.
  static asio::awaitable<void> run(std::shared_ptr<Updater> updater, std::shared_ptr<Shared> shared, ServiceCall call) {
    const auto& op = call.operation;
    const auto& responder = call.responder;
    // Events are forwarded only when the call came with a progress reporter.
    auto progress = [report = call.progress](const DownloadEvent& event) {
      if (report) report(report_json(event));
    };

    if (op == "check") {
      auto found = co_await updater->check();
      if (!found) co_return responder.reject(found.error());
      {
        std::lock_guard guard(shared->lock);
        shared->found = *found;
      }
      // Resolves with null when the check reports no update.
      co_return *found ? responder.resolve(record_json(**found)) : responder.resolve(json::Value());
    }

    if (op == "install") {
      std::optional<std::pair<Update, PackagePtr>> downloaded;
      {
        std::lock_guard guard(shared->lock);
        // The reset is needed because moving out of an optional leaves it engaged with a
        // moved-from pair.
        downloaded = std::move(shared->downloaded);
        shared->downloaded.reset();
      }
      if (!downloaded) co_return responder.reject("No downloaded update to install: download it first");
      // Not awaited: installing runs within this step of the coroutine.
      auto installed = updater->install(downloaded->first, *downloaded->second);
      co_return installed ? responder.resolve(json::Value()) : responder.reject(installed.error());
    }

    std::optional<Update> update;
    {
      std::lock_guard guard(shared->lock);
      // Copied under the lock, so a later check can replace found while this download runs.
      update = shared->found;
    }
    if (!update) co_return responder.reject("No update available: check for updates first");

    if (op == "download") {
      // On failure nothing is stored, and an earlier download stays available to install.
      auto package = co_await updater->download(*update, progress);
      if (!package) co_return responder.reject(package.error());
      {
        std::lock_guard guard(shared->lock);
        shared->downloaded.emplace(*update, std::move(*package));
      }
      co_return responder.resolve(json::Value());
    }

    // Leaves shared->downloaded untouched.
    auto done = co_await updater->download_and_install(*update, progress);
    co_return done ? responder.resolve(json::Value()) : responder.reject(done.error());
  }

  UpdaterOptions options_;
  bool serve_mode_ = false;
  std::shared_ptr<Updater> updater_;
  // Made with the plug-in and passed by shared_ptr, so each spawned run holds its own reference.
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace

// The only way out of this file to the plug-in; it hands over ownership as a PluginPtr.
PluginPtr updater(UpdaterOptions options) { return std::make_unique<UpdaterPlugin>(std::move(options)); }

}  // namespace qm::desktop::plugins
