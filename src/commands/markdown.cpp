// The markdown kind: the page as Markdown, saved as output/markdown/<stem>_<stamp>.md.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// This kind is saved as text rather than JSON, so it also names the file extension the saved page
// gets.
struct MarkdownKind : pages::SavedAsText<MarkdownKind> {
  using Input = records::MarkdownInput;
  using Payload = records::ContentPayload;
  // The name of the completion event emitted for each single-page task.
  static constexpr std::string_view event = "markdown-complete";
  static constexpr std::string_view folder = "markdown";
  static constexpr std::string_view extension = "md";
  static constexpr auto parse_input = records::parse_markdown_input;
  static constexpr auto new_client = api::new_markdown_client;
  static Payload build_payload(Input input) { return records::build_content_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    // An absent result yields the empty string, so the data is always a text.
    co_return pages::on_success(co_await api::request_markdown(http, client, payload),
                                [](records::MarkdownResult r) { return std::move(r.result).value_or(""); });
  }
};

}  // namespace

// Both commands only hand the call to the shared frames: single_command replies with a task id,
// batch_command with a batch summary.
asio::awaitable<Reply> commands::fetch_markdown(Call call) { return pages::single_command<MarkdownKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_markdown(Call call) { return pages::batch_command<MarkdownKind>(std::move(call)); }

}  // namespace qm::app
