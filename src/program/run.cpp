/*
 * Runs start-up. It sets a private umask, parses the run options, and registers the plug-ins, the
 * managed HTTP state, the setup hook and the command dispatcher on a desktop builder. It then
 * builds the application context on a thread with a large stack and hands control to the builder.
 * Every failure before the builder runs is printed to standard error and ends with
 * kFatalExitStatus. The handle is shared by the opener plug-in, the setup hook and the dispatcher,
 * and it reaches the running App only when the setup hook attaches it.
 */
#include "src/program/run.hpp"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>

#include <sys/stat.h>

#include "src/app_context.hpp"
#include "platform/desktop/app.hpp"
#include "platform/desktop/plugins/updater.hpp"
#include "platform/http/client.hpp"
#include "quivermantle/output/result_files.hpp"
#include "src/dispatch/app_state.hpp"
#include "src/dispatch/dispatch.hpp"
#include "src/program/setup.hpp"

namespace qm::app {
namespace {

// Flushes, so that the message is out even if the process ends at once, and gives the status that
// run returns.
int fatal(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  return kFatalExitStatus;
}

}  // namespace

int run(int argc, char** argv, const ContextBuilder& build_context) {
  // Whatever the program creates is its user's alone: the credentials, the results, the job store.
  ::umask(077);
  auto options = desktop::parse_run_options(argc, argv);
  if (!options) return fatal(options.error());

  rt::Runtime& runtime = rt::Runtime::global();
  auto handle = std::make_shared<DesktopAppHandle>(runtime);

  desktop::Builder builder;
  try {
    // The page may open the results the program saved, and nothing else.
    desktop::OpenerFiles results{[handle] { return handle->app_data_dir(); }, std::string(output::kOutputRoot)};
    builder.plugin(desktop::plugins::opener(std::move(results)))
        .plugin(desktop::plugins::dialog())
        .plugin(desktop::plugins::shell())
        .plugin(desktop::plugins::updater())
        .plugin(desktop::plugins::process());
  } catch (const std::exception& error) {
    return fatal(std::string("Failed to build a plug-in: ") + error.what());
  }

  AppStatePtr state;
  try {
    state = std::make_shared<AppState>(AppState{std::make_shared<http::Client>()});
  } catch (const std::exception& error) {
    return fatal(std::string("Failed to create the HTTP client: ") + error.what());
  }
  builder.manage(state);

  builder.runtime(runtime);
  builder.setup([handle](desktop::App& app) {
    handle->attach(app);
    return setup(*handle);
  });
  builder.invoke_handler(make_invoke_handler(state, handle));

  std::optional<Expected<desktop::AppContext, std::string>> context;
  // Exceptions thrown by the builder are caught inside the thread and turned into an error, so
  // none leaves it.
  auto built = desktop::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context = build_context();
    } catch (const std::exception& error) {
      context = unexpected(std::string(error.what()));
    }
  });
  if (!built) return fatal("Failed to start the context thread: " + built.error());
  // An empty optional means the lambda never stored a result; otherwise the builder's own error
  // text is passed on.
  if (!context || !*context) {
    return fatal("Failed to build the application context: " +
                 (context ? context->error() : std::string("no context was built")));
  }
  return builder.run(context->value(), *options);
}

int run(int argc, char** argv) {
  return run(argc, argv, [] { return qm::build_app_context(); });
}

}  // namespace qm::app
