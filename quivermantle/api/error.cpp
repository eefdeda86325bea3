/*
 * Turns an ApiError into text at three levels of detail: the full report, the form a finished
 * watch keeps, and a few words for a watch still holding on through a passing failure.
 */
#include "quivermantle/api/error.hpp"

#include "platform/http/client.hpp"
#include "platform/http/status.hpp"

namespace qm::api {

std::string display_api_error(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::MissingCredentials:
      return kMissingCredentialsText;
    case ApiError::Kind::Http:
      return "HTTP " + std::to_string(error.status) + ": " + error.text;
    case ApiError::Kind::Api:
      return "API error: " + json::dump(error.value);
    case ApiError::Kind::Crawl:
      return "Crawl " + error.text + ": " + json::dump(error.value);
    case ApiError::Kind::Io:
    case ApiError::Kind::Json:
    case ApiError::Kind::Request:
      return error.text;
  }
  // Reached only for a kind value outside the enumerators, since the switch names every one.
  return error.text;
}

std::string failure_in_words(const ApiError& error) {
  // The body is kept cut short: JSON is told by its first character.
  const auto first = error.text.find_first_not_of(" \t\r\n");
  // Text like "  {...}" counts as JSON and is shown whole; an HTML error page under status 502
  // becomes "HTTP 502" and its reason phrase.
  const bool json = first != std::string::npos && (error.text[first] == '{' || error.text[first] == '[');
  if (error.kind != ApiError::Kind::Http || json) return display_api_error(error);
  const std::string_view reason = http::reason_phrase(error.status);
  // A status that reason_phrase has no phrase for gives just "HTTP " and the number.
  return "HTTP " + std::to_string(error.status) + (reason.empty() ? "" : " " + std::string(reason));
}

std::string failure_briefly(const ApiError& error) {
  switch (error.kind) {
    case ApiError::Kind::Http:
      return "HTTP " + std::to_string(error.status);
    case ApiError::Kind::Api:
    case ApiError::Kind::Crawl:
      return "an error answer";
    default:
      // For the other kinds, text beginning with the decoding error's prefix means an answer
      // arrived but could not be decoded; any other text is reported as no reply.
      return error.text.starts_with(http::decoding_error_text("")) ? "an unreadable answer" : "no reply";
  }
}

}  // namespace qm::api
