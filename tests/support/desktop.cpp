/*
 * Sets up fixtures for the desktop layer: Brotli-compressed asset tables, the built-in settings
 * made into an app context, a plug-in that reports progress, and serve mode run in a forked child.
 * ServeChild pipes the child's stdout back to the parent. The child builds the plug-ins and a
 * command handler over that context and runs serve mode. The parent reads the first printed line
 * for the port and token. stop sends SIGTERM and reaps the child.
 */
#include "tests/support/desktop.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "platform/desktop/app.hpp"
#include "src/app_context.hpp"

namespace qm::test {

AssetFixture::AssetFixture(std::vector<std::pair<std::string, std::string>> files) {
  // All compressed copies are stored first, so no later push into stored_ can reallocate it under
  // records that already point into it.
  for (auto& [path, content] : files) stored_.emplace_back(path, desktop::brotli_compress(content));
  for (const auto& [path, bytes] : stored_) {
    // Each record's span points into stored_, so the fixture must outlive every table() copy it
    // hands out.
    assets_.push_back({path, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}});
  }
}

json::Value config_settings(bool with_plugins) {
  auto settings = json::Value::parse(std::string(embedded_settings()));
  if (!with_plugins) settings["plugins"] = json::Value::object();
  return settings;
}

desktop::AppContext config_context(desktop::AssetTable assets, bool with_plugins) {
  auto context = desktop::parse_app_context(config_settings(with_plugins).dump(), assets);
  if (!context) {
    // The test is marked failed but goes on with a default context, so callers get an empty one
    // here.
    ADD_FAILURE() << context.error();
    return {};
  }
  return *context;
}

namespace {

// "probe.progress": three reports from a runtime thread, then the answer "installed".
class Probe : public desktop::Plugin {
 public:
  std::string name() const override { return "probe"; }
  bool serves(std::string_view operation) const override { return operation == "progress"; }
  void call(desktop::App& app, desktop::ServiceCall call) override {
    app.spawn(
        [](desktop::ServiceCall running) -> asio::awaitable<void> {
          // Started announces 6 bytes, which the two Progress reports of 3 bytes each add up to.
          running.progress(json::Value{{"event", "Started"}, {"data", {{"contentLength", 6}}}});
          for (int i = 0; i < 2; ++i)
            running.progress(json::Value{{"event", "Progress"}, {"data", {{"chunkLength", 3}}}});
          running.progress(json::Value{{"event", "Finished"}});
          running.responder.resolve(json::Value("installed"));
          co_return;
        }(call),
        [responder = call.responder](const std::string& failure) { responder.reject(failure); });
  }
};

}  // namespace

desktop::PluginPtr probe_plugin() { return std::make_unique<Probe>(); }

const char* const kHeldAnswerScript = R"js(
async function held(b) {
  const large = (c) => ({ text: c.repeat(70000), nested: { list: [c] } });
  await b.invoke('keep', { value: large('a') });
  const first = await b.invoke('kept');
  const again = await b.invoke('kept');
  // What every caller is given cannot be changed by one of them.
  try { again.text = 'changed'; } catch (_) { /* refused */ }
  try { again.nested.list.push('more'); } catch (_) { /* refused */ }
  const frozen = Object.isFrozen(again) && Object.isFrozen(again.nested.list) && first.text === large('a').text &&
    first.nested.list.length === 1;
  await b.invoke('keep', { value: large('b') });
  const changed = await b.invoke('kept');
  const changedAgain = await b.invoke('kept');
  await b.invoke('keep', { value: { text: 'small' } });
  const small = await b.invoke('kept');
  const smallAgain = await b.invoke('kept');
  return {
    same: first === again && again.text === large('a').text,
    changed: changed !== first && changed.text === large('b').text,
    sameAfterChange: changedAgain === changed,
    small: small !== smallAgain && smallAgain.text === 'small',
    frozen,
  };
}
)js";

json::Value held_answer_findings() {
  return json::Value{{"same", true}, {"changed", true}, {"sameAfterChange", true}, {"small", true}, {"frozen", true}};
}

namespace {

int serve(const std::vector<std::pair<std::string, std::string>>& files, const desktop::ServeLimits& limits) {
  AssetFixture assets(files);
  auto context = config_context(assets.table(), false);
  // The settings were loaded without plug-ins, so the probe's operation is granted directly on the
  // context.
  context.grant.operations["probe"].insert("progress");
  desktop::App* app = nullptr;
  desktop::Builder builder;
  builder.plugin(desktop::plugins::opener()).plugin(desktop::plugins::dialog()).plugin(desktop::plugins::process());
  builder.plugin(probe_plugin());
  builder.setup([&](desktop::App& a) -> Expected<void, std::string> {
    // Only the App pointer is kept, so that the handler can emit events later.
    app = &a;
    return {};
  });
  // Lives in the child across invocations and starts null, so "kept" answers null before any
  // "keep".
  json::Value kept;
  builder.invoke_handler([&](desktop::Invocation call) {
    auto args = json::to_value(call.args);
    if (call.command == "keep") {
      kept = args.value("value", json::Value());
      return call.responder.resolve(json::Value());
    }
    if (call.command == "kept") return call.responder.resolve(kept);
    if (call.command == "fail") return call.responder.reject(args.value("error", std::string("failed")));
    // Any command other than "keep", "kept", "fail" and "ping" is rejected here.
    if (call.command != "ping") return call.responder.reject("Command " + call.command + " not found");
    // For example, ping {n: 4} resolves {n: 5} and then emits pong {n: 4}; a missing n counts as
    // 0.
    int n = args.value("n", 0);
    call.responder.resolve(json::Value{{"n", n + 1}});
    app->emit("pong", json::Value{{"n", n}, {"text", "line\nbreak"}});
  });
  desktop::RunOptions options;
  options.serve = true;
  options.dialog_answer = "/tmp/urls.txt";
  options.serve_limits = limits;
  return builder.run(context, options);
}

}  // namespace

ServeChild::ServeChild(std::vector<std::pair<std::string, std::string>> files, desktop::ServeLimits limits) {
  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "no pipe";
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child's stdout becomes the pipe, so its "Serving on" line reaches the parent. Both
    // original ends are then closed.
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    // _exit skips the atexit handlers that the child inherited from the test process.
    _exit(serve(files, limits));
  }
  // Closing the parent's write end lets fgets see end of file once the child exits.
  close(out[1]);
  output_ = fdopen(out[0], "r");
  // Blocks until the child prints its first line; an empty string means it ended first.
  std::string line = next_line();
  std::smatch m;
  // On a mismatch port_ stays 0, so started() is false.
  if (!std::regex_search(line, m, std::regex(R"(^Serving on http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32,})\n$)"))) {
    ADD_FAILURE() << "serve mode printed: " << line;
    return;
  }
  port_ = static_cast<unsigned short>(std::stoi(m[1]));
  token_ = m[2];
}

ServeChild::~ServeChild() {
  stop();
  if (output_) std::fclose(output_);
}

std::string ServeChild::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_; }

std::string ServeChild::next_line() {
  char line[1024];
  // A line longer than 1023 bytes comes back in pieces over several calls.
  if (!output_ || !std::fgets(line, sizeof line, output_)) return {};
  return line;
}

int ServeChild::stop() {
  // pid_ is -1 after the first reap, so the destructor's call after an explicit stop does nothing.
  if (pid_ <= 0) return -1;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // A child ended by the signal itself, rather than exiting, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qm::test
