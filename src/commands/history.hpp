#pragma once

// The nine history lists of the History screen.

#include <string_view>

#include "src/lib/dispatch.hpp"

namespace qm::app {

// The log's entries as a JSON array of HistoryEntry objects; never an error.
Reply list_history(std::string_view log_path, std::string_view kind);

namespace commands {
Reply list_content_history(Call& call);
Reply list_markdown_history(Call& call);
Reply list_json_history(Call& call);
Reply list_links_history(Call& call);
Reply list_scrape_history(Call& call);
Reply list_snapshot_history(Call& call);
Reply list_pdf_history(Call& call);
Reply list_screenshot_history(Call& call);
Reply list_crawler_history(Call& call);
}  // namespace commands

}  // namespace qm::app
