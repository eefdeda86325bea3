#pragma once

// The frame shared by the page kinds: the single-page command (answers a task id, then a detached
// task requests, telling its waits for the rate limit through "page-task-progress", saves, logs and emits
// one completion event) and the steps of one page that the batch commands (src/commands/batch.hpp) run
// too. A kind is a descriptor struct that meets PageKind; the kinds stand in one table
// (src/commands/page_kinds.hpp), built from the blocks of page_kind_blocks.hpp.

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio.hpp>

#include "platform/base/expected.hpp"
#include "platform/base/task_id.hpp"
#include "platform/http/client.hpp"
#include "platform/json/tree.hpp"
#include "platform/runtime/runtime.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "src/dispatch/argument_keys.hpp"
#include "src/dispatch/dispatch.hpp"

namespace qm::app::pages {

using Label = std::optional<std::string>;
// The saved file's path as text, or the failure's text.
using SaveResult = Expected<std::string, std::string>;

struct Failure {
  std::string text;
  bool in_save = false;  // the result came, but could not be saved
};
// A page saved: its path, and why its history entry is missing when it could not be written.
struct Saved {
  std::string path;
  std::optional<std::string> history_error;
};
// One page's outcome: the saved page, or the failure.
using Outcome = Expected<Saved, Failure>;

// What the frame needs of a kind. Data is what a successful request yields (`fetch` may take a fourth
// argument, an api::RateLimitObserver for the request's waits); the kind may also name the
// page of a payload (`static std::string page_url(const Payload&)`, default: the payload's "url") and
// end a batch at the first file it cannot save (`static constexpr bool save_failure_ends_batch = true`).
template <class K>
concept PageKind = requires(const json::Tree& tree, typename K::Input input, typename K::Payload payload,
                            typename K::Data data, http::Client& http, const api::EndpointClient& client,
                            std::string_view page_url, const Label& label, const std::string& path) {
  { K::event } -> std::convertible_to<std::string_view>;
  { K::parse_input(tree) } -> std::same_as<Expected<typename K::Input, std::string>>;
  { K::new_client() } -> std::same_as<api::ApiResult<api::EndpointClient>>;
  { K::build_payload(std::move(input)) } -> std::same_as<typename K::Payload>;
  payload.url = path;  // each URL of a batch
  { K::fetch(http, client, payload) } -> std::same_as<asio::awaitable<Expected<typename K::Data, std::string>>>;
  { K::save(page_url, std::move(data), label) } -> std::same_as<SaveResult>;
  { K::log(std::string(page_url), path, payload) } -> std::same_as<asio::awaitable<std::optional<std::string>>>;
};

// An ApiResult as a result with the error's text.
template <class T>
Expected<T, std::string> with_error_text(api::ApiResult<T> result) {
  if (!result) return unexpected(api::display_api_error(result.error()));
  return std::move(result).value();
}

// The payload's "url" (a text or an optional text), empty when absent.
inline std::string payload_url(const std::string& url) { return url; }
inline std::string payload_url(const std::optional<std::string>& url) { return url.value_or(""); }

template <PageKind K>
std::string page_url_of(const typename K::Payload& payload) {
  if constexpr (requires { K::page_url(payload); }) {
    return K::page_url(payload);
  } else {
    return payload_url(payload.url);
  }
}

template <PageKind K>
constexpr bool save_failure_ends_batch() {
  if constexpr (requires { K::save_failure_ends_batch; }) {
    return K::save_failure_ends_batch;
  } else {
    return false;
  }
}

// What a page's outcome says of a history entry that could not be written, with the reason.
std::string history_failure_text(std::string_view reason);

// The steps of one page: request, save, history entry. `on_rate_limit` hears of the request's waits for
// the service's rate limit.
template <PageKind K>
asio::awaitable<Outcome> run_page(http::Client& http, const api::EndpointClient& client,
                                  const typename K::Payload& payload, std::string page_url, Label label,
                                  api::RateLimitObserver on_rate_limit) {
  auto fetching = [&] {
    if constexpr (requires { K::fetch(http, client, payload, std::move(on_rate_limit)); }) {
      return K::fetch(http, client, payload, std::move(on_rate_limit));
    } else {
      return K::fetch(http, client, payload);
    }
  };
  auto data = co_await fetching();
  if (!data) co_return unexpected(Failure{std::move(data).error()});
  auto saved = K::save(page_url, std::move(data).value(), label);
  if (!saved) co_return unexpected(Failure{std::move(saved).error(), true});
  // The saved file stands whatever becomes of its history entry; the outcome tells when it is missing.
  Saved page{std::move(saved).value(), std::nullopt};
  std::exception_ptr log_error;
  try {
    auto logging = K::log(page_url, page.path, payload);
    page.history_error = co_await std::move(logging);
  } catch (...) {
    log_error = std::current_exception();
  }
  if (log_error) page.history_error = history_failure_text(rt::describe(log_error));
  co_return page;
}

// run_page, with anything unexpected turned into the page's failure.
template <PageKind K>
asio::awaitable<Outcome> attempt_page(http::Client& http, const api::EndpointClient& client,
                                      const typename K::Payload& payload, std::string page_url, Label label,
                                      api::RateLimitObserver on_rate_limit = {}) {
  std::exception_ptr error;
  try {
    co_return co_await run_page<K>(http, client, payload, std::move(page_url), std::move(label),
                                   std::move(on_rate_limit));
  } catch (...) {
    error = std::current_exception();
  }
  co_return unexpected(Failure{rt::describe(error)});
}

// {"task_id", and "filepath" or "error"}, keys in byte order; beside "filepath", "history_error" when the
// page's history entry could not be written.
json::Value task_completion(const std::string& task_id, const Outcome& outcome);
// Emits the completion event; a failure to emit is ignored.
void emit_completion(AppHandle& app, std::string_view event, const std::string& task_id,
                     const Outcome& outcome) noexcept;
// Emits "page-task-progress" {"retry_in" (whole seconds), "task_id"} each time the task's request begins to
// wait for the service's rate limit; a failure to emit is ignored.
api::RateLimitObserver tell_task_wait(AppHandlePtr app, std::string task_id);

template <class Payload>
struct TaskContext {
  Payload payload;
  api::EndpointClient client;
  http::ClientPtr http;
  std::string page_url;
  Label label;
  AppHandlePtr app;
  std::string task_id;
};

// The detached task: its waits for the rate limit told, and exactly one completion event, whatever happens.
template <PageKind K>
asio::awaitable<void> page_task(TaskContext<typename K::Payload> context) {
  // Never run on in the command's own turn: the command answers without waiting for any of this.
  co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  const Outcome outcome =
      co_await attempt_page<K>(*context.http, context.client, context.payload, std::move(context.page_url),
                               std::move(context.label), tell_task_wait(context.app, context.task_id));
  emit_completion(*context.app, K::event, context.task_id, outcome);
}

// The single-page command: reads "input" and "label", builds the endpoint client, answers the task id
// and leaves the work to a detached task.
template <PageKind K>
asio::awaitable<Reply> single_command(Call call) {
  auto input = call.record(keys::kInput, K::parse_input);
  auto label = call.optional_string(keys::kLabel);
  auto client = K::new_client();
  if (!client) co_return reply_api_error(client.error());
  auto task_id = new_task_id();
  if (!task_id) co_return reply_error(task_id.error());

  auto payload = K::build_payload(std::move(input));
  std::string page_url = page_url_of<K>(payload);
  TaskContext<typename K::Payload> context{.payload = std::move(payload),
                                           .client = std::move(client).value(),
                                           .http = call.state().client,
                                           .page_url = std::move(page_url),
                                           .label = std::move(label),
                                           .app = call.app_ptr(),
                                           .task_id = task_id.value()};
  const AppHandlePtr& app = call.app_ptr();
  app->spawn(page_task<K>(std::move(context)), [app, id = task_id.value()](const std::string& failure) {
    emit_completion(*app, K::event, id, unexpected(Failure{failure}));
  });
  co_return reply_value(json::Value(task_id.value()));
}

}  // namespace qm::app::pages
