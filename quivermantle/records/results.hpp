#pragma once

// The service's JSON answers: the envelope of the crawl requests and one result record per page endpoint
// that answers in JSON. Readers take the whole body; the envelope writers carry a refused answer whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/record.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace qm::records {

template <class R>
struct CfApiResponse {
  bool success = false;
  std::optional<R> result;
  std::optional<std::vector<json::Value>> errors;
  std::optional<std::vector<json::Value>> messages;
};

using ApiResponse = CfApiResponse<json::Value>;    // crawl start and cancel
using CrawlResponse = CfApiResponse<CrawlResult>;  // crawl status and record pages

// What every page result holds ("messages" is not one of its keys).
template <class R>
struct PageResult {
  bool success = false;
  std::optional<R> result;
  std::optional<std::vector<json::Value>> errors;
};

struct ContentMeta {
  std::optional<std::uint16_t> status;
  std::optional<std::string> title;
};

struct ContentResult : PageResult<std::string> {
  std::optional<ContentMeta> meta;
};
struct MarkdownResult : ContentResult {};

struct LinksResult : PageResult<std::vector<std::string>> {};

struct ScrapeAttribute {
  std::string name;
  std::string value;
};

struct ScrapeElementResult {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::vector<ScrapeAttribute> attributes;  // missing is empty; null is refused
  std::optional<double> height;
  std::optional<double> width;
  std::optional<double> top;
  std::optional<double> left;
};

struct ScrapeSelectorResult {
  std::string selector;
  std::vector<ScrapeElementResult> results;  // one element object reads as a list of one
};

struct ScrapeResult : PageResult<std::vector<ScrapeSelectorResult>> {};

struct JsonExtractResult : PageResult<json::Value> {};

struct SnapshotResultData {
  std::string screenshot;  // Base64, as sent
  std::string content;
};

struct SnapshotResult : PageResult<SnapshotResultData> {};

template <class R>
const json::Record<CfApiResponse<R>>& describe(json::Tag<CfApiResponse<R>>) {
  static const json::Record<CfApiResponse<R>> r = json::Record<CfApiResponse<R>>("CfApiResponse")
                                                      .required("success", &CfApiResponse<R>::success)
                                                      .nullable("result", &CfApiResponse<R>::result)
                                                      .nullable("errors", &CfApiResponse<R>::errors)
                                                      .nullable("messages", &CfApiResponse<R>::messages);
  return r;
}

const json::Record<ContentMeta>& describe(json::Tag<ContentMeta>);
const json::Record<ContentResult>& describe(json::Tag<ContentResult>);
const json::Record<MarkdownResult>& describe(json::Tag<MarkdownResult>);
const json::Record<LinksResult>& describe(json::Tag<LinksResult>);
const json::Record<ScrapeAttribute>& describe(json::Tag<ScrapeAttribute>);
const json::Record<ScrapeElementResult>& describe(json::Tag<ScrapeElementResult>);
const json::Record<ScrapeSelectorResult>& describe(json::Tag<ScrapeSelectorResult>);
const json::Record<ScrapeResult>& describe(json::Tag<ScrapeResult>);
const json::Record<JsonExtractResult>& describe(json::Tag<JsonExtractResult>);
const json::Record<SnapshotResultData>& describe(json::Tag<SnapshotResultData>);
const json::Record<SnapshotResult>& describe(json::Tag<SnapshotResult>);

// Each takes the whole answer body; white space may surround the one JSON value.
Expected<ApiResponse, std::string> parse_api_response(std::string_view body);
Expected<CrawlResponse, std::string> parse_crawl_response(std::string_view body);

// The envelope as a free value: every key, absent ones as null (sorted when printed).
json::Value api_response_to_value(const ApiResponse& response);
json::Value crawl_response_to_value(const CrawlResponse& response);

}  // namespace qm::records
