// Chromium against serve mode: the bridge in a real browser, at the root and at a route.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "platform/json/tree.hpp"
#include "tests/support/desktop.hpp"
#include "tests/support/paths.hpp"

namespace {

// A bare page that loads /assets/app.js as a module into an empty root div.
const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Quivermantle</title>
<script type="module" crossorigin src="/assets/app.js"></script></head>
<body><div id="root"></div></body></html>)";

// Runs as the page's module: listen, a command, its event, a service, a refused service and a large answer
// read again.
const char* kScript = R"js(
window.__result = (async () => {
  const b = window.__QUIVERMANTLE__;
  const out = { path: location.pathname };
  let gotEvent;
  const event = new Promise((resolve) => { gotEvent = resolve; });
  const stop = await b.listen('pong', (e) => gotEvent(e));
  out.answer = await b.invoke('ping', { n: 4 });
  out.event = await event;
  stop();
  try { await b.invoke('Ping', {}); } catch (e) { out.error = e; }
  out.version = await b.service('app.version');
  out.file = await b.service('dialog.open', { filters: [{ name: 'URL Files', extensions: ['txt', 'json'] }] });
  try { await b.service('window.set_size', {}); } catch (e) { out.refused = typeof e; }
  out.reports = [];
  out.installed = await b.service('probe.progress', {}, (r) => out.reports.push(r.event));
  out.held = await held(b);
  return out;
})();
)js";

// The same script runs at "/" and at "/settings", and each place must give the same findings.
TEST(DesktopBrowser, BridgeWorksInChromiumAtTheRootAndAtARoute) {
  const std::string ui = qm::test::source_dir() + "/ui";
  if (!std::filesystem::exists("/usr/bin/chromium") || !std::filesystem::exists(ui + "/node_modules/playwright-core")) {
    GTEST_SKIP() << "Chromium or playwright-core is not installed";
  }
  // The served app.js is the held-answer script followed by kScript, so `held` is defined before
  // kScript calls it.
  qm::test::ServeChild child(
      {{"/index.html", kPage}, {"/assets/app.js", std::string(qm::test::kHeldAnswerScript) + kScript}});
  ASSERT_TRUE(child.started());
  // Standard error is merged into the output, so a failing run shows its messages in the assertion
  // text.
  std::string command =
      "node " + qm::test::source_dir() + "/tests/platform/desktop/browser.mjs '" + child.url() + "' '" + ui + "' 2>&1";
  std::FILE* run = popen(command.c_str(), "r");
  ASSERT_TRUE(run);
  std::string output;
  char buffer[4096];
  while (auto n = std::fread(buffer, 1, sizeof buffer, run)) output.append(buffer, n);
  // A non-zero exit from the node script fails the test, and its whole output is shown.
  ASSERT_EQ(pclose(run), 0) << output;
  // The findings are the last line.
  auto last = output.find_last_of('\n', output.size() >= 2 ? output.size() - 2 : 0);
  auto findings = qm::json::parse(last == std::string::npos ? output : output.substr(last + 1));
  ASSERT_TRUE(findings) << output;
  const auto& f = *findings;
  // A "failure" key means the script itself failed, so the other fields are not checked.
  ASSERT_FALSE(f.contains("failure")) << output;
  EXPECT_EQ(f["rootPath"], "/");
  EXPECT_EQ(f["settingsPath"], "/settings");
  for (const char* at : {"root", "settings"}) {
    const auto& r = f[at];
    // The command is sent n 4 and must answer n 5, and the "pong" event must carry the line break
    // in its text intact.
    EXPECT_EQ(r["answer"], (qm::json::Value{{"n", 5}})) << at;
    EXPECT_EQ(r["event"], (qm::json::Value{{"event", "pong"}, {"payload", {{"n", 4}, {"text", "line\nbreak"}}}})) << at;
    // The command name is looked up with its case, so 'Ping' is refused with this message.
    EXPECT_EQ(r["error"], "Command Ping not found") << at;
    EXPECT_EQ(r["version"], "0.6.0") << at;
    EXPECT_EQ(r["file"], "/tmp/urls.txt") << at;
    // A refused service call rejects with a string, not an object.
    EXPECT_EQ(r["refused"], "string") << at;
    // Every report arrives before the answer.
    EXPECT_EQ(r["installed"], "installed") << at;
    // All four progress reports arrive in order, before the service answers "installed".
    EXPECT_EQ(r["reports"], (qm::json::Value{"Started", "Progress", "Progress", "Finished"})) << at;
    EXPECT_EQ(r["held"], qm::test::held_answer_findings()) << at;
  }
  // The run must collect no page errors.
  EXPECT_EQ(f["errors"], qm::json::Value::array()) << output;
  // The serve child must exit with status 0 when it is stopped.
  EXPECT_EQ(child.stop(), 0);
}

}  // namespace
