#pragma once

// A test's window: running it with a deadline, and finding its web view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/desktop/app.hpp"

namespace qm::test {

// Runs the window of `builder` until its page ends the main loop; when that has not happened within
// `seconds`, fails the current test with `late` and ends it. Answers the run's exit status.
inline int run_window_within(desktop::Builder& builder, const desktop::AppContext& context, unsigned seconds,
                             std::string late) {
  guint guard = g_timeout_add_seconds(
      seconds,
      +[](gpointer data) -> gboolean {
        ADD_FAILURE() << *static_cast<std::string*>(data);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &late);
  int status = builder.run(context, desktop::RunOptions{});
  g_source_remove(guard);
  return status;
}

// Page script for the start of an async function body: `until(find)` waits for `find` to give something
// (it is retried every 100 ms for 30 s).
inline constexpr const char* kUntilScript = R"js(
const until = async (find) => {
  for (let i = 0; i < 300; i++) {
    const found = find();
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('timed out at ' + location.pathname);
};
)js";

// The web view of the program's window; null while there is none.
inline WebKitWebView* the_view() {
  GList* windows = gtk_window_list_toplevels();
  WebKitWebView* view = nullptr;
  for (GList* it = windows; it && !view; it = it->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(it->data));
    if (child && WEBKIT_IS_WEB_VIEW(child)) view = WEBKIT_WEB_VIEW(child);
  }
  g_list_free(windows);
  return view;
}

}  // namespace qm::test
