/*
 * Builds the service's HTTP requests and turns each answer into a value or one ApiError. Every
 * request is made by make_request with the endpoint's headers and goes through send_patiently,
 * which paces it and may send it again. Each answer is then judged in a fixed order: first the
 * client failure, where an answer's error status wins over the failure text; then the status; then
 * decoding of the body; then the envelope's own success flag. Errors are marked passing by
 * passing_status (429 and 5xx) or by the client, so callers can tell what is worth asking again.
 * Crawl job ids are checked before a URL is built from them and again when the service answers
 * one.
 */
#include "quivermantle/api/requests.hpp"

#include <algorithm>

#include "platform/base/text.hpp"
#include "quivermantle/api/sending.hpp"

namespace qm::api {

namespace {

// An error status's body goes into the error text only up to this many characters, counted as
// UTF-8 characters by first_characters, so a long proxy page stays short.
constexpr std::size_t kErrorTextCharacters = 200;

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

http::Request make_request(std::string method, std::string url, const EndpointClient& endpoint,
                           std::optional<std::string> body) {
  http::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = endpoint.headers;
  request.body = std::move(body);
  // The token and the body are for the service alone.
  request.same_origin_redirects_only = true;
  return request;
}

// The error of an answer with a status outside 2xx: the first characters of its body text.
ApiError status_error(const http::Response& response) {
  // A body that text() cannot give leaves the error text empty rather than failing on its own.
  auto text = response.text();
  return passing_if(
      ApiError::http(response.status, first_characters(text ? *text : std::string(), kErrorTextCharacters)),
      detail::passing_status(response.status));
}

// A client failure whose answer's status still decides first: an error status is the failure.
ApiError failure_of(const http::Error& error) {
  // Example: a client failure whose answer came with 404 or 503 becomes ApiError::http with that
  // status and no text, marked passing whatever the status. A 2xx answer, or no answer at all,
  // falls to the client's own text and passing flag.
  if (error.answer && !is_success(error.answer->status))
    return passing_if(ApiError::http(error.answer->status, ""), true);
  return detail::sending_failure(error);
}

// The Content-Type header as text; "" when absent or holding a byte other than a tab or 32 to 126.
std::string content_type_text(const http::Response& response) {
  auto value = response.header("Content-Type");
  if (!value) return "";
  // Example: "application/json; charset=utf-8" is kept, while a value with any byte of 127 or
  // above is dropped whole and taken as no content type.
  bool plain = std::all_of(value->begin(), value->end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 32 && byte <= 126);
  });
  return plain ? *value : "";
}

json::Value fallback(std::string_view text) { return json::Value{{"error", text}}; }

json::Value as_array(const std::vector<json::Value>& values) {
  json::Value array = json::Value::array();
  for (const auto& v : values) array.push_back(v);
  return array;
}

}  // namespace

namespace detail {

asio::awaitable<ApiResult<std::string>> post_for_envelope(http::Client& client, EndpointClient endpoint,
                                                          std::string body, RateLimitObserver on_rate_limit) {
  Patience patience;
  patience.on_rate_limit = std::move(on_rate_limit);
  // Only the rate-limit observer is set here; the rest of the patience stays at its defaults.
  auto sent = co_await send_patiently(client, make_request("POST", endpoint.url, endpoint, std::move(body)),
                                      std::move(patience));
  // An answer whose body broke off: its status still decides first.
  if (!sent) co_return unexpected(failure_of(sent.error()));
  http::Response& response = *sent;
  if (!is_success(response.status)) co_return unexpected(status_error(response));
  co_return std::move(response.body);
}

ApiError decoding_error(const std::string& reader_text) {
  return ApiError::request(http::decoding_error_text(reader_text));
}

// 429 and every status of 500 or more count as passing; any other 4xx does not.
bool passing_status(std::uint16_t status) { return status == 429 || status >= 500; }

ApiError sending_failure(const http::Error& error) { return passing_if(ApiError::request(error.text), error.passing); }

ApiError unreadable_answer(const http::Response& response, const std::string& reader_text) {
  if (!is_success(response.status)) return status_error(response);
  // A body that is not JSON at all is passing (a proxy's page); JSON of another shape is not.
  return passing_if(decoding_error(reader_text), !json::parse(response.body).has_value());
}

ApiError refusal(const std::optional<std::vector<json::Value>>& errors, std::string_view failure) {
  return ApiError::api(errors ? as_array(*errors) : fallback(failure));
}

asio::awaitable<ApiResult<FileAnswer>> post_for_file(http::Client& client, EndpointClient endpoint, std::string body,
                                                     RateLimitObserver on_rate_limit) {
  Patience patience;
  patience.on_rate_limit = std::move(on_rate_limit);
  auto sent = co_await send_patiently(client, make_request("POST", endpoint.url, endpoint, std::move(body)),
                                      std::move(patience));
  // A failure whose answer has an error status and no JSON content type is judged by that status.
  // A failure whose answer was JSON, had a 2xx status, or came without an answer keeps the
  // client's text and passing flag.
  if (!sent) {
    const auto& answer = sent.error().answer;
    if (answer && !is_json_content_type(content_type_text(*answer)) && !is_success(answer->status))
      co_return unexpected(failure_of(sent.error()));
    co_return unexpected(sending_failure(sent.error()));
  }
  http::Response& response = *sent;
  std::string content_type = content_type_text(response);
  // A JSON answer is a refusal whatever its status, even 200. Its "errors" are preferred, then
  // "messages", then the whole value, and a body that does not parse is a decoding error.
  if (is_json_content_type(content_type)) {
    auto value = json::parse(response.body);
    if (!value) co_return unexpected(decoding_error(value.error()));
    if (value->is_object() && value->contains("errors")) co_return unexpected(ApiError::api((*value)["errors"]));
    if (value->is_object() && value->contains("messages")) co_return unexpected(ApiError::api((*value)["messages"]));
    co_return unexpected(ApiError::api(std::move(*value)));
  }
  // Only a non-JSON answer reaches here, and its content type, possibly "", goes back with the
  // bytes.
  if (!is_success(response.status)) co_return unexpected(status_error(response));
  co_return FileAnswer{std::move(response.body), std::move(content_type)};
}

}  // namespace detail

namespace {

// The crawl requests judge the envelope alone; a body that is not one is a decoding failure, or the error
// status it came with.
template <class Envelope, class Parse>
asio::awaitable<Expected<std::pair<std::uint16_t, Envelope>, ApiError>> envelope_request(http::Client& client,
                                                                                         http::Request request,
                                                                                         Parse parse,
                                                                                         Patience patience = {}) {
  auto sent = co_await send_patiently(client, std::move(request), std::move(patience));
  if (!sent) co_return unexpected(failure_of(sent.error()));
  auto envelope = parse(sent->body);
  if (!envelope) co_return unexpected(detail::unreadable_answer(*sent, envelope.error()));
  // The status goes back with the envelope because the callers judge differently. create_crawl
  // needs both a 2xx status and success, while get_crawl goes by success alone and uses the status
  // only to mark a refusal passing.
  co_return std::make_pair(sent->status, std::move(*envelope));
}

ApiError no_result() { return ApiError::api(fallback(kNoResultText)); }

}  // namespace

bool is_json_content_type(std::string_view content_type) {
  return content_type.find("application/json") != std::string_view::npos;
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each character starts at a byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Example: with count 2 and "aéb", the 'b' byte is the third character start and seen is 2
      // there, so "aé" (three bytes) is returned. A count of 0 always gives "".
      if (seen == count) return std::string(text.substr(0, i));
      ++seen;
    }
  }
  return std::string(text);
}

ApiResult<std::string> crawl_job_url(const EndpointClient& crawl, std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") {
    return unexpected(ApiError::request("The job id \"" + std::string(job_id) +
                                        "\" is not valid: a job id is not empty, \".\" or \"..\""));
  }
  return crawl.url + "/" + text::percent_encode(job_id);
}

std::optional<std::string> answered_job_id_problem(std::string_view job_id) {
  if (job_id.empty() || job_id == "." || job_id == "..") return "it is empty, \".\" or \"..\"";
  // The length is counted in bytes, not characters. The space (0x20) and every byte from 0x80 up
  // pass the control check.
  if (job_id.size() > kMaxJobIdBytes) return "it is longer than 255 bytes";
  for (char ch : job_id) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return "it holds a control character";
  }
  return std::nullopt;
}

asio::awaitable<ApiResult<std::string>> create_crawl(http::Client& client, EndpointClient crawl,
                                                     records::CrawlPayload payload, RateLimitObserver on_rate_limit) {
  auto request = make_request("POST", crawl.url, crawl, records::serialize_crawl_payload(payload));
  // Creating a crawl makes the service work, so this patience does not ask again after passing
  // failures once the request was sent.
  Patience patience{false, std::move(on_rate_limit)};
  auto answer = co_await envelope_request<records::ApiResponse>(client, std::move(request), records::parse_api_response,
                                                                std::move(patience));
  if (!answer) co_return unexpected(std::move(answer).error());
  auto& [status, envelope] = *answer;
  if (is_success(status) && envelope.success) {
    if (!envelope.result || envelope.result->is_null()) co_return unexpected(no_result());
    // A result that is not a string is kept as its JSON text, so the number 42 becomes the id "42"
    // and is then checked like any other id.
    std::string job_id =
        envelope.result->is_string() ? envelope.result->get<std::string>() : json::dump(*envelope.result);
    // The id names the job's files and every later request about it.
    if (auto problem = answered_job_id_problem(job_id)) {
      std::string text = "The service answered a job id that is not valid (" + *problem + ")";
      // An id over 255 bytes is not quoted in the error. A shorter one is quoted as a JSON string,
      // which escapes its control characters.
      if (job_id.size() <= kMaxJobIdBytes) text += ": " + json::dump(json::Value(job_id));
      co_return unexpected(ApiError::request(std::move(text)));
    }
    co_return job_id;
  }
  // A non-2xx status and an envelope with success false both land here, and the refusal is passing
  // only for 429 or 5xx.
  co_return unexpected(
      passing_if(ApiError::api(records::api_response_to_value(envelope)), detail::passing_status(status)));
}

asio::awaitable<ApiResult<records::CrawlResult>> get_crawl(http::Client& client, EndpointClient crawl,
                                                           std::string job_id, Patience patience) {
  auto url = crawl_job_url(crawl, job_id);
  if (!url) co_return unexpected(std::move(url).error());
  auto answer = co_await envelope_request<records::CrawlResponse>(
      client, make_request("GET", *url, crawl, std::nullopt), records::parse_crawl_response, std::move(patience));
  if (!answer) co_return unexpected(std::move(answer).error());
  auto& [status, envelope] = *answer;
  // The status does not decide here: an envelope with success true is accepted even under an error
  // status.
  if (!envelope.success)
    co_return unexpected(
        passing_if(ApiError::api(records::crawl_response_to_value(envelope)), detail::passing_status(status)));
  if (!envelope.result) co_return unexpected(no_result());
  co_return std::move(*envelope.result);
}

asio::awaitable<ApiResult<void>> delete_crawl(http::Client& client, EndpointClient crawl, std::string job_id) {
  auto url = crawl_job_url(crawl, job_id);
  if (!url) co_return unexpected(std::move(url).error());
  auto answer = co_await envelope_request<records::ApiResponse>(
      client, make_request("DELETE", *url, crawl, std::nullopt), records::parse_api_response);
  if (!answer) co_return unexpected(std::move(answer).error());
  // Only the envelope's success decides, and its result is not needed. A refusal is not marked
  // passing by status, unlike in get_crawl.
  if (!answer->second.success) co_return unexpected(ApiError::api(records::api_response_to_value(answer->second)));
  co_return ApiResult<void>{};
}

asio::awaitable<ApiResult<bool>> check_crawl_credentials(http::Client& client, const EndpointClient& crawl) {
  // A 400 counts as accepted credentials along with 2xx, and any other answered status, such as
  // 401, gives false. A client failure is an error even when it carried an answer.
  auto response = co_await send_patiently(client, make_request("GET", crawl.url, crawl, std::nullopt));
  if (!response) co_return unexpected(detail::sending_failure(response.error()));
  co_return is_success(response->status) || response->status == 400;
}

}  // namespace qm::api
