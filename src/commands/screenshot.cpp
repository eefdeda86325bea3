// The screenshot kind: the image the service renders, saved unchanged in output/screenshots/ with the
// extension its content type names; the history entry carries the request. A file that cannot be saved
// ends a batch.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/output/history_log.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "quivermantle/screenshot_output.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

// The kind the shared single and batch templates are given for screenshots. Unlike the scrape kind
// it saves raw bytes itself and writes its own history entry.
struct ScreenshotKind {
  using Input = records::ScreenshotInput;
  using Payload = records::ScreenshotPayload;
  using Data = api::ScreenshotAnswer;
  static constexpr std::string_view event = "screenshot-complete";
  static constexpr bool save_failure_ends_batch = true;
  static constexpr auto parse_input = records::parse_screenshot_input;
  static constexpr auto new_client = api::new_screenshot_client;
  static Payload build_payload(Input input) { return records::build_screenshot_payload(std::move(input)); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    // The request's error is turned into text, the form the templates expect from fetch.
    co_return pages::with_error_text(co_await api::request_screenshot(http, client, payload));
  }
  static pages::SaveResult save(std::string_view page_url, const Data& data, const pages::Label& label) {
    // The content type travels with the bytes because the saver picks the file's extension from
    // it.
    return pages::with_error_text(save_screenshot(page_url, data.bytes, data.content_type, label));
  }
  // The append's result is dropped, so a failed history write never fails the command after the
  // image is saved.
  static void log(std::string_view page_url, const std::string& path, const Payload& payload) {
    (void)append_screenshot_log(page_url, path, records::screenshot_payload_to_value(payload));
  }
};

}  // namespace

// Both commands share ScreenshotKind and differ only in the template that runs it.
asio::awaitable<Reply> commands::take_screenshot(Call call) {
  return pages::single_command<ScreenshotKind>(std::move(call));
}
asio::awaitable<Reply> commands::batch_screenshots(Call call) {
  return pages::batch_command<ScreenshotKind>(std::move(call));
}

}  // namespace qm::app
