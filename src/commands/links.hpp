#pragma once

// The links kind: the links found on the page, saved as a JSON array in output/links/<stem>_<stamp>.json.

#include <string_view>

#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct LinksKind : Requested<LinksKind>, SavedAsJson<LinksKind> {
  static constexpr Commands commands{"fetch_links", "batch_links", "list_links_history"};
  static constexpr std::string_view event = "links-complete";
  using Input = records::LinksInput;
  using Payload = records::LinksPayload;
  static constexpr auto endpoint = api::kLinksEndpoint;
  static constexpr auto build_payload = records::build_links_payload;
  static constexpr auto history_log = kLinksLog;
};

}  // namespace qm::app::pages
