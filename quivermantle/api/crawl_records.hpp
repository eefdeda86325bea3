#pragma once

// The record pages of a completed crawl job, requested around the envelope readers: each streamed into a
// body the fast page reader takes as it is.

#include <cstddef>
#include <optional>
#include <string>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"

namespace qm::api {

// Room kept after a page's body for the parser that reads it.
inline constexpr std::size_t kBodyPadding = 64;

// The address of one page of 100 records of the job at `job_url`, after `cursor` when there is one.
std::string crawl_records_page_url(const std::string& job_url, const std::optional<std::string>& cursor);

// One record page's answer into `body` (cleared first), kept with kBodyPadding spare bytes after it; yields
// the answer's status and headers (its body left empty). Fails with the transfer's own text, or the answer's
// error status when its body broke off; the status is otherwise left to the reader of the body.
asio::awaitable<ApiResult<http::Response>> receive_crawl_records_page(http::Client& client, std::string url,
                                                                      const HeaderMap& headers, std::string& body,
                                                                      Patience patience = {});

}  // namespace qm::api
