#pragma once

// The program's one start-up sequence.

#include <functional>
#include <string>

#include "platform/base/expected.hpp"
#include "platform/desktop/context.hpp"

namespace qm::app {

// Exit status of every fatal start-up error.
inline constexpr int kFatalExitStatus = 101;
// Stack of the thread that builds the application context.
inline constexpr std::size_t kContextStackBytes = std::size_t{8} * 1024 * 1024;

using ContextBuilder = std::function<Expected<desktop::AppContext, std::string>()>;

// Builds the application (plug-ins, the shared HTTP client as managed state, the setup hook and the
// dispatcher), has `build_context` build the context on its own thread, then runs the window or serve mode
// as the command line asks. Returns the exit status.
int run(int argc, char** argv, const ContextBuilder& build_context);
// The same with the context built into the program.
int run(int argc, char** argv);

}  // namespace qm::app
