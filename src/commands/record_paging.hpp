#pragma once

// The record pages of a completed crawl job: asked for one after another with fresh credentials, each read
// into a page of records (the fast way where it can) and handed on while the next one arrives.

#include <functional>
#include <string>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/output/crawl_folder.hpp"

namespace qm::app {

// Every record of a completed crawl, fetched in pages of 100 with fresh credentials and handed to
// `on_page` page by page, as they come (with their html and markdown only when `page_texts`); yields the
// last page's status. Fails with the error of any page that cannot be had, the pages handed on before then
// not to be kept; and as soon as `on_page` answers false, with an error that only says the paging stopped.
using RecordPageVisitor = std::function<bool(const output::RecordPage& page)>;
asio::awaitable<api::ApiResult<std::string>> fetch_crawl_records(http::ClientPtr client, std::string job_id,
                                                                 bool page_texts, RecordPageVisitor on_page,
                                                                 api::Patience patience);

}  // namespace qm::app
