// The updater plug-in as the page reaches it: settings from the application context, the grant, answers
// and progress reports of its services.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "src/app_context.hpp"
#include "platform/desktop/plugins/updater.hpp"
#include "tests/support/minisign.hpp"
#include "tests/support/paths.hpp"
#include "tests/support/test_app.hpp"
#include "tests/support/update_host.hpp"

namespace fs = std::filesystem;
using namespace qm::desktop;
namespace json = qm::json;
using qm::Expected;

namespace {

// The context built into the program from the settings in config/.
AppContext config_context() {
  // The empty argument list leaves the context as the config/ settings build it.
  auto context = qm::build_app_context({});
  EXPECT_TRUE(context) << context.error();
  return *context;
}

// Serves as the Host with no window or UI. The dialog answers as if cancelled, and serve_mode
// reports the flag given to the constructor.
class NoHost : public Host {
 public:
  explicit NoHost(bool serve = false) : serve_(serve) {}
  bool serve_mode() const override { return serve_; }
  void set_title(const std::string&, const std::string&) override {}
  void open_dialog(const OpenDialogOptions&,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override {
    done(std::nullopt);
  }
  Expected<void, std::string> open_uri(const std::string&) override { return {}; }
  void quit(int, bool) override {}

 private:
  bool serve_;
};

// post() runs its work at once on the calling thread, so work the plugin posts finishes before
// post returns. The runtime is the caller's, which in the fixture is the fake host's.
class FakeApp : public App {
 public:
  FakeApp(AppContext context, qm::rt::Runtime& runtime, bool serve = false)
      : context_(std::move(context)), runtime_(runtime), host_(serve) {}
  const AppContext& context() const override { return context_; }
  Host& host() override { return host_; }
  void emit(const std::string&, const json::Value&) override {}
  void post(std::function<void()> work) override { work(); }
  qm::rt::Runtime& runtime() override { return runtime_; }

 protected:
  // The app holds no state entry: a void type with a null pointer.
  std::pair<std::type_index, std::shared_ptr<void>> state_entry() const override {
    return {std::type_index(typeid(void)), nullptr};
  }

 private:
  AppContext context_;
  qm::rt::Runtime& runtime_;
  NoHost host_;
};

struct Answer {
  bool ok = false;
  // On failure the value holds the error text as a JSON string.
  json::Value value;  // the answer, or the error text
};

class UpdaterPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    qm::test::write_file(target, "the running program");

    auto context = config_context();
    // The updater's endpoints are pointed at the fake host and its key at this fixture's own. The
    // running version still comes from config, which check expects to be 0.6.0.
    context.plugins["updater"] = {{"endpoints", {host.url("/latest.json")}}, {"pubkey", key.public_key_setting()}};
    app = std::make_unique<FakeApp>(std::move(context), host.runtime());
    // The loopback allowance lets the plugin reach the fake host over plain http. A null client is
    // accepted by the plugin.
    plugin = plugins::updater({.allow_loopback_http = true, .target = target, .client = nullptr});
    auto started = plugin->start(*app);
    ASSERT_TRUE(started) << started.error();
  }

  // The manifest offers `version` for this platform, signed as a release of it over `signed_bytes`.
  void offer(const std::string& version, std::string_view signed_bytes) {
    // The current platform is used so the manifest offers a package for whatever machine runs the
    // test.
    const auto platform = qm::desktop::updater::current_platform();
    // The signature covers signed_bytes, which a test may make differ from what /pkg serves.
    host.set_manifest(version, host.url("/pkg"), key.sign_release(signed_bytes, version, platform), platform);
  }

  Answer call(const std::string& operation) {
    std::promise<Answer> answer;
    ServiceCall c;
    c.service = "updater." + operation;
    c.operation = operation;
    c.window = "main";
    c.args = json::Value::object();
    // The responder's text is parsed as JSON, so an error text arrives as a JSON string and
    // compares equal to a plain string.
    c.responder = Responder([&](bool ok, std::string text) { answer.set_value({ok, json::Value::parse(text)}); });
    // Progress reports may come from another thread, so they are appended under the lock.
    c.progress = [this](const json::Value& report) {
      std::lock_guard guard(lock);
      reports.push_back(report);
    };
    plugin->call(*app, std::move(c));
    // Blocks until the plugin answers.
    return answer.get_future().get();
  }

  qm::test::MinisignKey key;
  qm::test::UpdateHost host;
  qm::test::TempDir temp;
  fs::path target = temp.path() / "quivermantle";
  std::unique_ptr<FakeApp> app;
  PluginPtr plugin;
  std::mutex lock;
  std::vector<json::Value> reports;
};

}  // namespace

TEST(UpdaterPluginConfig, GrantAllowsTheUpdaterToWindowMainOnly) {
  auto context = config_context();
  const std::string own = "quivermantle://localhost";
  // Each of the four operations is granted only to the main window, and only from the program's
  // own origin.
  for (const char* service : {"updater.check", "updater.download_and_install", "updater.download", "updater.install"}) {
    EXPECT_TRUE(context.grant.check("main", own, own, service, json::Value::object())) << service;
    EXPECT_FALSE(context.grant.check("other", own, own, service, json::Value::object())) << service;
    EXPECT_FALSE(context.grant.check("main", "https://evil.example", own, service, json::Value::object())) << service;
  }
  // An operation not in the grant is refused even for the main window.
  EXPECT_FALSE(context.grant.check("main", own, own, "updater.rollback", json::Value::object()));
}

TEST(UpdaterPluginConfig, ShippedSettingsStartThePlugin) {
  auto context = config_context();
  // The key in the settings is the project's public key file.
  auto pub = qm::test::read_file(fs::path(qm::test::source_dir()) / "config" / "updater.pub");
  // The shipped pubkey setting is the Base64 encoding of config/updater.pub.
  EXPECT_EQ(context.plugin_settings("updater")["pubkey"], updater::encode_base64(pub));
  const auto& endpoints = context.plugin_settings("updater")["endpoints"];
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_TRUE(endpoints[0].get<std::string>().starts_with("https://"));
  EXPECT_TRUE(endpoints[0].get<std::string>().ends_with("/latest.json"));

  qm::rt::Runtime runtime(1);
  FakeApp app(context, runtime);
  // A target that does not exist does not stop the plugin from starting.
  auto plugin = plugins::updater({.target = fs::path("/nonexistent/quivermantle"), .client = {}});
  EXPECT_TRUE(plugin->start(app));

  // A placeholder key stops start-up.
  context.plugins["updater"]["pubkey"] = "REPLACE-ME";
  FakeApp broken(context, runtime);
  // Default options are enough to reach the key check, which fails at start.
  auto failed = plugins::updater()->start(broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Updater settings: Invalid public key: the setting is not Base64 text");

  // A missing key is named once, after the settings' own name.
  context.plugins["updater"].erase("pubkey");
  FakeApp keyless(context, runtime);
  auto missing = plugins::updater()->start(keyless);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Updater settings: missing key \"pubkey\"");
}

TEST_F(UpdaterPlugin, CheckThenDownloadAndInstallReportsProgressToThePage) {
  // 300 KiB of one byte is large enough to span several Progress reports.
  const std::string package(300 * 1024, 'Q');
  host.set("/pkg", qm::http::ServerResponse::text(200, package, "application/octet-stream"));
  offer("0.7.0", package);

  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value;
  // The page sees camelCase fields, and the notes arrive as "body".
  EXPECT_EQ(checked.value, (json::Value{{"version", "0.7.0"},
                                        {"currentVersion", "0.6.0"},
                                        {"date", "2026-12-01T10:00:00Z"},
                                        {"body", "Faster crawls"}}));

  auto installed = call("download_and_install");
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_TRUE(installed.value.is_null());
  EXPECT_EQ(qm::test::read_file(target), package);

  ASSERT_GE(reports.size(), 3u);
  // Reports keep the updater's event order. Started carries the content length under "data".
  EXPECT_EQ(reports.front(), (json::Value{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(reports.back(), (json::Value{{"event", "Finished"}}));
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
    ASSERT_EQ(reports[i]["event"], "Progress");
    total += reports[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(total, package.size());
}

TEST_F(UpdaterPlugin, DownloadThenInstallAsTwoSteps) {
  const std::string package = "new program";
  host.set("/pkg", qm::http::ServerResponse::text(200, package, "application/octet-stream"));
  offer("0.7.0", package);

  // install with nothing downloaded is refused with a hint to download first.
  auto early = call("install");
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "No downloaded update to install: download it first");
  ASSERT_TRUE(call("check").ok);
  // download alone must leave the running program untouched.
  ASSERT_TRUE(call("download").ok);
  EXPECT_EQ(qm::test::read_file(target), "the running program");
  auto installed = call("install");
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(qm::test::read_file(target), package);
}

TEST_F(UpdaterPlugin, NoUpdateAnswersNullAndLeavesNothingToInstall) {
  // 0.6.0 is not newer than the running 0.6.0, so check answers null.
  offer("0.6.0", "x");
  auto checked = call("check");
  ASSERT_TRUE(checked.ok) << checked.value;
  EXPECT_TRUE(checked.value.is_null());
  // With no update found, download_and_install is refused rather than acting on the manifest.
  auto install = call("download_and_install");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.value, "No update available: check for updates first");
  EXPECT_EQ(qm::test::read_file(target), "the running program");
}

TEST_F(UpdaterPlugin, FailuresAnswerTheErrorText) {
  host.set("/pkg", qm::http::ServerResponse::text(200, "tampered", "application/octet-stream"));
  // The package is signed as "original" but /pkg serves "tampered", so verification fails.
  offer("0.7.0", "original");
  ASSERT_TRUE(call("check").ok);
  auto installed = call("download_and_install");
  EXPECT_FALSE(installed.ok);
  EXPECT_EQ(installed.value, "The update package failed verification: Signature verification failed");
  EXPECT_EQ(qm::test::read_file(target), "the running program");

  // The failed check answers the status as error text.
  host.set("/latest.json", qm::http::ServerResponse::text(500, "oops"));
  auto checked = call("check");
  EXPECT_FALSE(checked.ok);
  EXPECT_EQ(checked.value, "Failed to check for updates: the update server answered status 500");
}

// A package file that a killed download left beside the program is removed when the updater starts, in the
// window and in serve mode alike; one that a running download holds, and files of other names, are kept.
TEST(UpdaterPluginConfig, StartRemovesWhatKilledDownloadsLeftBehind) {
  qm::rt::Runtime runtime(1);
  auto exe = updater::running_executable();
  ASSERT_TRUE(exe) << exe.error();
  qm::test::TempDir temp;
  struct Case {
    const char* what;
    bool serve;
    fs::path target;  // empty: the running program, as serve mode has it
  };
  for (const Case& c : {Case{"window", false, temp.path() / "quivermantle"}, Case{"serve mode", true, {}}}) {
    // Serve mode updates the running executable, so its package files sit beside that file.
    const fs::path beside = c.target.empty() ? *exe : c.target;
    const std::string prefix = updater::package_file_prefix(beside);
    const auto dir = beside.parent_path();
    const std::string tag = std::to_string(::getpid());
    // Each name is the package prefix plus one letter and this process's id. The k file is
    // unlocked and must be removed; the h file is locked and must stay.
    const fs::path left = dir / (prefix + "k" + tag), held = dir / (prefix + "h" + tag);
    // Kept are the held package, a name with the prefix's first character dropped, and a name with
    // another prefix. Only files bearing the full prefix and no lock are removed.
    const std::vector<fs::path> kept = {held, dir / (prefix.substr(1) + "x" + tag), dir / (".other.update-x" + tag)};
    for (const auto& path : kept) qm::test::write_file(path, "kept");
    qm::test::write_file(left, "half a package");
    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    // An exclusive flock marks the file as held by a running download, which start must leave in
    // place.
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    FakeApp app(config_context(), runtime, c.serve);
    plugins::UpdaterOptions options;
    if (!c.target.empty()) options.target = c.target;
    ASSERT_TRUE(plugins::updater(options)->start(app)) << c.what;
    EXPECT_FALSE(fs::exists(left)) << c.what;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << c.what << ": " << path;
    ::close(lock);
    // These files are removed by hand, since in serve mode they sit beside the real executable.
    for (const auto& path : kept) fs::remove(path);
  }
}

// A package downloaded and waiting to be installed survives another program starting from the same file.
TEST_F(UpdaterPlugin, DownloadedPackageSurvivesAnotherStart) {
  const std::string package = "new program";
  host.set("/pkg", qm::http::ServerResponse::text(200, package, "application/octet-stream"));
  offer("0.7.0", package);
  ASSERT_TRUE(call("check").ok);
  ASSERT_TRUE(call("download").ok);
  // A second updater started on the same target runs its start-up cleanup. The first plugin's
  // downloaded package must survive it so the install below can still find it.
  auto another = plugins::updater({.allow_loopback_http = true, .target = target, .client = nullptr});
  ASSERT_TRUE(another->start(*app));
  auto installed = call("install");
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(qm::test::read_file(target), package);
}

TEST(UpdaterPluginConfig, ServeModeRefusesEveryService) {
  qm::rt::Runtime runtime(1);
  FakeApp app(config_context(), runtime, /*serve=*/true);
  auto plugin = plugins::updater();
  ASSERT_TRUE(plugin->start(app));
  // Every operation is refused before any work is done.
  for (const char* op : {"check", "download", "install", "download_and_install"}) {
    std::promise<std::pair<bool, std::string>> answer;
    ServiceCall c;
    c.service = std::string("updater.") + op;
    c.operation = op;
    c.window = "main";
    c.responder = Responder([&](bool ok, std::string text) { answer.set_value({ok, text}); });
    plugin->call(app, std::move(c));
    // The raw responder text is the error as a JSON string, quotes included.
    EXPECT_EQ(answer.get_future().get(),
              std::make_pair(false, std::string("\"Updates are not available in serve mode\"")));
  }
}
