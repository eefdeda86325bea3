// The window: a GTK 3 top-level with a WebKitGTK web view showing the embedded page through the
// application's own URI scheme, and the bridge's script-message handler. Built as the window module
// (window_link.hpp): everything it needs of the program comes through the link.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/glib_ptr.hpp"
#include "platform/desktop/bridge_js.hpp"
#include "platform/desktop/window_link.hpp"

namespace qm::desktop {

namespace {

// Origin of a URI ("scheme://host[:port]"), or empty for URIs without an authority.
std::string origin_of(std::string_view uri) {
  auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  auto authority_end = uri.find_first_of("/?#", scheme_end + 3);
  return std::string(uri.substr(0, authority_end));
}

// Carries a std::function through GLib's gpointer. The destroy notify in post_to_main deletes it
// after the work has run.
struct Closure {
  std::function<void()> work;
};

using ReplyRef =
    glib::Counted<WebKitScriptMessageReply, webkit_script_message_reply_ref, webkit_script_message_reply_unref>;
using UserScriptRef = glib::Counted<WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref>;

// What one page message is answered through. Its references are taken out and given back by the
// main-thread work that answers, whichever thread lets go of the sink last.
struct PendingReply {
  // Retained so that the reply stays valid until the main-thread work answers it, possibly long
  // after on_message returned.
  ReplyRef reply;
  // The JavaScript context that the answer string is created in.
  glib::ObjectRef<JSCContext> js;
};

// An open file dialog and what to call with its answer; the dialog is kept until it answers.
struct OpenDialog {
  // Owned here until the response handler moves it out.
  glib::ObjectPtr<GtkFileChooserNative> chooser;
  std::function<void(std::optional<std::vector<std::string>>)> done;
};
// The page's zoom levels, as a browser steps through them.
constexpr double kZoomLevels[] = {0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next level up (`step` 1) or down (-1) from `level`, or the same at either end.
double next_zoom_level(double level, int step) {
  // The 0.001 margin keeps a level that is only a rounding error away from a step from counting as
  // below or above it. With level 1.0, step 1 gives 1.1 and step -1 gives 0.9. With level 3.0,
  // step 1 finds nothing greater and returns 3.0.
  if (step > 0) {
    for (double l : kZoomLevels) {
      if (l > level + 0.001) return l;
    }
  } else {
    for (auto it = std::rbegin(kZoomLevels); it != std::rend(kZoomLevels); ++it) {
      if (*it < level - 0.001) return *it;
    }
  }
  return level;
}

// Ctrl and +, = or the keypad's + zoom in; Ctrl and - zoom out; Ctrl and 0 go back to the normal size. The
// page reflows at every level, as at the desktop's own scale.
gboolean on_zoom_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  // The view passed as data when make_window connects this handler.
  auto* view = static_cast<WebKitWebView*>(data);
  // Shift is dropped from the mask, so a key that needs Shift, such as +, still counts as Ctrl
  // alone. Any other held modifier, such as Alt, makes the test below fail.
  const guint mods = static_cast<guint>(event->state) & static_cast<guint>(gtk_accelerator_get_default_mod_mask()) &
                     ~static_cast<guint>(GDK_SHIFT_MASK);
  // FALSE lets the key go on to the page.
  if (mods != static_cast<guint>(GDK_CONTROL_MASK)) return FALSE;
  const double level = webkit_web_view_get_zoom_level(view);
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(view, next_zoom_level(level, 1));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(view, next_zoom_level(level, -1));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// The error text is GLib's message when GLib gave one, and "no handler" otherwise.
Expected<void, std::string> launch_default_for_uri(const std::string& uri) {
  glib::ErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, glib::out(error))) {
    return unexpected("Failed to open " + uri + ": " + (error ? error->message : "no handler"));
  }
  return {};
}

// Runs work on the default main context. If the calling thread already owns that context, GLib
// runs it at once. Exceptions are caught here because they must not cross GLib's C frames. The
// closure is freed by the destroy notify once the source is done.
void post_to_main(std::function<void()> work) {
  auto* closure = new Closure{std::move(work)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Closure*>(data);
        try {
          c->work();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "Warning: main-thread work failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      closure, [](gpointer data) { delete static_cast<Closure*>(data); });
}

class WindowApp final : public Host {
 public:
  // The context and options are references held from the link, not copies.
  explicit WindowApp(WindowLink& link) : link_(link), context_(link.context()), options_(link.options()) {}

  int run();

  bool serve_mode() const override { return false; }
  // Only the one window this module makes is retitled, and only while it exists.
  void set_title(const std::string& window, const std::string& title) override {
    if (window == context_.window.label && window_) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  }
  void open_dialog(const OpenDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;
  // Launching belongs to the GTK thread: a command on the serial worker hands it over and waits for it.
  Expected<void, std::string> open_uri(const std::string& uri) override {
    // On the GTK thread the launch runs directly. Posting and waiting there would block the loop
    // that has to run the posted work. The promise is shared, so the posted work can still set it
    // after a 30-second timeout has given up on it.
    if (g_main_context_is_owner(g_main_context_default())) return launch_default_for_uri(uri);
    auto done = std::make_shared<std::promise<Expected<void, std::string>>>();
    auto opened = done->get_future();
    post_to_main([done, uri] { done->set_value(launch_default_for_uri(uri)); });
    if (opened.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return unexpected(std::string("the window did not open it in time"));
    return opened.get();
  }
  // Hides the window and leaves gtk_main; run() then destroys the window and handles the restart.
  void quit(int code, bool restart) override {
    exit_code_ = code;
    restart_ = restart;
    if (window_) gtk_widget_hide(window_);
    gtk_main_quit();
  }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  void deliver_event(const std::string& event, const std::string& payload_json);
  // The steps of run(): GTK and the command link started (false, said on the standard error stream, when
  // either cannot be), the asset scheme registered, the view made with the bridge in its pages, the window
  // made around it.
  bool start();
  void register_scheme();
  void make_view();
  void make_window();
  // Empty before the view exists, before it has a URI, and for URIs without an authority.
  std::string page_origin() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? origin_of(uri) : std::string();
  }

  WindowLink& link_;
  const AppContext& context_;
  const RunOptions& options_;
  // Set to null by the destroy handler in make_window, which is what the null checks elsewhere
  // rely on.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  int exit_code_ = 0;
  bool restart_ = false;
};

// Serves only requests under kOwnOrigin. The asset path is everything after the origin, query
// included: kOwnOrigin + "/app.js?v=2" looks up "/app.js?v=2".
void WindowApp::on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<WindowApp*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (origin_of(uri) != kOwnOrigin) {
    glib::ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found: %s", uri.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto served = self->link_.lookup_asset(uri.substr(std::strlen(kOwnOrigin)));
  // A lookup error keeps its own text; a lookup that finds nothing gets "Not found: " and the URI.
  if (!served || !*served) {
    glib::ErrorPtr error(g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s",
                                     served ? ("Not found: " + uri).c_str() : served.error().c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  auto& asset = **served;
  auto size = static_cast<gint64>(asset.bytes.size());
  glib::ObjectPtr<GInputStream> stream;
  {
    // g_bytes_new copies the asset, and the memory stream holds its own reference to those bytes.
    // That is why the bytes pointer can be dropped at the end of this block.
    glib::BytesPtr bytes(g_bytes_new(asset.bytes.data(), asset.bytes.size()));
    stream.reset(g_memory_input_stream_new_from_bytes(bytes.get()));
  }
  glib::ObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  // The Content-Security-Policy header goes on every asset served through the scheme, just as the
  // content type does.
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  std::string type = asset.mime;
  if (type.starts_with("text/")) type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Runs on the GTK thread. The sink may be called from another thread, so it hands the answer to
// the main thread and keeps the reply and context alive until then.
gboolean WindowApp::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* self = static_cast<WindowApp*>(data);
  auto pending = std::make_shared<PendingReply>(
      PendingReply{ReplyRef::retain(reply), glib::ObjectRef<JSCContext>::retain(jsc_value_get_context(value))});
  // Answers come back as text that the bridge parses: {"ok":true,"value":..} (with "digest" when large),
  // {"ok":true,"unchanged":digest} or {"ok":false,"error":..}.
  ReplySink sink = [pending](Reply answer) {
    post_to_main([pending, answer = std::move(answer)] {
      // Swapping in an empty PendingReply makes any later call of the same sink find no reply and
      // do nothing. The references are given back when taken goes out of scope, on the main
      // thread.
      const PendingReply taken = std::exchange(*pending, {});
      if (!taken.reply) return;
      std::string envelope;
      if (!answer.ok) {
        // answer.text is spliced in as JSON, not quoted, so it must already be JSON text, such as
        // a quoted error string.
        envelope = "{\"ok\":false,\"error\":" + answer.text + "}";
      } else if (answer.unchanged) {
        envelope = "{\"ok\":true,\"unchanged\":\"" + answer.digest + "\"}";
      } else {
        envelope = "{\"ok\":true,";
        if (!answer.digest.empty()) envelope += "\"digest\":\"" + answer.digest + "\",";
        envelope += "\"value\":" + answer.text + "}";
      }
      glib::ObjectPtr<JSCValue> result(jsc_value_new_string(taken.js.get(), envelope.c_str()));
      webkit_script_message_reply_return_value(taken.reply.get(), result.get());
    });
  };
  // A non-string message is still answered, through the link's refusal and the same sink.
  if (!jsc_value_is_string(value)) {
    self->link_.refuse("Invalid bridge message: not a text", std::move(sink));
    return TRUE;
  }
  glib::StrPtr text(jsc_value_to_string(value));
  // A failed conversion becomes an empty message rather than a null pointer.
  std::string message = text ? text.get() : "";
  // Passes the window label and the origin of the page currently loaded, not the origin of the
  // frame that sent the message.
  self->link_.handle_message(message, self->context_.window.label, self->page_origin(), std::move(sink));
  return TRUE;
}

gboolean WindowApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
  auto* self = static_cast<WindowApp*>(data);
  // Response decisions get WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool own = origin_of(uri) == kOwnOrigin;
  // Only a navigation in the view itself may proceed. A new-window action is always ignored, even
  // to this program's own origin.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (own || uri == "about:blank" || uri == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Anything else stays out of the window; a link the user followed to an address in the opener's scope
  // goes to the system's default handler instead.
  webkit_policy_decision_ignore(decision);
  // A link click or any user gesture counts as the user's doing; a page redirect or script
  // navigation without a gesture does not.
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                 webkit_navigation_action_is_user_gesture(action);
  if (!own && clicked && self->link_.url_in_scope(uri)) {
    // This handler runs on the GTK thread, so open_uri launches directly instead of posting and
    // waiting.
    auto opened = self->open_uri(uri);
    if (!opened) std::fprintf(stderr, "Warning: %s\n", opened.error().c_str());
  }
  return TRUE;
}

// Events are dropped while there is no view or while the view shows another origin, so only the
// program's own pages receive them.
void WindowApp::deliver_event(const std::string& event, const std::string& payload_json) {
  if (!view_ || page_origin() != kOwnOrigin) return;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(event.c_str()));
  // The name and payload go in as function arguments, never spliced into the script text. The
  // payload arrives in the page as a JSON string to parse.
  g_variant_builder_add(&builder, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  static const char* body =
      "if (typeof window.__QUIVERMANTLE_DELIVER__ === 'function') window.__QUIVERMANTLE_DELIVER__(name, payload);";
  // Fire and forget: no cancellable and no callback, and the floating variant from the builder is
  // consumed by the call.
  webkit_web_view_call_async_javascript_function(view_, body, -1, g_variant_builder_end(&builder), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// The OpenDialog is deleted by the destroy notify passed below when the response handler is
// disconnected. The chooser is parented to window_, which is null once the window has been
// destroyed.
void WindowApp::open_dialog(const OpenDialogOptions& options,
                            std::function<void(std::optional<std::vector<std::string>>)> done) {
  auto action = options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  // A null title lets GTK use its own.
  auto* dialog = new OpenDialog{
      glib::ObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
          options.title ? options.title->c_str() : nullptr, GTK_WINDOW(window_), action, nullptr, nullptr)),
      std::move(done)};
  GtkFileChooserNative* chooser = dialog->chooser.get();
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  for (const auto& filter : options.filters) {
    GtkFileFilter* f = gtk_file_filter_new();  // floating: the chooser takes it
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Each extension becomes a glob, so "png" gives "*.png".
    for (const auto& ext : filter.extensions) gtk_file_filter_add_pattern(f, ("*." + ext).c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), f);
  }
  // The handler's data lives as long as the dialog, which the handler lets go of once it has answered.
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* open = static_cast<OpenDialog*>(data);
        std::optional<std::vector<std::string>> paths;
        // Any other response, such as a cancel or a closed dialog, answers with nullopt rather
        // than an empty list.
        if (response == GTK_RESPONSE_ACCEPT) {
          paths.emplace();
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          // Each name is copied into a std::string before the list and its strings are freed.
          for (GSList* it = files; it; it = it->next) paths->emplace_back(static_cast<char*>(it->data));
          g_slist_free_full(files, g_free);
        }
        // Moving the chooser out lets it go only when the handler returns, after done has run, and
        // the handler does not touch open after that.
        const auto chooser_kept = std::move(open->chooser);
        open->done(std::move(paths));
      }),
      dialog, [](gpointer data, GClosure*) { delete static_cast<OpenDialog*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// gtk_disable_setlocale keeps gtk_init from changing the process locale. The program name is set
// before GTK starts.
bool WindowApp::start() {
  gtk_disable_setlocale();
  g_set_prgname(context_.identity.identifier.c_str());
  // On failure run() returns 101.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr,
                 "Failed to start the window: cannot open the display\n"
                 "Without a display, --serve --port N serves the same interface to a browser at "
                 "http://127.0.0.1:N\n");
    return false;
  }
  // The page is dark; the parts of its controls that the web view draws natively follow this variant.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  // Events from the link may come from any thread, so each one is posted to the main thread before
  // it touches the view. post_to_main is also what the link gets for handing other work to that
  // thread.
  auto started = link_.start(
      *this,
      [this](const std::string& event, const std::string& payload) {
        post_to_main([this, event, payload] { deliver_event(event, payload); });
      },
      post_to_main);
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().c_str());
    return false;
  }
  return true;
}

// Must run before make_view and the first load, since the page is loaded through this scheme on
// the default context.
void WindowApp::register_scheme() {
  WebKitWebContext* web = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(web, kOwnScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Marking the scheme secure and CORS-enabled lets pages on it be treated like secure origins and
  // make cross-origin requests under CORS.
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
}

void WindowApp::make_view() {
  glib::ObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = std::string(kBridgeScript) + "('webkit');";
  // The bridge is injected only into top-frame documents whose address matches this pattern, and
  // it runs before the page's own scripts.
  const char* allow[] = {"quivermantle://localhost/*", nullptr};
  const auto user_script =
      UserScriptRef::adopt(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  // The signal detail and the registered handler name must match, or messages from the bridge
  // never reach on_message.
  g_signal_connect(content.get(), "script-message-with-reply-received::quivermantle", G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "quivermantle", nullptr);

  // Uses the same default context where register_scheme put the scheme.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                       "user-content-manager", content.get(), nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  // Returning null for "create" means the page can open no new view or window.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
}

void WindowApp::make_window() {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), context_.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), context_.window.width, context_.window.height);
  GdkGeometry hints{};
  hints.min_width = context_.window.min_width;
  hints.min_height = context_.window.min_height;
  // Only the minimum size is set as a hint; the default size above is just the starting size.
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // A handler connected to the window runs before GTK passes the key on to the focused view, so
  // zoom keys are caught before the page sees them.
  g_signal_connect(window_, "key-press-event", G_CALLBACK(on_zoom_key), view_);
  // Clearing both pointers keeps set_title, quit, deliver_event and page_origin from using
  // destroyed widgets. gtk_main_quit is called only while the loop is running.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     static_cast<WindowApp*>(self)->window_ = nullptr;
                     static_cast<WindowApp*>(self)->view_ = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   this);
}

int WindowApp::run() {
  if (!start()) return 101;
  register_scheme();
  make_view();
  make_window();
  // "index.html" is loaded as "/"; any other page is loaded as "/" followed by its name.
  std::string page = context_.window.page == "index.html" ? "/" : "/" + context_.window.page;
  webkit_web_view_load_uri(view_, (std::string(kOwnOrigin) + page).c_str());
  gtk_widget_show_all(window_);
  gtk_main();
  // window_ is already null when the user closed the window, since the destroy handler cleared it.
  if (window_) gtk_widget_destroy(window_);
  if (restart_) {
    // Whatever text link_.restart returns is printed to the standard error stream, and run ends
    // with 101.
    std::fprintf(stderr, "%s\n", link_.restart(options_.argv).c_str());
    return 101;
  }
  return exit_code_;
}

}  // namespace

}  // namespace qm::desktop

// The entry point that the program looks up by kWindowEntryName; the module exports nothing else.
extern "C" __attribute__((visibility("default"))) int quivermantle_window_run(qm::desktop::WindowLink* link);
// Builds the app on the stack around the caller's link; the link must outlive the whole run.
extern "C" int quivermantle_window_run(qm::desktop::WindowLink* link) {
  qm::desktop::WindowApp app(*link);
  return app.run();
}
