#pragma once

// What the desktop layer hands the application's command handler, and how the handler answers.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "platform/json/tree.hpp"

namespace qm::desktop {

// Answers one command call exactly once; later answers are ignored. Copyable, thread-safe.
class Responder {
 public:
  using Sink = std::function<void(bool ok, std::string json_text)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Success with the answer already written as JSON text.
  void resolve_text(std::string json_text) const { finish(true, std::move(json_text)); }
  void resolve(const json::Value& value) const { finish(true, json::dump(value)); }
  void resolve(const json::OrderedValue& value) const { finish(true, json::dump(value)); }
  // Failure with the error text (reaches the page as the promise's rejection).
  void reject(const std::string& error) const { finish(false, json::dump(json::Value(error))); }
  bool answered() const { return state_ && state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done = false;
  };
  void finish(bool ok, std::string text) const {
    if (!state_ || state_->done.exchange(true)) return;
    if (state_->sink) state_->sink(ok, std::move(text));
  }
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;  // exactly as the page sent it
  json::Tree args;      // the argument object, members in text order
  std::string window;   // label of the calling window ("main")
  Responder responder;
};

using CommandHandler = std::function<void(Invocation invocation)>;

}  // namespace qm::desktop
