#pragma once

// Building blocks of the page kind descriptors (PageKind, src/commands/page_task.hpp) in the kind table
// of src/commands/page_kinds.hpp: the request of the kind's endpoint, the saves into output/<folder>/
// and the entries of the kind's history log. A kind derives from the blocks it uses and declares the
// values that are its own.

#include <concepts>
#include <string>
#include <string_view>
#include <utility>

#include "platform/json/tree.hpp"
#include "quivermantle/api/requests.hpp"
#include "quivermantle/output/history_writer.hpp"
#include "quivermantle/output/result_files.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/page_task.hpp"

namespace qm::app::pages {

// The names of a kind's commands.
struct Commands {
  std::string_view single;   // answers a task id, reports through the kind's event
  std::string_view batch;    // answers a BatchSummary
  std::string_view history;  // lists the kind's history log
};

// A kind the command table offers: a PageKind with its command names and its history log.
template <class K>
concept ListedKind = PageKind<K> && requires {
  { K::commands } -> std::convertible_to<Commands>;
  { K::history_log } -> std::convertible_to<output::HistoryLog>;
};

// The input read by its record description and made into the payload it is part of (a kind may declare
// its own `build_payload`); the client and the request of Self::endpoint (an api::JsonEndpoint or
// api::FileEndpoint); the answer made into Self::Data by `Self::data` (given the answer, or the answer and
// the request's payload), which may refuse it with a text instead. Without `data`, a JSON answer's "result"
// is the data (Data{}, the empty text or null, when absent) and a file answer is the data whole.
template <class Self>
struct Requested {
  static auto parse_input(const json::Tree& input) { return records::parse_input<typename Self::Input>(input); }
  template <class K = Self>
  static typename K::Payload build_payload(typename K::Input input) {
    return records::payload_of<typename K::Payload>(std::move(input));
  }
  static api::ApiResult<api::EndpointClient> new_client() { return api::new_endpoint_client(Self::endpoint.name); }
  template <class K = Self>
  static asio::awaitable<Expected<typename K::Data, std::string>> fetch(http::Client& http,
                                                                        const api::EndpointClient& client,
                                                                        const typename K::Payload& payload,
                                                                        api::RateLimitObserver on_rate_limit = {}) {
    auto answer =
        with_error_text(co_await api::request_page<K::endpoint>(http, client, payload, std::move(on_rate_limit)));
    if (!answer) co_return unexpected(std::move(answer).error());
    if constexpr (requires { K::data(std::move(answer).value(), payload); }) {
      co_return K::data(std::move(answer).value(), payload);
    } else if constexpr (requires { K::data(std::move(answer).value()); }) {
      co_return K::data(std::move(answer).value());
    } else if constexpr (requires { answer->result; }) {
      auto& result = answer->result;
      co_return result ? typename K::Data(std::move(*result)) : typename K::Data{};
    } else {
      co_return std::move(answer).value();
    }
  }
};

// Appends a page's history entry through the file writer; none when it is written, else why it is not.
asio::awaitable<std::optional<std::string>> log_page(output::HistoryLog log, json::Value entry);

// Logs {"filepath", "timestamp", "url"} in Self::history_log.
template <class Self>
struct OutputLogged {
  static asio::awaitable<std::optional<std::string>> log(const std::string& page_url, const std::string& path,
                                                         const auto& /*payload*/) {
    return log_page(Self::history_log, output::log_entry(page_url, path));
  }
};

// Logs the entry with the request's payload.
template <class Self>
struct LoggedWithPayload {
  static asio::awaitable<std::optional<std::string>> log(const std::string& page_url, const std::string& path,
                                                         const auto& payload) {
    return log_page(Self::history_log,
                    output::log_entry_with_payload(page_url, path, records::payload_to_value(payload)));
  }
};

// Saves the text as output/<folder>/<stem>_<stamp>.<extension>, the folder of the kind's log.
template <class Self>
struct SavedAsText : OutputLogged<Self> {
  using Data = std::string;
  static SaveResult save(std::string_view page_url, const std::string& text, const Label& label) {
    return output::save_output(Self::history_log.folder(), page_url, text, Self::extension, label);
  }
};

// Saves the value as pretty JSON in output/<folder>/<stem>_<stamp>.json.
template <class Self>
struct SavedAsJson : OutputLogged<Self> {
  using Data = json::Value;
  static SaveResult save(std::string_view page_url, const json::Value& value, const Label& label) {
    return output::save_output(Self::history_log.folder(), page_url, value, label);
  }
};

// Keeps the service's file as it came; the history entry carries the request, and a file that cannot be
// saved ends a batch.
template <class Self>
struct SavedAsFile : LoggedWithPayload<Self> {
  using Data = api::FileAnswer;
  static constexpr bool save_failure_ends_batch = true;
};

}  // namespace qm::app::pages
