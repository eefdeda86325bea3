#pragma once

// The json kind: the data extracted from the page by a prompt and a response format, saved as pretty JSON
// in output/json/<stem>_<stamp>.json.

#include <string_view>

#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct JsonExtractKind : Requested<JsonExtractKind>, SavedAsJson<JsonExtractKind> {
  static constexpr Commands commands{"extract_json", "batch_json", "list_json_history"};
  static constexpr std::string_view event = "json-complete";
  using Input = records::JsonExtractInput;
  using Payload = records::JsonPayload;
  static constexpr auto endpoint = api::kJsonEndpoint;
  static constexpr auto build_payload = records::build_json_payload;
  static constexpr auto history_log = kJsonLog;
};

}  // namespace qm::app::pages
