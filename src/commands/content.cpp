// The content kind: the page's rendered HTML, saved as output/content/<stem>_<stamp>.html.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// This ContentKind lives in an anonymous namespace, so it is a type apart from pages::ContentKind;
// it gives its own fetch and builds its payload with a static function.
struct ContentKind : pages::SavedAsText<ContentKind> {
  using Input = records::ContentInput;
  using Payload = records::ContentPayload;
  static constexpr std::string_view event = "content-complete";
  static constexpr std::string_view folder = "content";
  static constexpr std::string_view extension = "html";
  static constexpr auto parse_input = records::parse_content_input;
  static constexpr auto new_client = api::new_content_client;
  static Payload build_payload(Input input) { return records::build_content_payload(std::move(input)); }
  // on_success applies the lambda only to a successful answer; a result with no "result" text
  // turns into an empty string, not an error.
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    co_return pages::on_success(co_await api::request_content(http, client, payload),
                                [](records::ContentResult r) { return std::move(r.result).value_or(""); });
  }
};

}  // namespace

// The single and batch commands share this one kind, so each batch item is fetched and saved the
// same way as a single page.
asio::awaitable<Reply> commands::fetch_content(Call call) { return pages::single_command<ContentKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_content(Call call) { return pages::batch_command<ContentKind>(std::move(call)); }

}  // namespace qm::app
