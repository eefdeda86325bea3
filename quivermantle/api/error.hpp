#pragma once

// The one error type of the rendering API client.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/expected.hpp"
#include "platform/json/tree.hpp"

namespace qm::api {

struct ApiError {
  enum class Kind { MissingCredentials, Http, Api, Crawl, Io, Json, Request };
  Kind kind = Kind::MissingCredentials;
  std::uint16_t status = 0;  // Http
  std::string text;          // Http: body text; Crawl: its text; Io, Json, Request: the underlying error text
  json::Value value;         // Api, Crawl
  // A failure of the service's answering that may not recur: no answer, HTTP 429 or 5xx, or an answer that
  // is not JSON. What the request asked for may still stand at the service.
  bool passing = false;

  static ApiError missing_credentials() { return {}; }
  static ApiError http(std::uint16_t status, std::string body) { return {Kind::Http, status, std::move(body), {}}; }
  static ApiError api(json::Value value) { return {Kind::Api, 0, {}, std::move(value)}; }
  static ApiError crawl(std::string text, json::Value value) {
    return {Kind::Crawl, 0, std::move(text), std::move(value)};
  }
  static ApiError io(std::string text) { return {Kind::Io, 0, std::move(text), {}}; }
  static ApiError json_error(std::string text) { return {Kind::Json, 0, std::move(text), {}}; }
  static ApiError request(std::string text) { return {Kind::Request, 0, std::move(text), {}}; }
};

// The text of a request made without an account id or an API token.
inline constexpr const char* kMissingCredentialsText = "CF_ACCOUNT_ID and CF_API_TOKEN must be set in .env";
// The text of an answer the client refuses by its envelope.
inline constexpr const char* kNoResultText = "no result in response";

// The text a command or task reports for the error.
std::string display_api_error(const ApiError& error);
// The error as a watch that ends with it keeps it: an HTTP status whose body is not JSON (a proxy's error
// page) by its status and reason phrase ("HTTP 502 Bad Gateway"), anything else as display_api_error.
std::string failure_in_words(const ApiError& error);
// A passing failure in a few words, for a watch that holds on through it: "HTTP 502", "no reply", "an
// unreadable answer", "an error answer".
std::string failure_briefly(const ApiError& error);

template <class T>
using ApiResult = Expected<T, ApiError>;

// The error marked as passing, or not.
inline ApiError passing_if(ApiError error, bool passing) {
  error.passing = passing;
  return error;
}

}  // namespace qm::api
