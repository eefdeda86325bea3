/*
 * Sets out the content page kind wholly as compile-time constants and aliases; it passes itself as
 * the template argument to both of its bases.
 */
#pragma once

// The content kind: the page's rendered HTML, saved as output/content/<stem>_<stamp>.html.

#include <string_view>

#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct ContentKind : Requested<ContentKind>, SavedAsText<ContentKind> {
  static constexpr Commands commands{"fetch_content", "batch_content", "list_content_history"};
  static constexpr std::string_view event = "content-complete";
  using Input = records::ContentInput;
  using Payload = records::ContentPayload;
  static constexpr auto endpoint = api::kContentEndpoint;
  // Here build_payload is a function-pointer constant, so K::build_payload(input) still reads as a
  // call.
  static constexpr auto build_payload = records::build_content_payload;
  static constexpr auto history_log = kContentLog;
  static constexpr std::string_view extension = "html";
};

}  // namespace qm::app::pages
