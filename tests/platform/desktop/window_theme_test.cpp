// The real front end in a real window under the test display: its form controls are dark in the web view of
// the window too, whatever light theme the desktop has; its focus ring is its own, not the web view's; and the
// user can zoom it from the keyboard.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cairo.h>
#include <cstdlib>
#include <vector>

#include "platform/base/glib_ptr.hpp"
#include "platform/desktop/app.hpp"
#include "platform/json/tree.hpp"
#include "src/app_context.hpp"
#include "tests/platform/desktop/window_run.hpp"
#include "tests/support/desktop.hpp"

namespace {

using namespace qm::desktop;
using qm::test::the_view;

// Opens the screenshot form (the start screen is New Task: credentials configured, no job), then reports
// the computed colours of its "Wait Until" select, one of its options and its "Width" number field, and where
// they and the "Full page" check box are drawn; and the focus ring of the URL field.
const std::string kProbe = std::string(qm::test::kUntilScript) + R"js(
const tile = await until(() => [...document.querySelectorAll('label')].find((l) => l.textContent.startsWith('Screenshot')));
tile.click();
const select = await until(() => document.getElementById('wait-until'));
const number = await until(() => document.getElementById('vp-width'));
const check = await until(() => document.getElementById('fullpage'));
const colours = (el) => {
  const s = getComputedStyle(el);
  return { background: s.backgroundColor, color: s.color, scheme: s.colorScheme };
};
const box = (el) => {
  const r = el.getBoundingClientRect();
  return { x: r.x, y: r.y, width: r.width, height: r.height };
};
const url = document.getElementById('task-url');
url.focus();
// The ring shows once the window has the focus, which a loaded machine gives late; the field's colours then
// change in a short transition.
await until(() => getComputedStyle(url).outlineStyle !== 'none');
await Promise.all(url.getAnimations().map((a) => a.finished.catch(() => {})));
const outline = getComputedStyle(url);
const ring = { style: outline.outlineStyle, width: outline.outlineWidth, color: outline.outlineColor };
url.blur();
select.scrollIntoView({ block: 'center' });
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return JSON.stringify({
  path: location.pathname,
  select: colours(select),
  option: colours(select.options[0]),
  number: colours(number),
  selectBox: box(select),
  numberBox: box(number),
  checkBox: box(check),
  ring,
  // The ring of a choice drawn as its label needs :has().
  has: CSS.supports('selector(:has(a))'),
});
)js";

struct Probe {
  std::string result;
  std::string failure;
  double select_luminance = -1;  // mean over the select's inside
  double spin_luminance = -1;    // mean over the number field's right end, where its spin buttons are
  double check_luminance = -1;   // mean over the unchecked check box
  std::vector<double> zoom;      // the page's zoom after Ctrl and +, +, -, 0
};

// Ctrl and a key, pressed in the window.
void press_with_control(GtkWidget* window, guint keyval) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.send_event = TRUE;
  event->key.keyval = keyval;
  event->key.state = GDK_CONTROL_MASK;
  gtk_widget_event(window, event);
  gdk_event_free(event);
}

// Mean luminance (0 black, 1 white) of a rectangle of an ARGB32 snapshot.
double luminance(cairo_surface_t* surface, double x, double y, double width, double height) {
  cairo_surface_flush(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int max_x = cairo_image_surface_get_width(surface);
  const int max_y = cairo_image_surface_get_height(surface);
  double sum = 0;
  int count = 0;
  for (int py = static_cast<int>(y); py < static_cast<int>(y + height) && py < max_y; ++py) {
    for (int px = static_cast<int>(x); px < static_cast<int>(x + width) && px < max_x; ++px) {
      if (px < 0 || py < 0) continue;
      auto pixel = *reinterpret_cast<const std::uint32_t*>(data + py * stride + px * 4);
      double r = ((pixel >> 16) & 0xff) / 255.0, g = ((pixel >> 8) & 0xff) / 255.0, b = (pixel & 0xff) / 255.0;
      sum += 0.2126 * r + 0.7152 * g + 0.0722 * b;
      ++count;
    }
  }
  return count ? sum / count : -1;
}

void snapshot_done(GObject* source, GAsyncResult* answer, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  qm::glib::ErrorPtr error;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), answer, qm::glib::out(error));
  if (!surface) {
    probe->failure = std::string("snapshot: ") + (error ? error->message : "none");
  } else {
    auto r = qm::json::Value::parse(probe->result);
    auto at = [&](const char* key, const char* side) { return r[key][side].get<double>(); };
    // Inset from the borders; the select's text is small beside its background.
    probe->select_luminance = luminance(surface, at("selectBox", "x") + 4, at("selectBox", "y") + 4,
                                        at("selectBox", "width") - 8, at("selectBox", "height") - 8);
    probe->spin_luminance = luminance(surface, at("numberBox", "x") + at("numberBox", "width") - 24,
                                      at("numberBox", "y") + 4, 20, at("numberBox", "height") - 8);
    probe->check_luminance = luminance(surface, at("checkBox", "x") + 2, at("checkBox", "y") + 2,
                                       at("checkBox", "width") - 4, at("checkBox", "height") - 4);
    cairo_surface_destroy(surface);
  }
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(source));
  for (guint key : {guint{GDK_KEY_plus}, guint{GDK_KEY_equal}, guint{GDK_KEY_minus}, guint{GDK_KEY_0}}) {
    press_with_control(window, key);
    probe->zoom.push_back(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(source)));
  }
  gtk_main_quit();
}

void probe_done(GObject* source, GAsyncResult* answer, gpointer data) {
  auto* probe = static_cast<Probe*>(data);
  qm::glib::ErrorPtr error;
  qm::glib::ObjectPtr<JSCValue> value(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), answer, qm::glib::out(error)));
  if (!value) {
    probe->failure = std::string("script: ") + (error ? error->message : "no value");
    gtk_main_quit();
    return;
  }
  qm::glib::StrPtr text(jsc_value_to_string(value.get()));
  probe->result = text ? text.get() : "";
  webkit_web_view_get_snapshot(WEBKIT_WEB_VIEW(source), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, snapshot_done, probe);
}

TEST(DesktopWindowTheme, FormControlsAreDarkInTheWindow) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
  auto context = qm::test::config_context(qm::embedded_assets(), false);
  Probe probe;
  bool probing = false;

  Builder builder;
  builder.invoke_handler([&](Invocation call) {
    using qm::json::Value;
    if (call.command == "get_credentials") {
      return call.responder.resolve(Value{{"configured", true}, {"account_id", "a"}, {"masked_token", "m"}});
    }
    if (call.command == "list_jobs" || call.command.starts_with("list_")) {
      call.responder.resolve(Value::array());
      // The page is up: probe it from the main loop once.
      if (call.command == "list_jobs" && !probing) {
        probing = true;
        g_idle_add(
            +[](gpointer data) -> gboolean {
              WebKitWebView* view = the_view();
              webkit_web_view_call_async_javascript_function(view, kProbe.c_str(), -1, nullptr, nullptr, nullptr,
                                                             nullptr, probe_done, data);
              return G_SOURCE_REMOVE;
            },
            &probe);
      }
      return;
    }
    call.responder.reject("Command " + call.command + " not found");
  });
  EXPECT_EQ(qm::test::run_window_within(builder, context, 90, "the page did not answer the probe"), 0);

  ASSERT_EQ(probe.failure, "");
  auto result = qm::json::Value::parse(probe.result);
  EXPECT_EQ(result["path"], "/new");
  const qm::json::Value dark = {{"background", "rgb(9, 9, 11)"}, {"color", "rgb(250, 250, 250)"}, {"scheme", "dark"}};
  EXPECT_EQ(result["select"], dark) << probe.result;
  EXPECT_EQ(result["option"], dark) << probe.result;
  EXPECT_EQ(result["number"]["color"], "rgb(250, 250, 250)") << probe.result;
  EXPECT_EQ(result["number"]["scheme"], "dark") << probe.result;
  // What the web view drew: a dark select, dark spin buttons and a dark check box.
  EXPECT_GE(probe.select_luminance, 0);
  EXPECT_LT(probe.select_luminance, 0.25) << probe.result;
  EXPECT_GE(probe.spin_luminance, 0);
  EXPECT_LT(probe.spin_luminance, 0.25) << probe.result;
  EXPECT_GE(probe.check_luminance, 0);
  EXPECT_LT(probe.check_luminance, 0.25) << probe.result;
  // The page's own ring, in the primary colour (7:1 on the background), not the web view's dark blue.
  EXPECT_EQ(result["ring"], (qm::json::Value{{"style", "solid"}, {"width", "2px"}, {"color", "rgb(249, 115, 22)"}}))
      << probe.result;
  EXPECT_EQ(result["has"], true);
  EXPECT_EQ(probe.zoom, (std::vector<double>{1.1, 1.25, 1.1, 1.0}));
}

}  // namespace
