#pragma once

// The pdf kind: the document the service renders from a URL or from given HTML, saved unchanged in
// output/pdfs/.

#include <string>
#include <string_view>

#include "quivermantle/pdf_output.hpp"
#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct PdfKind : Requested<PdfKind>, SavedAsFile<PdfKind> {
  static constexpr Commands commands{"generate_pdf", "batch_pdfs", "list_pdf_history"};
  static constexpr std::string_view event = "pdf-complete";
  using Input = records::PdfInput;
  using Payload = records::PdfPayload;
  static constexpr auto endpoint = api::kPdfEndpoint;
  static constexpr auto build_payload = records::build_pdf_payload;
  static constexpr auto history_log = kPdfLog;
  // A PDF made from given HTML alone is named and logged as "html-input".
  static std::string page_url(const Payload& payload) { return payload.url.value_or("html-input"); }
  static SaveResult save(std::string_view page_url, const Data& document, const Label& label) {
    return with_error_text(save_pdf(page_url, document.bytes, label));
  }
};

}  // namespace qm::app::pages
