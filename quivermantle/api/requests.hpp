#pragma once

// The requests of the rendering service and the judging of its answers. Each operation sends exactly
// one request through the shared client and yields its value or one ApiError.

#include <optional>
#include <string>
#include <string_view>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/payloads.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::api {

// Page endpoints answering in JSON: the decoded record, whose `success` is true.
asio::awaitable<ApiResult<records::ContentResult>> request_content(http::Client& client, EndpointClient endpoint,
                                                                   records::ContentPayload payload);
asio::awaitable<ApiResult<records::MarkdownResult>> request_markdown(http::Client& client, EndpointClient endpoint,
                                                                     records::ContentPayload payload);
asio::awaitable<ApiResult<records::LinksResult>> request_links(http::Client& client, EndpointClient endpoint,
                                                               records::LinksPayload payload);
asio::awaitable<ApiResult<records::ScrapeResult>> request_scrape(http::Client& client, EndpointClient endpoint,
                                                                 records::ScrapePayload payload);
asio::awaitable<ApiResult<records::JsonExtractResult>> request_json(http::Client& client, EndpointClient endpoint,
                                                                    records::JsonPayload payload);
asio::awaitable<ApiResult<records::SnapshotResult>> request_snapshot(http::Client& client, EndpointClient endpoint,
                                                                     records::SnapshotPayload payload);

// Binary endpoints.
struct ScreenshotAnswer {
  std::string bytes;
  std::string content_type;  // "" when absent or not plain text
};
asio::awaitable<ApiResult<ScreenshotAnswer>> request_screenshot(http::Client& client, EndpointClient endpoint,
                                                                records::ScreenshotPayload payload);
asio::awaitable<ApiResult<std::string>> request_pdf(http::Client& client, EndpointClient endpoint,
                                                    records::PdfPayload payload);

// Crawl jobs.
asio::awaitable<ApiResult<std::string>> create_crawl(http::Client& client, EndpointClient crawl,
                                                     records::CrawlPayload payload);
asio::awaitable<ApiResult<records::CrawlResult>> get_crawl(http::Client& client, EndpointClient crawl,
                                                           std::string job_id);
asio::awaitable<ApiResult<void>> delete_crawl(http::Client& client, EndpointClient crawl, std::string job_id);

// The crawl URL, "/" and the job id as one percent-encoded path segment. "", "." and ".." are refused
// (ApiError::Request): they would address another resource of the service with the user's token.
ApiResult<std::string> crawl_job_url(const EndpointClient& crawl, std::string_view job_id);

// Why a job id the service answered cannot be kept (empty, ".", "..", a control character, over 255
// bytes), or none.
inline constexpr std::size_t kMaxJobIdBytes = 255;
std::optional<std::string> answered_job_id_problem(std::string_view job_id);

// A case-sensitive substring test for "application/json".
bool is_json_content_type(std::string_view content_type);

// The first `count` Unicode characters of UTF-8 text (all of it when shorter).
std::string first_characters(std::string_view text, std::size_t count);

}  // namespace qm::api
