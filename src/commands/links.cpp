// The links kind: the links found on the page, saved as a JSON array in output/links/<stem>_<stamp>.json.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// Fills the same descriptor slots as the other page kinds, so single_command and batch_command can
// run the links request and save its answer as JSON.
struct LinksKind : pages::SavedAsJson<LinksKind> {
  using Input = records::LinksInput;
  using Payload = records::LinksPayload;
  static constexpr std::string_view event = "links-complete";
  static constexpr std::string_view folder = "links";
  static constexpr auto parse_input = records::parse_links_input;
  static constexpr auto new_client = api::new_links_client;
  static Payload build_payload(Input input) { return records::build_links_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    co_return pages::on_success(co_await api::request_links(http, client, payload), [](records::LinksResult r) {
      // The found links are wrapped as a JSON value; when the answer carries none, JSON null is
      // saved instead of an empty array.
      return r.result ? json::Value(std::move(*r.result)) : json::Value(nullptr);
    });
  }
};

}  // namespace

// Each command hands the call to the shared frame for this kind; the single one answers a task id
// at once.
asio::awaitable<Reply> commands::fetch_links(Call call) { return pages::single_command<LinksKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_links(Call call) { return pages::batch_command<LinksKind>(std::move(call)); }

}  // namespace qm::app
