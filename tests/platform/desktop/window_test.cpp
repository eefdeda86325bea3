// A real window under the test display: the page comes from the asset protocol under the program's content
// security policy, talks through the bridge, and the window keeps its title and minimum size.

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/desktop/app.hpp"
#include "platform/desktop/core.hpp"
#include "tests/platform/desktop/window_run.hpp"
#include "tests/support/desktop.hpp"

namespace {

using namespace qm::desktop;

// The page served as /index.html loads its code only from /assets/app.js as a module and has no
// inline script, so it can run under the content security policy; its id="root" is also what the
// missing-asset check looks for.
const char* kPage = R"(<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Quivermantle</title>
<script type="module" crossorigin src="/assets/app.js"></script></head>
<body><div id="root"></div></body></html>)";

// Runs as the body of the page module with top-level await: each step writes its finding into
// `result`, a throw anywhere stops the steps and is kept as `failure`, and the final `done` invoke
// hands everything to the handler, which ends the main loop.
const char* kScript = R"js(
const b = window.__QUIVERMANTLE__;
const result = {};
try {
  result.frozen = Object.isFrozen(b);
  let gotEvent;
  const event = new Promise((resolve) => { gotEvent = resolve; });
  const stop = await b.listen('pong', (e) => gotEvent(e));
  result.answer = await b.invoke('ping', { n: 1 });
  result.event = await event;
  stop();
  try { await b.invoke('fail', {}); } catch (e) { result.error = e; }
  result.version = await b.service('app.version');
  await b.service('window.set_title', { title: 'Quivermantle v' + result.version });
  try { await b.service('window.set_size', { width: 10 }); } catch (e) { result.refused = typeof e; }
  try { await b.service('opener.open_url', { url: 'file:///etc/passwd' }); } catch (e) { result.scope = e; }
  result.reports = [];
  result.installed = await b.service('probe.progress', {}, (r) => result.reports.push(r.event));
  result.held = await held(b);
  const script = await fetch('/assets/app.js');
  result.scriptType = script.headers.get('content-type');
  result.policy = [(await fetch('/')).headers.get('content-security-policy'), script.headers.get('content-security-policy')];
  // The policy holds: a script put into the page as text does not run.
  result.inline = await new Promise((resolve) => {
    document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective), { once: true });
    const planted = document.createElement('script');
    planted.textContent = 'window.__planted = true;';
    document.head.append(planted);
    setTimeout(() => resolve(window.__planted ? 'ran' : 'no report'), 3000);
  });
  result.missing = (await (await fetch('/assets/missing.js')).text()).includes('id="root"');
  result.path = location.pathname;
  location.href = 'data:text/html,away';
  await new Promise((resolve) => setTimeout(resolve, 500));
  result.stayed = location.protocol;
} catch (e) {
  result.failure = String(e);
}
await b.invoke('done', result);
)js";

TEST(DesktopWindow, PageTalksThroughTheBridgeAndWindowKeepsItsLimits) {
  // The test command provides a virtual display; a bare ctest run without one skips.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  // kScript calls `held` without defining it; the script put in front of it supplies it, and its
  // keep and kept invokes are the ones the expected command list shows between fail and done.
  qm::test::AssetFixture assets(
      {{"/index.html", kPage}, {"/assets/app.js", std::string(qm::test::kHeldAnswerScript) + kScript}});
  auto context = qm::test::config_context(assets.table(), false);
  // Grants the probe plugin's progress operation, which the page's probe.progress service call
  // relies on.
  context.grant.operations["probe"].insert("progress");

  // Set by the setup hook; the ping branch uses it to emit pong.
  App* app = nullptr;
  qm::json::Value result;
  std::string title_after;
  // The start size is read when done arrives, and width and height 700 ms after the resize
  // request; these locals outlive the loop because run_window_within returns only after
  // gtk_main_quit.
  int width = 0, height = 0, start_width = 0, start_height = 0;
  std::vector<std::string> commands;
  qm::json::Value kept;

  Builder builder;
  builder.plugin(plugins::opener())
      .plugin(qm::test::probe_plugin())
      .setup([&](App& a) -> qm::Expected<void, std::string> {
        app = &a;
        return {};
      })
      .invoke_handler([&](Invocation call) {
        // Records only invoke commands; service calls such as app.version and window.set_title
        // never appear in the expected list below, so they do not reach this handler.
        commands.push_back(call.command);
        auto args = qm::json::to_value(call.args);
        if (call.command == "ping") {
          call.responder.resolve(qm::json::Value{{"n", args["n"].get<int>() + 1}});
          // The pong event reaches the listener the page registered before ping, carrying the name
          // of the calling window.
          app->emit("pong", qm::json::Value{{"seen", call.window}});
        } else if (call.command == "keep") {
          kept = args["value"];
          call.responder.resolve(qm::json::Value());
        } else if (call.command == "kept") {
          call.responder.resolve(kept);
        } else if (call.command == "done") {
          result = args;
          // Takes the first top-level window as the program's window; by now the page's
          // window.set_title call has been made.
          GtkWindow* window = GTK_WINDOW(gtk_window_list_toplevels()->data);
          title_after = gtk_window_get_title(window);
          gtk_window_get_size(window, &start_width, &start_height);
          // Asks for a size below the window's minimum; the size is read back 700 ms later so the
          // window has time to apply it.
          gtk_window_resize(window, 300, 200);
          call.responder.resolve(qm::json::Value());
          g_timeout_add(
              700,
              +[](gpointer data) -> gboolean {
                // The pair was allocated for this one-shot timeout and is freed here, after the
                // sizes are written through its pointers.
                auto* out = static_cast<std::pair<int*, int*>*>(data);
                GtkWindow* w = GTK_WINDOW(gtk_window_list_toplevels()->data);
                gtk_window_get_size(w, out->first, out->second);
                gtk_main_quit();
                delete out;
                return G_SOURCE_REMOVE;
              },
              new std::pair<int*, int*>(&width, &height));
        } else {
          // Any other command, such as the page's fail, is rejected with this text, which the page
          // catches as result.error.
          call.responder.reject("Command " + call.command + " not found");
        }
      });
  // The page gets 90 s; a page that never invokes done fails the test here instead of hanging.
  EXPECT_EQ(qm::test::run_window_within(builder, context, 90, "the page did not finish"), 0);

  // Ping and fail come from kScript, the three keep, kept, kept rounds from the prepended
  // held-answer script, and done ends the run.
  EXPECT_EQ(commands, (std::vector<std::string>{"ping", "fail", "keep", "kept", "kept", "keep", "kept", "kept", "keep",
                                                "kept", "kept", "done"}));
  EXPECT_FALSE(result.contains("failure")) << result.dump();
  EXPECT_EQ(result["frozen"], true);
  EXPECT_EQ(result["answer"], (qm::json::Value{{"n", 2}}));
  EXPECT_EQ(result["event"], (qm::json::Value{{"event", "pong"}, {"payload", {{"seen", "main"}}}}));
  EXPECT_EQ(result["error"], "Command fail not found");
  EXPECT_EQ(result["version"], "0.6.0");
  EXPECT_EQ(result["refused"], "string");
  EXPECT_EQ(result["scope"], "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(result["installed"], "installed");
  // The service's callback saw one Started, two Progress and one Finished report, in that order,
  // before the call answered installed.
  EXPECT_EQ(result["reports"], (qm::json::Value{"Started", "Progress", "Progress", "Finished"}));
  EXPECT_EQ(result["held"], qm::test::held_answer_findings());
  EXPECT_EQ(result["scriptType"], "text/javascript; charset=utf-8");
  EXPECT_EQ(result["policy"], (qm::json::Value{kContentSecurityPolicy, kContentSecurityPolicy}));
  // The planted inline script is refused under script-src-elem rather than running or timing out
  // after 3 s.
  EXPECT_EQ(result["inline"], "script-src-elem");
  // An unknown asset path is answered with the page itself, which contains id="root".
  EXPECT_EQ(result["missing"], true);
  EXPECT_EQ(result["path"], "/");
  // The move to a data: URL is not followed; the page stays on the quivermantle: scheme.
  EXPECT_EQ(result["stayed"], "quivermantle:");
  EXPECT_EQ(title_after, "Quivermantle v0.6.0");
  EXPECT_EQ(start_width, 1200);
  EXPECT_EQ(start_height, 800);
  // 300 x 200 is raised to 900 x 600, the minimum size the window keeps.
  EXPECT_EQ(width, 900);  // asked for 300 x 200
  EXPECT_EQ(height, 600);
}

}  // namespace
