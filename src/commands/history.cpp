#include "src/commands/history.hpp"

#include <string>

#include "quivermantle/output/history_log.hpp"

namespace qm::app {

Reply list_history(std::string_view log_path, std::string_view kind) {
  json::OrderedValue list = json::OrderedValue::array();
  for (const auto& entry : read_history(std::string(log_path), kind)) list.push_back(history_entry_to_json(entry));
  return reply_value(list);
}

namespace commands {

Reply list_content_history(Call&) { return list_history("output/content/content_log.json", "content"); }
Reply list_markdown_history(Call&) { return list_history("output/markdown/markdown_log.json", "markdown"); }
Reply list_json_history(Call&) { return list_history("output/json/json_log.json", "json"); }
Reply list_links_history(Call&) { return list_history("output/links/links_log.json", "links"); }
Reply list_scrape_history(Call&) { return list_history("output/scrape/scrape_log.json", "scrape"); }
Reply list_snapshot_history(Call&) { return list_history("output/snapshots/snapshots_log.json", "snapshot"); }
Reply list_pdf_history(Call&) { return list_history("output/pdfs/pdf_log.json", "pdf"); }
Reply list_screenshot_history(Call&) { return list_history("output/screenshots/screenshot_log.json", "screenshot"); }
Reply list_crawler_history(Call&) { return list_history("output/crawlers/crawler_log.json", "crawler"); }

}  // namespace commands

}  // namespace qm::app
