// The pdf kind: the document the service renders from a URL or from given HTML, saved unchanged in
// output/pdfs/; the history entry carries the request. A file that cannot be saved ends a batch.

#include "quivermantle/api/requests.hpp"
#include "quivermantle/output/history_log.hpp"
#include "quivermantle/pdf_output.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/payloads.hpp"
#include "src/commands/batch.hpp"
#include "src/commands/page_commands.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app {
namespace {

struct PdfKind {
  using Input = records::PdfInput;
  using Payload = records::PdfPayload;
  using Data = std::string;  // the document's bytes
  static constexpr std::string_view event = "pdf-complete";
  static constexpr bool save_failure_ends_batch = true;
  static constexpr auto parse_input = records::parse_pdf_input;
  static constexpr auto new_client = api::new_pdf_client;
  static Payload build_payload(Input input) { return records::build_pdf_payload(std::move(input)); }
  // A PDF made from given HTML alone is named and logged as "html-input".
  static std::string page_url(const Payload& payload) { return payload.url.value_or("html-input"); }
  static asio::awaitable<Expected<Data, std::string>> fetch(http::Client& http, const api::EndpointClient& client,
                                                            const Payload& payload) {
    co_return pages::with_error_text(co_await api::request_pdf(http, client, payload));
  }
  static pages::SaveResult save(std::string_view page_url, const Data& bytes, const pages::Label& label) {
    return pages::with_error_text(save_pdf(page_url, bytes, label));
  }
  static void log(std::string_view page_url, const std::string& path, const Payload& payload) {
    (void)append_pdf_log(page_url, path, records::pdf_payload_to_value(payload));
  }
};

}  // namespace

asio::awaitable<Reply> commands::generate_pdf(Call call) { return pages::single_command<PdfKind>(std::move(call)); }
asio::awaitable<Reply> commands::batch_pdfs(Call call) { return pages::batch_command<PdfKind>(std::move(call)); }

}  // namespace qm::app
