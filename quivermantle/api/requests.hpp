#pragma once

// The requests of the rendering service and the judging of its answers. Each operation sends its request
// through the shared client (sending.hpp: the service's rate limit and the tries again) and yields its
// value or one ApiError.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <asio.hpp>

#include "platform/http/client.hpp"
#include "quivermantle/api/endpoint.hpp"
#include "quivermantle/api/error.hpp"
#include "quivermantle/api/sending.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/payloads.hpp"
#include "quivermantle/records/results.hpp"

namespace qm::api {

// The answer of a page endpoint that sends a file (an image, a PDF).
struct FileAnswer {
  std::string bytes;
  std::string content_type;  // "" when absent or not plain text
};

// A page endpoint that answers with a JSON envelope: its name, the payload it is sent, the record it
// answers, and the failure text of a refusal that carries no "errors".
template <class P, class R>
struct JsonEndpoint {
  using Payload = P;
  using Result = R;
  std::string_view name;
  std::string_view failure;
};

// A page endpoint that answers with a file; an answer of a JSON content type is its refusal.
template <class P>
struct FileEndpoint {
  using Payload = P;
  using Result = FileAnswer;
  std::string_view name;
};

inline constexpr JsonEndpoint<records::ContentPayload, records::ContentResult> kContentEndpoint{"content",
                                                                                                "content fetch failed"};
inline constexpr JsonEndpoint<records::ContentPayload, records::MarkdownResult> kMarkdownEndpoint{
    "markdown", "markdown fetch failed"};
inline constexpr JsonEndpoint<records::LinksPayload, records::LinksResult> kLinksEndpoint{"links",
                                                                                          "links fetch failed"};
inline constexpr JsonEndpoint<records::ScrapePayload, records::ScrapeResult> kScrapeEndpoint{"scrape", "scrape failed"};
inline constexpr JsonEndpoint<records::JsonPayload, records::JsonExtractResult> kJsonEndpoint{"json",
                                                                                              "json extraction failed"};
inline constexpr JsonEndpoint<records::SnapshotPayload, records::SnapshotResult> kSnapshotEndpoint{"snapshot",
                                                                                                   "snapshot failed"};
inline constexpr FileEndpoint<records::ScreenshotPayload> kScreenshotEndpoint{"screenshot"};
inline constexpr FileEndpoint<records::PdfPayload> kPdfEndpoint{"pdf"};

namespace detail {
// The body of a 2xx answer to a POST of `body`; otherwise the HTTP client's or the status's error.
asio::awaitable<ApiResult<std::string>> post_for_envelope(http::Client& client, EndpointClient endpoint,
                                                          std::string body, RateLimitObserver on_rate_limit);
// The bytes and content type of a POST's answer; a JSON content type is a refusal whatever the status.
asio::awaitable<ApiResult<FileAnswer>> post_for_file(http::Client& client, EndpointClient endpoint, std::string body,
                                                     RateLimitObserver on_rate_limit);
ApiError decoding_error(const std::string& reader_text);
// The error of an answer whose body the reader could not take: for an HTTP error status, that status with
// the body's first characters (a page of a proxy, say); else the decoding error.
ApiError unreadable_answer(const http::Response& response, const std::string& reader_text);
// An HTTP client failure: its text, passing when the client says so.
ApiError sending_failure(const http::Error& error);
// Whether an answer's status says the service may answer otherwise later: 429 and 5xx.
bool passing_status(std::uint16_t status);
// "errors" as a list, or {"error": failure} when there are none.
ApiError refusal(const std::optional<std::vector<json::Value>>& errors, std::string_view failure);
}  // namespace detail

// One request of a page endpoint (a JsonEndpoint or FileEndpoint), sent again only when the service did
// not act on it (sending.hpp): for a JSON endpoint the decoded
// record, whose `success` is true; for a file endpoint the answer's bytes and content type. `on_rate_limit`
// hears of its waits for the service's rate limit.
template <const auto& Page, class E = std::remove_cvref_t<decltype(Page)>>
asio::awaitable<ApiResult<typename E::Result>> request_page(http::Client& client, EndpointClient endpoint,
                                                            typename E::Payload payload,
                                                            RateLimitObserver on_rate_limit = {}) {
  if constexpr (std::is_same_v<typename E::Result, FileAnswer>) {
    co_return co_await detail::post_for_file(client, std::move(endpoint), records::serialize_payload(payload),
                                             std::move(on_rate_limit));
  } else {
    auto body = co_await detail::post_for_envelope(client, std::move(endpoint), records::serialize_payload(payload),
                                                   std::move(on_rate_limit));
    if (!body) co_return unexpected(std::move(body).error());
    auto record = describe(json::Tag<typename E::Result>{}).parse(*body);
    if (!record) co_return unexpected(detail::decoding_error(record.error()));
    if (!record->success) co_return unexpected(detail::refusal(record->errors, Page.failure));
    co_return std::move(*record);
  }
}

// The content request by the name of the service's operation.
inline asio::awaitable<ApiResult<records::ContentResult>> request_content(http::Client& client, EndpointClient endpoint,
                                                                          records::ContentPayload payload,
                                                                          RateLimitObserver on_rate_limit = {}) {
  return request_page<kContentEndpoint>(client, std::move(endpoint), std::move(payload), std::move(on_rate_limit));
}

// Crawl jobs. A status request is a read, which `patience` may let be tried again after a passing failure;
// a crawl request makes the service work, and is sent again only when the service did not act on it.
asio::awaitable<ApiResult<std::string>> create_crawl(http::Client& client, EndpointClient crawl,
                                                     records::CrawlPayload payload,
                                                     RateLimitObserver on_rate_limit = {});
asio::awaitable<ApiResult<records::CrawlResult>> get_crawl(http::Client& client, EndpointClient crawl,
                                                           std::string job_id, Patience patience = {});
asio::awaitable<ApiResult<void>> delete_crawl(http::Client& client, EndpointClient crawl, std::string job_id);
// One GET of the crawl endpoint, the credential check: true for 2xx and 400, false for any other status.
asio::awaitable<ApiResult<bool>> check_crawl_credentials(http::Client& client, const EndpointClient& crawl);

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
