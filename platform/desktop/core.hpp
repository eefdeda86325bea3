#pragma once

// Internal to the desktop layer: what the window and serve mode share.

#include <typeindex>

#include "platform/desktop/app.hpp"

namespace qm::desktop {

struct Builder::Parts {
  std::vector<PluginPtr> plugins;
  std::type_index state_type = std::type_index(typeid(void));
  std::shared_ptr<void> state;
  SetupHook setup;
  CommandHandler handler;
  rt::Runtime* runtime = nullptr;
};

int run_window(Builder::Parts& parts, const AppContext& context, const RunOptions& options);
int run_serve(Builder::Parts& parts, const AppContext& context, const RunOptions& options);

}  // namespace qm::desktop
