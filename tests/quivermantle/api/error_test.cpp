/*
 * Checks the text that display_api_error gives for each kind of ApiError. HTTP errors put the
 * status before the reason. API and crawl errors print their JSON value compactly. I/O, JSON and
 * request errors show their message unchanged.
 */
#include "quivermantle/api/error.hpp"

#include <gtest/gtest.h>

namespace {

using qm::api::ApiError;

TEST(ApiError, DisplayTexts) {
  struct Case {
    ApiError error;
    std::string text;
  };
  // An empty reason still keeps the colon and space. A null API value prints as null. A number in
  // a crawl value keeps its decimal point, so 1.0 prints as 1.0 and not as 1.
  const Case cases[] = {
      {ApiError::missing_credentials(), qm::api::kMissingCredentialsText},
      {ApiError::http(404, "Not Found"), "HTTP 404: Not Found"},
      {ApiError::http(500, ""), "HTTP 500: "},
      {ApiError::api({{"error", "content fetch failed"}}), R"(API error: {"error":"content fetch failed"})"},
      {ApiError::api(qm::json::Value::parse(R"([{"code":1,"message":"bad"}])")),
       R"(API error: [{"code":1,"message":"bad"}])"},
      {ApiError::api(nullptr), "API error: null"},
      {ApiError::crawl("errored", {{"n", 1.0}}), R"(Crawl errored: {"n":1.0})"},
      {ApiError::io("No such file or directory"), "No such file or directory"},
      {ApiError::json_error("expected value at line 1 column 1"), "expected value at line 1 column 1"},
      {ApiError::request("error decoding response body"), "error decoding response body"},
  };
  for (const auto& c : cases) EXPECT_EQ(qm::api::display_api_error(c.error), c.text);
}

}  // namespace
