#pragma once

// The boundary of the window module: window.cpp, the only code that needs GTK and WebKitGTK, is built as a
// shared module that the program carries inside itself and loads only when it shows a window, so serve mode
// runs without the desktop libraries. The module reaches the rest of this layer only through WindowLink's
// virtual calls and so takes none of the program's symbols; the program reaches the module only through its
// entry point.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/expected.hpp"
#include "platform/desktop/app.hpp"
#include "platform/desktop/core.hpp"

namespace qm::desktop {

class WindowLink {
 public:
  virtual ~WindowLink() = default;
  virtual const AppContext& context() const = 0;
  virtual const RunOptions& options() const = 0;
  // Makes the running application over `host` (a Core) and starts it: the plug-ins, then the setup hook. The
  // error is the fatal start-up text. Main thread, once.
  virtual Expected<void, std::string> start(Host& host, Core::EventSink events, Core::Poster poster) = 0;
  // Core::handle_message of the started application. Main thread.
  virtual void handle_message(std::string_view message_json, const std::string& window, const std::string& origin,
                              ReplySink sink) = 0;
  // Answers a message that could not be read with the error, as the bridge expects it.
  virtual void refuse(const std::string& error, ReplySink sink) = 0;
  virtual Expected<std::optional<ServedAsset>, std::string> lookup_asset(std::string_view request_path) const = 0;
  virtual bool url_in_scope(std::string_view url) const = 0;
  // restart_process(); returns only on failure, with the error text.
  virtual std::string restart(const std::vector<std::string>& argv) const = 0;
};

// The module's one exported function: runs the window until it ends and gives the exit status.
inline constexpr const char* kWindowEntryName = "quivermantle_window_run";
using WindowEntry = int (*)(WindowLink* link);

}  // namespace qm::desktop
