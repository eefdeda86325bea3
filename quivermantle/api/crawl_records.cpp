/*
 * Builds the address of one record page and fetches it with a GET through the retrying send,
 * streaming the body straight into the caller's buffer and leaving spare capacity after it for the
 * page parser.
 */
#include "quivermantle/api/crawl_records.hpp"

#include "platform/base/text.hpp"
#include "quivermantle/api/requests.hpp"

namespace qm::api {

std::string crawl_records_page_url(const std::string& job_url, const std::optional<std::string>& cursor) {
  // With a cursor the address is job_url + "?limit=100&cursor=" + the cursor percent-encoded; with
  // none it is job_url + "?limit=100".
  return job_url + "?limit=100" + (cursor ? "&cursor=" + text::percent_encode(*cursor) : std::string());
}

asio::awaitable<ApiResult<http::Response>> receive_crawl_records_page(http::Client& client, std::string url,
                                                                      const HeaderMap& headers, std::string& body,
                                                                      Patience patience) {
  http::Request request;
  request.method = "GET";
  request.url = url;
  request.headers = headers;
  request.same_origin_redirects_only = true;
  // Each try begins the body anew.
  Attempt attempt = [&client, &request, &body] {
    body.clear();
    http::Client::Chunked into_body;
    into_body.on_start = [&body](std::optional<std::uint64_t> length) {
      // A known length reserves the padding up front, so the final reserve below need not move the
      // body.
      if (length) body.reserve(static_cast<std::size_t>(*length) + kBodyPadding);
    };
    into_body.on_chunk = [&body](std::string_view chunk) { body.append(chunk); };
    return client.send(request, std::move(into_body));
  };
  auto sent = co_await send_patiently(std::move(url), std::move(attempt), std::move(patience));
  if (!sent) {
    const auto& answer = sent.error().answer;
    // A failure that has a non-2xx answer is a body that broke off on an error status: it is
    // reported as that HTTP status, marked passing, with no body text.
    if (answer && (answer->status < 200 || answer->status > 299))
      co_return unexpected(passing_if(ApiError::http(answer->status, ""), true));
    co_return unexpected(detail::sending_failure(sent.error()));
  }
  // A body of unknown length may have grown without spare room; capacity is topped up to size plus
  // kBodyPadding.
  if (body.capacity() < body.size() + kBodyPadding) body.reserve(body.size() + kBodyPadding);
  co_return std::move(*sent);
}

}  // namespace qm::api
