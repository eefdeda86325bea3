// The real front end in a real window under the test display, driven by the window's own pointer and key
// events: a question dialog opened by a click shows its focus ring on the button that has focus when it
// opens and at every Tab step after that.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/base/glib_ptr.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/tree.hpp"
#include "src/app_context.hpp"
#include "tests/platform/desktop/window_run.hpp"
#include "tests/support/desktop.hpp"

namespace {

using namespace qm::desktop;
using qm::json::Value;
using qm::test::the_view;

// Page script run after kUntilScript in an async function body: the helpers of the steps below.
const char* kHelpers = R"js(
const centre = (el) => {
  el.scrollIntoView({ block: 'center' });
  const r = el.getBoundingClientRect();
  return JSON.stringify({ x: r.x + r.width / 2, y: r.y + r.height / 2 });
};
const go = (path) => {
  history.pushState(null, '', path);
  dispatchEvent(new PopStateEvent('popstate'));
};
// The pointer and key events the page has had, counted as they reach it.
const seen = (window.__seen ??= (() => {
  const counts = { clicks: 0, keys: 0 };
  addEventListener('click', () => counts.clicks++, true);
  addEventListener('keyup', () => counts.keys++, true);
  return counts;
})());
const button = (name) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === name);
)js";

// What has focus and how its ring is drawn, once the page has drawn the frame after the last event.
const char* kFocused = R"js(
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const el = document.activeElement;
// The ring's colour comes in a short transition.
await Promise.all(el.getAnimations().map((a) => a.finished.catch(() => {})));
const s = getComputedStyle(el);
return JSON.stringify({
  text: (el.textContent || '').trim(),
  inDialog: !!el.closest('[aria-modal="true"]'),
  ring: s.outlineStyle + ' ' + s.outlineWidth + ' ' + s.outlineColor,
});
)js";

struct Script {
  bool done = false;
  std::string result;
  std::string failure;
};

void script_done(GObject* source, GAsyncResult* answer, gpointer data) {
  auto* script = static_cast<Script*>(data);
  qm::glib::ErrorPtr error;
  qm::glib::ObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), answer, qm::glib::out(error)));
  if (value) {
    qm::glib::StrPtr text(jsc_value_to_string(value.get()));
    script->result = text ? text.get() : "";
  } else {
    script->failure = error ? error->message : "no value";
  }
  script->done = true;
}

// Runs `body` in the page after kUntilScript and kHelpers, and gives its JSON answer, the main loop running
// meanwhile; an empty object when the script failed (the failure is added to the test's).
Value run_script(WebKitWebView* view, const std::string& body) {
  Script script;
  const std::string whole = std::string(qm::test::kUntilScript) + kHelpers + body;
  webkit_web_view_call_async_javascript_function(view, whole.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 script_done, &script);
  while (!script.done) g_main_context_iteration(nullptr, TRUE);
  if (!script.failure.empty()) {
    ADD_FAILURE() << "script: " << script.failure;
    return Value::object();
  }
  auto parsed = qm::json::parse(script.result);
  return parsed ? *parsed : Value::object();
}

GdkDevice* pointer() { return gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())); }
GdkDevice* keyboard() { return gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())); }

// A press and release of the first mouse button at a point of the view; answers once the page has had it.
void click(WebKitWebView* view, const Value& at) {
  if (!at.contains("x") || !at.contains("y")) return;
  const int before = run_script(view, "return JSON.stringify({n: seen.clicks});").value("n", 0);
  GtkWidget* widget = GTK_WIDGET(view);
  for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = at["x"].get<double>();
    event->button.y = at["y"].get<double>();
    event->button.button = 1;
    event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    gdk_event_set_device(event, pointer());
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  run_script(view, "await until(() => seen.clicks > " + std::to_string(before) + "); return '{}';");
}

// A press and release of a key, with Shift held when `shift`; answers once the page has had it.
void press(WebKitWebView* view, guint keyval, bool shift = false) {
  const int before = run_script(view, "return JSON.stringify({n: seen.keys});").value("n", 0);
  GtkWidget* widget = GTK_WIDGET(view);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &count);
  const guint16 code = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    event->key.state = shift ? GDK_SHIFT_MASK : 0;
    gdk_event_set_device(event, keyboard());
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }
  run_script(view, "await until(() => seen.keys > " + std::to_string(before) + "); return '{}';");
}

struct Step {
  std::string key;  // "open", "Tab", "Shift+Tab"
  Value focused;
};

// Clicks what `opener` finds (a script giving its centre), then reads the focus in the dialog that opens and
// after each of Tab, Tab and Shift+Tab; Escape closes the dialog again.
std::vector<Step> tab_round(WebKitWebView* view, const std::string& opener) {
  std::vector<Step> steps;
  click(view, run_script(view, opener));
  run_script(view, "await until(() => document.querySelector('[aria-modal=\"true\"]')); return '{}';");
  steps.push_back({"open", run_script(view, kFocused)});
  for (const char* key : {"Tab", "Tab", "Shift+Tab"}) {
    press(view, GDK_KEY_Tab, std::string(key) == "Shift+Tab");
    steps.push_back({key, run_script(view, kFocused)});
  }
  press(view, GDK_KEY_Escape);
  run_script(view, "await until(() => !document.querySelector('[aria-modal=\"true\"]')); return '{}';");
  return steps;
}

struct Findings {
  std::vector<Step> remove;
  std::vector<Step> cancel;
};

void drive(Findings& findings) {
  WebKitWebView* view = the_view();
  gtk_window_present(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  // The delete dialog of the Jobs page, for a job selected by a click.
  // The start screen, History, is shown first (there is a job).
  run_script(view,
             "await until(() => location.pathname === '/history' && document.querySelector('main h1')); return '{}';");
  click(view,
        run_script(view,
                   "go('/jobs'); return centre(await until(() => document.querySelector('input[aria-label=\"Select "
                   "j1\"]')));"));
  findings.remove = tab_round(view, "return centre(await until(() => button('Delete')));");
  // The cancel dialog of the job's page.
  findings.cancel = tab_round(view, "go('/jobs/j1'); return centre(await until(() => button('Cancel')));");
}

TEST(DesktopWindowFocus, DialogsOpenedByAClickShowTheRingAtEveryTabStep) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  auto context = qm::test::config_context(qm::embedded_assets(), false);
  const Value job = {{"job_id", "j1"},     {"url", "https://a.example/"},         {"label", nullptr},
                     {"payload", nullptr}, {"started_at", "2026-01-02 03:04:05"}, {"status", "pending"}};
  Findings findings;
  bool driving = false;

  Builder builder;
  builder.invoke_handler([&](Invocation call) {
    if (call.command == "get_credentials") {
      return call.responder.resolve(Value{{"configured", true}, {"account_id", "a"}, {"masked_token", "m"}});
    }
    if (call.command == "get_job_detail") return call.responder.resolve(job);
    if (call.command == "list_jobs") {
      call.responder.resolve(Value::array({job}));
      // The page is up: drive it from the main loop once.
      if (!driving) {
        driving = true;
        g_idle_add(
            +[](gpointer data) -> gboolean {
              drive(*static_cast<Findings*>(data));
              gtk_main_quit();
              return G_SOURCE_REMOVE;
            },
            &findings);
      }
      return;
    }
    if (call.command.starts_with("list_")) return call.responder.resolve(Value::array());
    call.responder.reject("Command " + call.command + " not found");
  });
  EXPECT_EQ(qm::test::run_window_within(builder, context, 120, "the page was not driven in time"), 0);

  const std::string ring = "solid 2px rgb(249, 115, 22)";
  const std::vector<std::pair<std::string, std::vector<std::string>>> rounds = {
      {"delete", {"Cancel", "Delete 1 job", "Cancel", "Delete 1 job"}},
      {"cancel", {"Keep Crawl", "Cancel Crawl", "Keep Crawl", "Cancel Crawl"}},
  };
  for (const auto& [name, texts] : rounds) {
    const auto& steps = name == "delete" ? findings.remove : findings.cancel;
    ASSERT_EQ(steps.size(), texts.size()) << name;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Value& f = steps[i].focused;
      EXPECT_EQ(f.value("text", ""), texts[i]) << name << " " << steps[i].key << ": " << f.dump();
      EXPECT_EQ(f.value("inDialog", false), true) << name << " " << steps[i].key << ": " << f.dump();
      EXPECT_EQ(f.value("ring", ""), ring) << name << " " << steps[i].key << ": " << f.dump();
    }
  }
}

}  // namespace
