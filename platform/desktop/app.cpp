/*
 * Reads the command line into RunOptions and implements the Builder. The Builder gathers plug-ins,
 * one type-tagged state value, a setup hook, a command handler and a runtime into Parts. run then
 * hands Parts to serve mode or window mode. Each builder method returns the builder so calls
 * chain; plugin appends, while a repeated manage, setup, invoke_handler or runtime call replaces
 * the earlier value.
 */
#include "platform/desktop/app.hpp"

#include <cstdio>

#include "platform/base/text.hpp"
#include "platform/desktop/core.hpp"

namespace qm::desktop {

Expected<RunOptions, std::string> parse_run_options(int argc, char** argv) {
  RunOptions options;
  // The whole command line, program name included, is kept so that a restart can re-execute it.
  for (int i = 0; i < argc; ++i) options.argv.emplace_back(argv[i]);
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--serve") {
      options.serve = true;
    } else if (arg == "--port" || arg == "--dialog-answer") {
      if (i + 1 >= argc) return unexpected("Missing value after " + std::string(arg));
      std::string_view value = argv[++i];
      if (arg == "--dialog-answer") {
        options.dialog_answer = std::string(value);
        continue;
      }
      const auto port = text::whole_number<std::uint16_t>(value);
      if (!port) return unexpected("Invalid port: " + std::string(value));
      options.port = *port;
    } else {
      return unexpected("Unknown argument: " + std::string(arg) + " (see --help)");
    }
  }
  // Checked after the loop so flags may come in any order, for example "--port 8080 --serve"; an
  // explicit "--port 0" reads the same as no port.
  if (!options.serve && (options.port != 0 || options.dialog_answer)) {
    return unexpected(std::string("--port and --dialog-answer need --serve"));
  }
  return options;
}

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(PluginPtr plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage_erased(std::type_index type, std::shared_ptr<void> state) {
  parts_->state_type = type;
  parts_->state = std::move(state);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  parts_->setup = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Builder& Builder::runtime(rt::Runtime& runtime) {
  parts_->runtime = &runtime;
  return *this;
}

int Builder::run(const AppContext& context, const RunOptions& options) {
  // A builder given no runtime uses the global one.
  if (!parts_->runtime) parts_->runtime = &rt::Runtime::global();
  return options.serve ? run_serve(*parts_, context, options) : run_window(*parts_, context, options);
}

}  // namespace qm::desktop
