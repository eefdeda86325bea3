/*
 * Declares the markdown kind for the kind table, naming its three commands, its completion event,
 * records, endpoint and history log.
 */
#pragma once

// The markdown kind: the page as Markdown, saved as output/markdown/<stem>_<stamp>.md.

#include <string_view>

#include "src/commands/page_kinds.hpp"

namespace qm::app::pages {

struct MarkdownKind : Requested<MarkdownKind>, SavedAsText<MarkdownKind> {
  static constexpr Commands commands{"fetch_markdown", "batch_markdown", "list_markdown_history"};
  static constexpr std::string_view event = "markdown-complete";
  using Input = records::MarkdownInput;
  using Payload = records::ContentPayload;
  static constexpr auto endpoint = api::kMarkdownEndpoint;
  static constexpr auto build_payload = records::build_content_payload;
  static constexpr auto history_log = kMarkdownLog;
  // SavedAsText joins this extension to the history log's folder to name the saved file.
  static constexpr std::string_view extension = "md";
};

}  // namespace qm::app::pages
