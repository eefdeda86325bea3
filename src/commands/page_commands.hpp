#pragma once

// The sixteen page commands: one single-page command and one batch command per kind. Each single command
// answers a task id and reports through its kind's completion event; each batch answers a BatchSummary.

#include <asio.hpp>

#include "src/lib/dispatch.hpp"

namespace qm::app::commands {

// src/commands/content.cpp: "content-complete"
asio::awaitable<Reply> fetch_content(Call call);
asio::awaitable<Reply> batch_content(Call call);
// src/commands/markdown.cpp: "markdown-complete"
asio::awaitable<Reply> fetch_markdown(Call call);
asio::awaitable<Reply> batch_markdown(Call call);
// src/commands/links.cpp: "links-complete"
asio::awaitable<Reply> fetch_links(Call call);
asio::awaitable<Reply> batch_links(Call call);
// src/commands/scrape.cpp: "scrape-complete"
asio::awaitable<Reply> scrape_page(Call call);
asio::awaitable<Reply> batch_scrape(Call call);
// src/commands/json_extract.cpp: "json-complete"
asio::awaitable<Reply> extract_json(Call call);
asio::awaitable<Reply> batch_json(Call call);
// src/commands/snapshot.cpp: "snapshot-complete"
asio::awaitable<Reply> take_snapshot(Call call);
asio::awaitable<Reply> batch_snapshots(Call call);
// src/commands/screenshot.cpp: "screenshot-complete"
asio::awaitable<Reply> take_screenshot(Call call);
asio::awaitable<Reply> batch_screenshots(Call call);
// src/commands/pdf.cpp: "pdf-complete"
asio::awaitable<Reply> generate_pdf(Call call);
asio::awaitable<Reply> batch_pdfs(Call call);

}  // namespace qm::app::commands
