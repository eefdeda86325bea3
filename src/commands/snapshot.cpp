// The snapshot kind: the page's image and HTML from one request, saved side by side in output/snapshots/;
// the image's path is the one logged and reported.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// The kind the shared templates are given for snapshots; one request yields both an image and
// HTML.
struct SnapshotKind : pages::OutputLogged<SnapshotKind> {
  using Input = records::SnapshotInput;
  using Payload = records::SnapshotPayload;
  using Data = records::SnapshotResultData;
  static constexpr std::string_view event = "snapshot-complete";
  static constexpr std::string_view folder = "snapshots";
  static constexpr auto parse_input = records::parse_snapshot_input;
  static constexpr auto new_client = api::new_snapshot_client;
  static Payload build_payload(Input input) { return records::build_snapshot_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    // The request's error is first turned into text, so every failure below is a plain string.
    auto result = pages::with_error_text(co_await api::request_snapshot(http, client, payload));
    if (!result) co_return unexpected(std::move(result).error());
    // A successful response with no result counts as a failure here, so nothing is saved for it.
    if (!result->result) co_return unexpected(std::string("Snapshot returned no data"));
    co_return std::move(*result->result);
  }
  static pages::SaveResult save(std::string_view page_url, const Data& data, const pages::Label& label) {
    // Image and HTML are saved in one call. Only the image's path is passed on, so the HTML's path
    // is never logged or reported.
    auto paths = save_snapshot_files(page_url, data.screenshot, data.content, label);
    // A failed save passes its error text on unchanged.
    if (!paths) return unexpected(std::move(paths).error());
    return std::move(paths->image);
  }
};

}  // namespace

// Both commands hand the call to the shared single and batch templates with SnapshotKind.
asio::awaitable<Reply> commands::take_snapshot(Call call) { return pages::single_command<SnapshotKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_snapshots(Call call) { return pages::batch_command<SnapshotKind>(std::move(call)); }

}  // namespace qm::app
