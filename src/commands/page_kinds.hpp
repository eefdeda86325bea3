#pragma once

// The page kinds, one row each. A row is a descriptor (PageKind, src/commands/page_task.hpp) made of the
// building blocks of src/commands/page_kind_blocks.hpp: the kind's commands and completion event, its
// records, its endpoint, its history log and how it saves a result. A kind is offered once it stands in
// PageKinds, at the end: its commands, its history log's list and its mending at start, and the fixtures
// the front end reads all follow from there.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quivermantle/output/pdf_output.hpp"
#include "quivermantle/output/scrape_document.hpp"
#include "quivermantle/output/screenshot_output.hpp"
#include "src/commands/page_kind_blocks.hpp"

namespace qm::app::pages {

// content: the page's rendered HTML, saved as output/content/<stem>_<stamp>.html.
struct ContentKind : Requested<ContentKind>, SavedAsText<ContentKind> {
  static constexpr Commands commands{"fetch_content", "batch_content", "list_content_history"};
  static constexpr std::string_view event = "content-complete";
  using Input = records::ContentInput;
  using Payload = records::ContentPayload;
  static constexpr auto endpoint = api::kContentEndpoint;
  static constexpr auto history_log = output::kContentLog;
  static constexpr std::string_view extension = "html";
};

// markdown: the page as Markdown, saved as output/markdown/<stem>_<stamp>.md.
struct MarkdownKind : Requested<MarkdownKind>, SavedAsText<MarkdownKind> {
  static constexpr Commands commands{"fetch_markdown", "batch_markdown", "list_markdown_history"};
  static constexpr std::string_view event = "markdown-complete";
  using Input = records::MarkdownInput;
  using Payload = records::ContentPayload;
  static constexpr auto endpoint = api::kMarkdownEndpoint;
  static constexpr auto history_log = output::kMarkdownLog;
  static constexpr std::string_view extension = "md";
};

// links: the links found on the page, saved as a JSON array in output/links/<stem>_<stamp>.json.
struct LinksKind : Requested<LinksKind>, SavedAsJson<LinksKind> {
  static constexpr Commands commands{"fetch_links", "batch_links", "list_links_history"};
  static constexpr std::string_view event = "links-complete";
  using Input = records::LinksInput;
  using Payload = records::LinksPayload;
  static constexpr auto endpoint = api::kLinksEndpoint;
  static constexpr auto history_log = output::kLinksLog;
};

// scrape: the elements matched by the input's selectors, saved as the scrape document in
// output/scrape/<stem>_<stamp>.json.
struct ScrapeKind : Requested<ScrapeKind>, SavedAsJson<ScrapeKind> {
  static constexpr Commands commands{"scrape_page", "batch_scrape", "list_scrape_history"};
  static constexpr std::string_view event = "scrape-complete";
  using Input = records::ScrapeInput;
  using Payload = records::ScrapePayload;
  static constexpr auto endpoint = api::kScrapeEndpoint;
  static constexpr auto history_log = output::kScrapeLog;
  static Data data(records::ScrapeResult result) {
    return result.result ? json::Value(output::scrape_results_to_json(*result.result)) : json::Value(nullptr);
  }
};

// json: the data extracted from the page by a prompt and a response format, saved as pretty JSON in
// output/json/<stem>_<stamp>.json.
struct JsonExtractKind : Requested<JsonExtractKind>, SavedAsJson<JsonExtractKind> {
  static constexpr Commands commands{"extract_json", "batch_json", "list_json_history"};
  static constexpr std::string_view event = "json-complete";
  using Input = records::JsonExtractInput;
  using Payload = records::JsonPayload;
  static constexpr auto endpoint = api::kJsonEndpoint;
  static constexpr auto build_payload = records::build_json_payload;
  static constexpr auto history_log = output::kJsonLog;
};

// snapshot: the page's image and HTML from one request, saved side by side in output/snapshots/, the image
// named by the format its bytes show or else by the type the request asked for; the image's path is the one
// logged and reported.
struct SnapshotKind : Requested<SnapshotKind>, OutputLogged<SnapshotKind> {
  static constexpr Commands commands{"take_snapshot", "batch_snapshots", "list_snapshot_history"};
  static constexpr std::string_view event = "snapshot-complete";
  using Input = records::SnapshotInput;
  using Payload = records::SnapshotPayload;
  struct Data {
    records::SnapshotResultData result;
    std::optional<std::string> image_type;  // as the request's options asked
  };
  static constexpr auto endpoint = api::kSnapshotEndpoint;
  static constexpr auto history_log = output::kSnapshotLog;
  static Expected<Data, std::string> data(records::SnapshotResult result, const Payload& payload) {
    if (!result.result) return unexpected(std::string("Snapshot returned no data"));
    return Data{std::move(*result.result),
                payload.screenshot_options ? payload.screenshot_options->format : std::nullopt};
  }
  static SaveResult save(std::string_view page_url, const Data& data, const Label& label) {
    auto paths =
        output::save_snapshot_files(page_url, data.result.screenshot, data.result.content, label, data.image_type);
    if (!paths) return unexpected(std::move(paths).error());
    return std::move(paths->image);
  }
};

// screenshot: the image the service renders, saved unchanged in output/screenshots/ with the extension
// its content type names.
struct ScreenshotKind : Requested<ScreenshotKind>, SavedAsFile<ScreenshotKind> {
  static constexpr Commands commands{"take_screenshot", "batch_screenshots", "list_screenshot_history"};
  static constexpr std::string_view event = "screenshot-complete";
  using Input = records::ScreenshotInput;
  using Payload = records::ScreenshotPayload;
  static constexpr auto endpoint = api::kScreenshotEndpoint;
  static constexpr auto history_log = output::kScreenshotLog;
  static SaveResult save(std::string_view page_url, const Data& image, const Label& label) {
    return with_error_text(output::save_screenshot(page_url, image.bytes, image.content_type, label));
  }
};

// pdf: the document the service renders from a URL or from given HTML, saved unchanged in output/pdfs/.
struct PdfKind : Requested<PdfKind>, SavedAsFile<PdfKind> {
  static constexpr Commands commands{"generate_pdf", "batch_pdfs", "list_pdf_history"};
  static constexpr std::string_view event = "pdf-complete";
  using Input = records::PdfInput;
  using Payload = records::PdfPayload;
  static constexpr auto endpoint = api::kPdfEndpoint;
  static constexpr auto history_log = output::kPdfLog;
  // A PDF made from given HTML alone is named and logged as "html-input".
  static std::string page_url(const Payload& payload) { return payload.url.value_or("html-input"); }
  static SaveResult save(std::string_view page_url, const Data& document, const Label& label) {
    return with_error_text(output::save_pdf(page_url, document.bytes, label));
  }
};

template <ListedKind... K>
struct KindList {};

using PageKinds =
    KindList<ContentKind, MarkdownKind, LinksKind, ScrapeKind, JsonExtractKind, SnapshotKind, ScreenshotKind, PdfKind>;

// Every history log the program writes: each kind's, in the kinds' order, then the crawlers'.
template <ListedKind... K>
constexpr std::array<output::HistoryLog, sizeof...(K) + 1> history_logs(KindList<K...> /*kinds*/) {
  return {K::history_log..., output::kCrawlerLog};
}
inline constexpr auto kHistoryLogs = history_logs(PageKinds{});

// The folders under output/ that hold the kinds' result files and logs, in the kinds' order.
template <ListedKind... K>
constexpr std::array<std::string_view, sizeof...(K)> result_folders(KindList<K...> /*kinds*/) {
  return {K::history_log.folder()...};
}

}  // namespace qm::app::pages
