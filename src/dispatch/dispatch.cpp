/*
 * Routes each desktop invocation to its command row and answers it exactly once through its
 * responder. invoke_handler looks the name up and checks that the state and the application exist.
 * It then packs them with the arguments into a Call, and either posts an immediate body onto the
 * serial strand or spawns a task body on the runtime. Call's readers look up only the keys their
 * row declares, and turn a missing or mistyped value into ArgumentError text. Every path that can
 * throw ends in a catch that rejects with the exception's description, so no exception leaves the
 * dispatcher.
 */
#include "src/dispatch/dispatch.hpp"

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "platform/runtime/runtime.hpp"

namespace qm::app {
namespace {

// Shared by invoke_handler's own check and Call::state_ptr, so both report a missing state with
// the same text.
std::string state_missing_text(std::string_view command) {
  return fmt::format("Command \"{}\": the application state is not available", command);
}

std::string app_missing_text(std::string_view command) {
  return fmt::format("Command \"{}\": the application is not available", command);
}

// Integer and Unsigned both read as "integer", so the reason does not depend on how the parser
// stored the number; the trailing return covers a kind value outside the listed ones.
std::string_view kind_name(const json::Tree& value) {
  switch (value.kind) {
    case json::Tree::Kind::Null:
      return "null";
    case json::Tree::Kind::Boolean:
      return "boolean";
    case json::Tree::Kind::Integer:
    case json::Tree::Kind::Unsigned:
      return "integer";
    case json::Tree::Kind::Float:
      return "floating point number";
    case json::Tree::Kind::String:
      return "string";
    case json::Tree::Kind::Array:
      return "array";
    case json::Tree::Kind::Object:
      return "object";
  }
  return "value";
}

// A number where a string is wanted gives "invalid type: integer, expected a string".
std::string type_reason(const json::Tree& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", kind_name(found), expected);
}

// Every element is checked before the list is returned, and one bad element fails the whole list:
// ["a", 3] throws "invalid type: integer, expected a string". An empty array gives an empty list.
std::vector<std::string> read_string_list(const std::string& command, std::string_view key, const json::Tree& value) {
  if (!value.is_array()) {
    throw ArgumentError(invalid_argument_text(command, key, type_reason(value, "a list of strings")));
  }
  std::vector<std::string> items;
  items.reserve(value.items.size());
  for (const auto& item : value.items) {
    if (!item.is_string()) {
      throw ArgumentError(invalid_argument_text(command, key, type_reason(item, "a string")));
    }
    items.push_back(item.text);
  }
  return items;
}

void send(const desktop::Responder& responder, Reply reply) {
  if (reply) {
    responder.resolve_text(std::move(reply).value());
  } else {
    responder.reject(reply.error());
  }
}

// Answers both the body's Reply and any exception it throws, so the spawned task itself ends
// without one.
asio::awaitable<void> run_task(TaskBody body, Call call, desktop::Responder responder) {
  try {
    send(responder, co_await body(std::move(call)));
  } catch (...) {
    responder.reject(rt::describe(std::current_exception()));
  }
}

// Sends the answer's Reply, or the text of what making it throws.
void send_answer(const desktop::Responder& responder, Answer answer) {
  try {
    send(responder, std::move(answer).reply());
  } catch (...) {
    responder.reject(rt::describe(std::current_exception()));
  }
}

// The body's turn on the serial worker; the work it returns goes to the runtime, beside later commands.
void run_turn(ImmediateBody body, Call& call, const desktop::Responder& responder,
              const asio::any_io_executor& runtime) {
  try {
    // An ArgumentError from an argument read and the logic_error for an undeclared key both land
    // in the catch below and become the rejection text.
    Answer answer = body(call);
    if (answer.made()) {
      send_answer(responder, std::move(answer));
      return;
    }
    // The work goes to the runtime executor, not the strand, so the strand is free for the next
    // command while the work runs; the responder is copied in because the turn's Call is gone by
    // then.
    asio::post(runtime,
               [answer = std::move(answer), responder]() mutable { send_answer(responder, std::move(answer)); });
  } catch (...) {
    responder.reject(rt::describe(std::current_exception()));
  }
}

}  // namespace

std::string command_not_found_text(std::string_view command) {
  return fmt::format("Command \"{}\" not found", command);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("Command \"{}\" is missing the required argument \"{}\"", command, key);
}

std::string invalid_argument_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("Invalid argument \"{}\" for command \"{}\": {}", key, command, reason);
}

// Dereferences only after state_ptr has thrown for an empty pointer.
AppState& Call::state() const { return *state_ptr(); }

const AppStatePtr& Call::state_ptr() const {
  if (!state_) throw ArgumentError(state_missing_text(command_));
  return state_;
}

AppHandle& Call::app() const { return *app_ptr(); }

const AppHandlePtr& Call::app_ptr() const {
  if (!app_) throw ArgumentError(app_missing_text(command_));
  return app_;
}

const json::Tree* Call::find(std::string_view key) const {
  // An empty key never matches, so the empty unused slots of ArgumentKeys cannot make a read
  // legal.
  if (key.empty() || std::find(keys_.begin(), keys_.end(), key) == keys_.end()) {
    throw std::logic_error(
        fmt::format("Command \"{}\" reads the argument \"{}\", which its row does not declare", command_, key));
  }
  // Arguments that are not an object read as absent for every key: with args [] a required key
  // reports that it is missing, not a type error.
  if (!args_.is_object()) return nullptr;
  return args_.find(key);
}

const json::Tree& Call::required(std::string_view key) const {
  const json::Tree* value = find(key);
  if (!value) throw ArgumentError(missing_key_text(command_, key));
  return *value;
}

std::string Call::string(std::string_view key) const {
  const json::Tree& value = required(key);
  if (!value.is_string()) throw ArgumentError(invalid_argument_text(command_, key, type_reason(value, "a string")));
  return value.text;
}

std::optional<std::string> Call::optional_string(std::string_view key) const {
  const json::Tree* value = find(key);
  // Only the optional readers treat null as absent; string() on a null value throws "invalid type:
  // null, expected a string".
  if (!value || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    throw ArgumentError(invalid_argument_text(command_, key, type_reason(*value, "a string")));
  }
  return value->text;
}

std::optional<bool> Call::optional_bool(std::string_view key) const {
  const json::Tree* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  if (value->kind != json::Tree::Kind::Boolean) {
    throw ArgumentError(invalid_argument_text(command_, key, type_reason(*value, "a boolean")));
  }
  return value->boolean;
}

std::vector<std::string> Call::string_list(std::string_view key) const {
  return read_string_list(command_, key, required(key));
}

std::optional<std::vector<std::string>> Call::optional_string_list(std::string_view key) const {
  const json::Tree* value = find(key);
  if (!value || value->is_null()) return std::nullopt;
  return read_string_list(command_, key, *value);
}

// A linear scan; when two rows share a name, the first one wins.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& entry : table) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

void invoke_handler(std::span<const CommandEntry> table, const AppStatePtr& state, const AppHandlePtr& app,
                    const SerialWorker& serial, desktop::Invocation invocation) {
  // Copied before the invocation's fields are moved into the Call, so the catch below can still
  // answer.
  const desktop::Responder responder = invocation.responder;
  try {
    const CommandEntry* entry = find_command(table, invocation.command);
    // A row with neither body counts as unknown.
    if (!entry || (!entry->immediate && !entry->task)) {
      responder.reject(command_not_found_text(invocation.command));
      return;
    }
    // What every body may use: the state, then the application (a body reads its arguments after them).
    if (!state) {
      responder.reject(state_missing_text(invocation.command));
      return;
    }
    if (!app) {
      responder.reject(app_missing_text(invocation.command));
      return;
    }
    // Built only after both checks, so the body's state() and app() find them set.
    Call call(std::move(invocation.command), entry->keys, std::move(invocation.args), state, app);
    if (entry->immediate) {
      // The body runs on the strand, one command at a time; the runtime executor travels with it
      // so that run_turn can hand returned work off the strand.
      asio::post(serial, [body = entry->immediate, call = std::move(call), responder,
                          runtime = app->executor()]() mutable { run_turn(body, call, responder, runtime); });
    } else {
      // run_task answers replies and exceptions itself; the failure callback answers with the text
      // that spawn reports when the task ends by an exception.
      app->spawn(run_task(entry->task, std::move(call), responder),
                 [responder](const std::string& failure) { responder.reject(failure); });
    }
  } catch (...) {
    responder.reject(rt::describe(std::current_exception()));
  }
}

}  // namespace qm::app
