#pragma once

// The command dispatcher: the table of command names, the reading of a call's arguments by key, and
// answering every call exactly once: immediate commands one at a time in arrival order on one serial
// worker of their own (never on the window's thread), task commands as detached tasks on the runtime.

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/desktop/command.hpp"
#include "platform/json/tree.hpp"
#include "quivermantle/api/error.hpp"
#include "src/dispatch/app_state.hpp"

namespace qm::app {

// The answer of a command body: the result as JSON text, or the error text.
using Reply = Expected<std::string, std::string>;

inline Reply reply_null() { return std::string("null"); }
inline Reply reply_value(const json::Value& value) { return json::dump(value); }
inline Reply reply_value(const json::OrderedValue& value) { return json::dump(value); }
// A record already written as JSON text in its own key order.
inline Reply reply_text(std::string json_text) { return json_text; }
inline Reply reply_error(std::string text) { return unexpected(std::move(text)); }
// A command's answer for an error of the service, the job store or a file: the error's text.
inline Reply reply_api_error(const api::ApiError& error) { return reply_error(api::display_api_error(error)); }
template <class T>
Reply reply_result(const Expected<T, std::string>& result) {
  if (!result) return reply_error(result.error());
  if constexpr (std::is_void_v<T>) {
    return reply_null();
  } else {
    return reply_value(json::Value(result.value()));
  }
}

// The dispatcher's own error texts.
std::string command_not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason);

// Thrown by the argument readers; the dispatcher answers its text. Never escapes the dispatcher.
class ArgumentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The JSON keys a command reads, as its row in the command table declares them; unused places are empty.
using ArgumentKeys = std::array<std::string_view, 6>;

// One command call: its name and arguments, with the injected state and application handle. Bodies read
// their keys in their own order; the first one that cannot be read throws ArgumentError. A key that the
// command's row does not declare is never read: asking for one throws std::logic_error.
class Call {
 public:
  Call(std::string command, ArgumentKeys keys, json::Tree args, AppStatePtr state, AppHandlePtr app)
      : command_(std::move(command)),
        keys_(keys),
        args_(std::move(args)),
        state_(std::move(state)),
        app_(std::move(app)) {}

  const std::string& command() const { return command_; }
  const json::Tree& args() const { return args_; }
  // Injected "state" and "app" (not JSON keys).
  AppState& state() const;
  const AppStatePtr& state_ptr() const;
  AppHandle& app() const;
  const AppHandlePtr& app_ptr() const;

  std::string string(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  std::optional<bool> optional_bool(std::string_view key) const;
  std::vector<std::string> string_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_string_list(std::string_view key) const;
  // A required record read by `read(const json::Tree&) -> Expected<T, std::string>`; the reader's error
  // text is kept as the reason.
  template <class Reader>
  auto record(std::string_view key, Reader&& read) const {
    const json::Tree& value = required(key);
    auto parsed = read(value);
    if (!parsed) throw ArgumentError(invalid_argument_text(command_, key, parsed.error()));
    return std::move(parsed).value();
  }
  // The raw value of a key, or nullptr when it is absent.
  const json::Tree* find(std::string_view key) const;

 private:
  const json::Tree& required(std::string_view key) const;
  std::string command_;
  ArgumentKeys keys_;
  json::Tree args_;
  AppStatePtr state_;
  AppHandlePtr app_;
};

// What an immediate command's body gives back from its turn on the serial worker: its Reply, made in the
// turn, or the work that makes the Reply, which then runs on the runtime beside later commands. The work
// holds what it needs by value; it runs after the turn has ended and the Call is gone.
//
//   Answer list_history(Call&) {
//     return [text = output::read_log_text(log)] { return ...; };  // read in arrival order, listed beside
//   }
class Answer {
 public:
  // A Reply made in the turn (implicit, as is the work's: a body returns either).
  Answer(Reply reply) : reply_(std::move(reply)) {}
  // Work that makes the Reply beside later commands.
  template <class Work>
  requires std::is_invocable_r_v<Reply, Work&> Answer(Work work)
      : work_(std::make_unique<Held<Work>>(std::move(work))) {}

  bool made() const { return work_ == nullptr; }
  // The Reply: the one made in the turn, or the work's, made now.
  Reply reply() && { return work_ ? work_->make() : std::move(reply_); }

 private:
  struct Work {
    virtual ~Work() = default;
    virtual Reply make() = 0;
  };
  template <class F>
  struct Held final : Work {
    explicit Held(F f) : work(std::move(f)) {}
    Reply make() override { return work(); }
    F work;
  };
  Reply reply_ = reply_null();
  std::unique_ptr<Work> work_;
};

// How a command runs. An immediate body runs in its turn on the serial worker, one command at a time in
// arrival order: there it reads its arguments and whatever must be read or written in that order (a
// stored file), and it returns the rest as work, which runs beside later commands. Returning the Reply
// itself (the serial form) is right when the turn leaves nothing to do: the body changed what later
// commands read (credentials, the job store) or only looked at a few values. A task body runs as a
// detached task on the runtime, for commands that wait on the network.
using ImmediateBody = Answer (*)(Call& call);
using TaskBody = asio::awaitable<Reply> (*)(Call call);

struct CommandEntry {
  std::string_view name;
  ImmediateBody immediate = nullptr;
  TaskBody task = nullptr;
  ArgumentKeys keys{};
  // Answered in turn on the serial worker, not as a task.
  constexpr bool is_immediate() const { return immediate != nullptr; }
};

constexpr CommandEntry immediate(std::string_view name, ImmediateBody body, ArgumentKeys keys = {}) {
  return {name, body, nullptr, keys};
}
constexpr CommandEntry task(std::string_view name, TaskBody body, ArgumentKeys keys = {}) {
  return {name, nullptr, body, keys};
}

// The one serial worker of the immediate commands.
using SerialWorker = asio::strand<asio::any_io_executor>;

// Every command the program answers: the groups of rows of the command families, listed by concern in
// src/program/command_table.cpp.
std::span<const CommandEntry> command_table();

// The entry whose name equals `name` exactly, or nullptr.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Answers one call: unknown names with command_not_found_text at once, immediate commands from the serial
// worker, task commands from a detached task. Returns without waiting for the body. Never throws; every
// call is answered exactly once.
void invoke_handler(std::span<const CommandEntry> table, const AppStatePtr& state, const AppHandlePtr& app,
                    const SerialWorker& serial, desktop::Invocation invocation);

// The dispatcher over command_table() as the desktop layer's command handler.
desktop::CommandHandler make_invoke_handler(AppStatePtr state, AppHandlePtr app);

}  // namespace qm::app
