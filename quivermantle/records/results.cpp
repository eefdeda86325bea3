/*
 * Describes the service's page results and crawl envelopes to the JSON layer and offers the
 * whole-body readers and the envelope writers. The page_result helper chains the keys every page
 * result shares ("success", then "result" and "errors"), and content_result adds "meta" on top.
 * Each describe overload caches its Record in a function-local static built on first call.
 * MatchedElements is a codec of its own, plugged into the selector result's "results" key so that
 * either form the service sends is accepted. parse_body and the *_to_value writers find each
 * description by the json::Tag of the record's type.
 */
#include "quivermantle/records/results.hpp"

namespace qm::records {

namespace {

// The member pointers name PageResult<R> while the Record is for T; this only compiles when T
// derives from PageResult<R>, as ContentResult does from PageResult<std::string>.
template <class T, class R>
json::Record<T> page_result(std::string name) {
  return json::Record<T>(std::move(name))
      .required("success", &PageResult<R>::success)
      .optional("result", &PageResult<R>::result)
      .optional("errors", &PageResult<R>::errors);
}

// MarkdownResult derives from ContentResult, so &ContentResult::meta also fits a
// Record<MarkdownResult>.
template <class T>
json::Record<T> content_result(std::string name) {
  return page_result<T, std::string>(std::move(name)).optional("meta", &ContentResult::meta);
}

// A selector's "results": a list of matched elements, or one element object, read as a list of one.
struct MatchedElements {
  using List = std::vector<ScrapeElementResult>;
  // Anything but an object, an array included, goes to the ordinary list codec, which reports its
  // own error for wrong kinds. An object such as {"text":"a"} becomes a list holding exactly one
  // element whose text is "a"; assign(1, ...) drops whatever out held before.
  static json::Status read(const json::Tree& t, List& out) {
    if (t.kind != json::Tree::Kind::Object) return json::Codec<List>::read(t, out);
    out.assign(1, ScrapeElementResult{});
    return json::Codec<ScrapeElementResult>::read(t, out.front());
  }
  // Writing always gives the list form, so one element read from an object goes back out as an
  // array of one.
  template <class J>
  static J write(const List& v) {
    return json::Codec<List>::template write<J>(v);
  }
};

// The body is handed to the description whole; no part of it is read before parse.
template <class T>
Expected<T, std::string> parse_body(std::string_view body) {
  return describe(json::Tag<T>{}).parse(body);
}

}  // namespace

const json::Record<ContentMeta>& describe(json::Tag<ContentMeta>) {
  static const json::Record<ContentMeta> r = json::Record<ContentMeta>("ContentMeta")
                                                 .optional("status", &ContentMeta::status)
                                                 .optional("title", &ContentMeta::title);
  return r;
}

const json::Record<ContentResult>& describe(json::Tag<ContentResult>) {
  // MarkdownResult is built by the same helper and differs from ContentResult only in its record
  // name.
  static const json::Record<ContentResult> r = content_result<ContentResult>("ContentResult");
  return r;
}

const json::Record<MarkdownResult>& describe(json::Tag<MarkdownResult>) {
  static const json::Record<MarkdownResult> r = content_result<MarkdownResult>("MarkdownResult");
  return r;
}

const json::Record<LinksResult>& describe(json::Tag<LinksResult>) {
  // The result is a list of texts, with no "meta" key.
  static const json::Record<LinksResult> r = page_result<LinksResult, std::vector<std::string>>("LinksResult");
  return r;
}

const json::Record<ScrapeAttribute>& describe(json::Tag<ScrapeAttribute>) {
  static const json::Record<ScrapeAttribute> r = json::Record<ScrapeAttribute>("ScrapeAttribute")
                                                     .required("name", &ScrapeAttribute::name)
                                                     .required("value", &ScrapeAttribute::value);
  return r;
}

const json::Record<ScrapeElementResult>& describe(json::Tag<ScrapeElementResult>) {
  static const json::Record<ScrapeElementResult> r = json::Record<ScrapeElementResult>("ScrapeElementResult")
                                                         .optional("text", &ScrapeElementResult::text)
                                                         .optional("html", &ScrapeElementResult::html)
                                                         .defaulted("attributes", &ScrapeElementResult::attributes)
                                                         .optional("height", &ScrapeElementResult::height)
                                                         .optional("width", &ScrapeElementResult::width)
                                                         .optional("top", &ScrapeElementResult::top)
                                                         .optional("left", &ScrapeElementResult::left);
  return r;
}

const json::Record<ScrapeSelectorResult>& describe(json::Tag<ScrapeSelectorResult>) {
  static const json::Record<ScrapeSelectorResult> r =
      json::Record<ScrapeSelectorResult>("ScrapeSelectorResult")
          .required("selector", &ScrapeSelectorResult::selector)
          .required<MatchedElements>("results", &ScrapeSelectorResult::results);
  return r;
}

const json::Record<ScrapeResult>& describe(json::Tag<ScrapeResult>) {
  static const json::Record<ScrapeResult> r =
      page_result<ScrapeResult, std::vector<ScrapeSelectorResult>>("ScrapeResult");
  return r;
}

const json::Record<JsonExtractResult>& describe(json::Tag<JsonExtractResult>) {
  // The result is kept as a free JSON value, with no fixed shape checked.
  static const json::Record<JsonExtractResult> r = page_result<JsonExtractResult, json::Value>("JsonExtractResult");
  return r;
}

const json::Record<SnapshotResultData>& describe(json::Tag<SnapshotResultData>) {
  static const json::Record<SnapshotResultData> r = json::Record<SnapshotResultData>("SnapshotResultData")
                                                        .required("screenshot", &SnapshotResultData::screenshot)
                                                        .required("content", &SnapshotResultData::content);
  return r;
}

const json::Record<SnapshotResult>& describe(json::Tag<SnapshotResult>) {
  static const json::Record<SnapshotResult> r = page_result<SnapshotResult, SnapshotResultData>("SnapshotResult");
  return r;
}

// Both readers share parse_body; they differ only in how "result" is read: a free value for
// ApiResponse, a CrawlResult for CrawlResponse.
Expected<ApiResponse, std::string> parse_api_response(std::string_view body) { return parse_body<ApiResponse>(body); }
Expected<CrawlResponse, std::string> parse_crawl_response(std::string_view body) {
  return parse_body<CrawlResponse>(body);
}

// The CfApiResponse description comes from the template in the header, whose "result", "errors"
// and "messages" keys are all nullable.
json::Value api_response_to_value(const ApiResponse& response) {
  return describe(json::Tag<ApiResponse>{}).to_value(response);
}

json::Value crawl_response_to_value(const CrawlResponse& response) {
  return describe(json::Tag<CrawlResponse>{}).to_value(response);
}

}  // namespace qm::records
