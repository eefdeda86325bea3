#pragma once

// The desktop application object: a builder with plug-ins (in registration order), one managed state
// value, a setup hook and the command handler; it runs either the window (GTK 3 + WebKitGTK) or serve mode
// (the same page, commands, events and grant over loopback HTTP).
//
// The page reaches the back end only through window.__QUIVERMANTLE__ (see bridge.md):
//   invoke(command, args)        -> Promise<answer>, rejected with the error text
//   listen(event, handler)       -> Promise<() => void>, handler({event, payload})
//   service(name, args, onProgress?) -> Promise<answer>; framework services "<plugin>.<operation>",
//                                   checked against the grant of the application context.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/desktop/command.hpp"
#include "platform/desktop/context.hpp"
#include "platform/json/tree.hpp"
#include "platform/runtime/runtime.hpp"

namespace qm::desktop {

class App;

// One call of a framework service by the page, after the grant allowed it.
struct ServiceCall {
  std::string service;    // "<plugin>.<operation>", e.g. "updater.check"
  std::string operation;  // the part after the plug-in's name, e.g. "check"
  std::string window;     // label of the calling window
  std::string origin;     // origin of the calling page
  json::Value args;       // the argument object ({} when none was given)
  Responder responder;    // answer exactly once, from any thread
  // Sends a report to the page's onProgress handler of this call (e.g. {"event":"Progress",
  // "data":{"chunkLength":512}}). Any thread; does nothing once the page is gone.
  std::function<void(const json::Value& report)> progress;
};

// A framework service provider. Its operations are reached as "<name()>.<operation>".
class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string name() const = 0;
  virtual bool serves(std::string_view operation) const = 0;
  // Once, on the main thread, before the setup hook runs. An error stops start-up.
  virtual Expected<void, std::string> start(App& app) {
    (void)app;
    return {};
  }
  // On the main thread. Must not block: long work goes to app.spawn(); answer through call.responder.
  virtual void call(App& app, ServiceCall call) = 0;
};
using PluginPtr = std::unique_ptr<Plugin>;

struct FileFilter {
  std::string name;                     // "URL Files"
  std::vector<std::string> extensions;  // {"txt", "json"} without dots
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  bool multiple = false;
  bool directory = false;
};

// The native side of the running application: the window or serve mode's stand-ins.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool serve_mode() const = 0;
  virtual void set_title(const std::string& window, const std::string& title) = 0;
  // Shows the file-open dialog; `done` gets the chosen paths, or nullopt when cancelled. Main thread.
  virtual void open_dialog(const OpenDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>> paths)> done) = 0;
  // Opens a URI with the system's default handler (never through a shell).
  virtual Expected<void, std::string> open_uri(const std::string& uri) = 0;
  // Ends the event loop; the process then exits with `code`, or starts itself again when `restart`.
  virtual void quit(int code, bool restart) = 0;
};

// What the setup hook and the plug-ins get: the running application.
class App {
 public:
  virtual ~App() = default;
  virtual const AppContext& context() const = 0;
  virtual Host& host() = 0;
  // Emits an event to every window and event stream. Any thread.
  virtual void emit(const std::string& event, const json::Value& payload) = 0;
  // Runs `work` on the main thread soon. Any thread.
  virtual void post(std::function<void()> work) = 0;
  virtual rt::Runtime& runtime() = 0;
  // A detached task on the runtime; an exception in it reaches `on_failure`.
  void spawn(asio::awaitable<void> task, std::function<void(const std::string& failure)> on_failure) {
    rt::spawn(runtime().executor(), std::move(task), std::move(on_failure));
  }
  // The managed state value, or nullptr when none of type T was registered.
  template <class T>
  std::shared_ptr<T> state() const {
    auto [type, value] = state_entry();
    if (!value || type != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<T>(value);
  }

 protected:
  virtual std::pair<std::type_index, std::shared_ptr<void>> state_entry() const = 0;
};

using SetupHook = std::function<Expected<void, std::string>(App& app)>;

// Serve mode's bounds on its connections. Not on the command line; tests shorten them.
struct ServeLimits {
  std::size_t trusted_connections = 128;  // open at once among those that have shown the token
  // The others: a new one pushes out the oldest of them, and each of their request heads must arrive
  // within the time given, silence included.
  std::size_t untrusted_connections = 32;
  std::chrono::milliseconds untrusted_head_timeout{5'000};
  // A new connection is handed over only once it has sent something, or after about this long.
  std::chrono::seconds defer_accept{5};
  std::chrono::milliseconds head_timeout{10'000};  // a request head, from its first byte
  std::chrono::milliseconds idle_timeout{30'000};  // silence on a connection
};

// What the command line asked for.
struct RunOptions {
  bool serve = false;                        // --serve
  std::uint16_t port = 0;                    // --port N (serve mode; 0 picks a free port)
  std::optional<std::string> dialog_answer;  // --dialog-answer PATH (serve mode's file dialog)
  std::vector<std::string> argv;             // the whole command line, for a restart
  ServeLimits serve_limits;
};

// Reads "--serve", "--port N" and "--dialog-answer PATH"; anything else is an error text.
Expected<RunOptions, std::string> parse_run_options(int argc, char** argv);

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  Builder& plugin(PluginPtr plugin);
  template <class T>
  Builder& manage(std::shared_ptr<T> state) {
    return manage_erased(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(state)));
  }
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandHandler handler);
  // The runtime of detached tasks (default: rt::Runtime::global()).
  Builder& runtime(rt::Runtime& runtime);

  // Starts the window, or serve mode when options.serve, and runs until it ends; returns the exit status.
  // Fatal start-up errors (a plug-in failing to start, the setup hook's error, no display, a port that
  // cannot be bound) print one line to standard error and return 101. A restart asked for by the page
  // re-executes the program with options.argv and does not return.
  int run(const AppContext& context, const RunOptions& options);

  struct Parts;  // internal to the desktop layer

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> state);
  std::unique_ptr<Parts> parts_;
};

// The files and folders the opener may open: those inside `inside` of the folder that `base` answers (the
// program's own results), links followed; a relative path is taken from that folder. Without `base` it
// opens none.
struct OpenerFiles {
  std::function<Expected<std::filesystem::path, std::string>()> base;
  std::filesystem::path inside;
};

// The existing file or folder `path` names, made absolute with its links followed, when it lies inside the
// opener's files (the folder itself included); otherwise the reason it may not be opened.
Expected<std::filesystem::path, std::string> opener_target(const OpenerFiles& files, const std::string& path);

// The framework plug-ins of this layer (the updater lives in plugins/updater.hpp).
namespace plugins {
// open_url (scope-checked); open_path (a file or folder with its default application) and
// reveal_item_in_dir (the folder that holds a file or folder), both confined to `files`.
PluginPtr opener(OpenerFiles files = {});
PluginPtr dialog();   // open (file-open dialog with named extension filters)
PluginPtr shell();    // open (scope-checked)
PluginPtr process();  // exit, restart
}  // namespace plugins

}  // namespace qm::desktop
