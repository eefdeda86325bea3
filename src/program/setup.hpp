#pragma once

// Start-up: the application data folder, the setup hook, and the application handle over the desktop
// layer's running application.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/expected.hpp"
#include "platform/desktop/app.hpp"
#include "src/dispatch/app_state.hpp"

namespace qm::app {

// $XDG_DATA_HOME/<identifier> (an absolute XDG_DATA_HOME only), else ~/.local/share/<identifier>.
Expected<std::filesystem::path, std::string> resolve_app_data_dir(std::string_view identifier);

// How long start-up waits for another process to let go of the application data folder.
inline constexpr std::chrono::milliseconds kDataFolderLockWait{3000};

// The setup hook's work: creates the application data folder (0700), holds its lock for the rest of the
// process, makes it the working directory, removes temporaries of interrupted writes and loads the saved
// credentials (a failure of that last step is only a warning on standard error).
Expected<void, std::string> setup(const AppHandle& app);

// The application handle over the desktop layer's App, which exists only once the framework has started:
// attach() is called by the setup hook, before any command is delivered.
class DesktopAppHandle : public AppHandle {
 public:
  explicit DesktopAppHandle(rt::Runtime& runtime) : runtime_(runtime) {}
  void attach(desktop::App& app) { app_ = &app; }

  Expected<std::filesystem::path, std::string> app_data_dir() const override;
  void emit(const std::string& event, const json::Value& payload) override;
  Expected<void, std::string> open_uri(const std::string& uri) override;
  asio::any_io_executor executor() override { return runtime_.executor(); }

 private:
  rt::Runtime& runtime_;
  desktop::App* app_ = nullptr;
};

}  // namespace qm::app
