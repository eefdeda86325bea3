// The json kind: the data extracted from the page by a prompt and a response format, saved as pretty JSON
// in output/json/<stem>_<stamp>.json.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// A kind descriptor for the shared single-page and batch frames: it names the completion event and
// output folder, reads the input, builds the client and payload, and turns a successful answer
// into the JSON value to save.
struct JsonExtractKind : pages::SavedAsJson<JsonExtractKind> {
  using Input = records::JsonExtractInput;
  using Payload = records::JsonPayload;
  static constexpr std::string_view event = "json-complete";
  static constexpr std::string_view folder = "json";
  static constexpr auto parse_input = records::parse_json_extract_input;
  static constexpr auto new_client = api::new_json_client;
  static Payload build_payload(Input input) { return records::build_json_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    // The answer's result becomes the data; a missing result is saved as JSON null.
    co_return pages::on_success(co_await api::request_json(http, client, payload),
                                [](records::JsonExtractResult r) { return std::move(r.result).value_or(nullptr); });
  }
};

}  // namespace

// Answers through the shared single-page command, which replies with a task id and leaves the
// request to a detached task.
asio::awaitable<Reply> commands::extract_json(Call call) {
  return pages::single_command<JsonExtractKind>(std::move(call));
}
asio::awaitable<Reply> commands::batch_json(Call call) { return pages::batch_command<JsonExtractKind>(std::move(call)); }

}  // namespace qm::app
