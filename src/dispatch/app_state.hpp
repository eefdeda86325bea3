#pragma once

// The managed state shared by every command and task, and the application handle that command bodies
// use to reach the running application.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/http/client.hpp"
#include "platform/json/tree.hpp"
#include "platform/runtime/runtime.hpp"

namespace qm::app {

// The one managed state value: the HTTP client every request of the program shares.
struct AppState {
  http::ClientPtr client;
};

// The running application as command bodies see it ("app").
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // The per-user application data folder (not created here); the error is the resolver's text.
  virtual Expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // Emits an event to every window and event stream. Any thread.
  virtual void emit(const std::string& event, const json::Value& payload) = 0;
  // Opens a URI (a folder's file:// URI, a web address) with the system's default handler.
  virtual Expected<void, std::string> open_uri(const std::string& uri) = 0;
  // The runtime's executor, for detached tasks.
  virtual asio::any_io_executor executor() = 0;

  // Starts a detached task; an exception that ends it reaches `on_failure` with its text.
  void spawn(asio::awaitable<void> task, std::function<void(const std::string& failure)> on_failure) {
    rt::spawn(executor(), std::move(task), std::move(on_failure));
  }
};

using AppHandlePtr = std::shared_ptr<AppHandle>;
using AppStatePtr = std::shared_ptr<AppState>;

}  // namespace qm::app
