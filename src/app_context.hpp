#pragma once

// The application context built into the program: the settings of config/ and the front end's files.

#include <string_view>

#include "platform/base/expected.hpp"
#include "platform/desktop/context.hpp"

namespace qm {

// The front end's build output as (path, Brotli bytes) records.
desktop::AssetTable embedded_assets();
// The settings of config/ as one JSON object ("identity", "window", "permissions", "plugins").
std::string_view embedded_settings();

// Builds the context from the embedded settings and the given asset table. Called once by start-up, on a
// thread with an 8 MiB stack (desktop::run_on_thread_with_stack).
Expected<desktop::AppContext, std::string> build_app_context(desktop::AssetTable assets = embedded_assets());

}  // namespace qm
