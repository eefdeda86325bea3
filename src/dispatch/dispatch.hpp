#pragma once

// The command dispatcher: the table of command names, the reading of a call's arguments by key, and
// answering every call exactly once: immediate commands one at a time in arrival order on one serial
// worker of their own (never on the window's thread), task commands as detached tasks on the runtime.

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/desktop/command.hpp"
#include "platform/json/tree.hpp"
#include "src/state/app_state.hpp"

namespace qm::app {

// The answer of a command body: the result as JSON text, or the error text.
using Reply = Expected<std::string, std::string>;

inline Reply reply_null() { return std::string("null"); }
inline Reply reply_value(const json::Value& value) { return json::dump(value); }
inline Reply reply_value(const json::OrderedValue& value) { return json::dump(value); }
// A record already written as JSON text in its own key order.
inline Reply reply_text(std::string json_text) { return json_text; }
inline Reply reply_error(std::string text) { return unexpected(std::move(text)); }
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

// One command call: its name and arguments, with the injected state and application handle. Bodies read
// their keys in their own order; the first one that cannot be read throws ArgumentError.
class Call {
 public:
  Call(std::string command, json::Tree args, AppStatePtr state, AppHandlePtr app)
      : command_(std::move(command)), args_(std::move(args)), state_(std::move(state)), app_(std::move(app)) {}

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
  json::Tree args_;
  AppStatePtr state_;
  AppHandlePtr app_;
};

// How a command runs: an immediate body on the serial worker, to its end; a task body as a detached task
// on the runtime. An immediate command may also be a coroutine: it begins on the serial worker in its
// turn, and what it then hands to beside_later_commands() runs on the runtime while later commands go on.
using ImmediateBody = Reply (*)(Call& call);
using TaskBody = asio::awaitable<Reply> (*)(Call call);

struct CommandEntry {
  std::string_view name;
  ImmediateBody immediate = nullptr;
  TaskBody task = nullptr;
  TaskBody immediate_task = nullptr;
  // Answered in turn on the serial worker (either form), not as a task.
  constexpr bool is_immediate() const { return immediate != nullptr || immediate_task != nullptr; }
};

constexpr CommandEntry immediate(std::string_view name, ImmediateBody body) { return {name, body, nullptr, nullptr}; }
constexpr CommandEntry immediate(std::string_view name, TaskBody body) { return {name, nullptr, nullptr, body}; }
constexpr CommandEntry task(std::string_view name, TaskBody body) { return {name, nullptr, body, nullptr}; }

// For the coroutine form of an immediate command: runs `work` on the runtime, off the serial worker, and
// gives its answer. For work that reads only what the command's turn already settled. (Held by a shared
// pointer and awaited through named values: no temporary with a destructor lives across the suspension.)
using BesideWork = std::shared_ptr<std::function<Reply()>>;
asio::awaitable<Reply> beside_later_commands(const Call& call, BesideWork work);

// The one serial worker of the immediate commands.
using SerialWorker = asio::strand<asio::any_io_executor>;

// Every command the program answers (src/program/command_table.cpp).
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
