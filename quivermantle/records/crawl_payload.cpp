#include "quivermantle/records/crawl_payload.hpp"

namespace qm::records {

const json::Record<CrawlPayload>& describe(json::Tag<CrawlPayload>) {
  static const json::Record<CrawlPayload> r = json::Record<CrawlPayload>("CrawlPayload")
      .required("url", &CrawlPayload::url)
      .optional("limit", &CrawlPayload::limit)
      .optional("formats", &CrawlPayload::formats)
      .optional("rejectResourceTypes", &CrawlPayload::reject_resource_types)
      .optional("depth", &CrawlPayload::depth)
      .optional("source", &CrawlPayload::source)
      .optional("render", &CrawlPayload::render)
      .optional("includeExternalLinks", &CrawlPayload::include_external_links)
      .optional("includeSubdomains", &CrawlPayload::include_subdomains)
      .optional("includePatterns", &CrawlPayload::include_patterns)
      .optional("excludePatterns", &CrawlPayload::exclude_patterns)
      .optional("maxAge", &CrawlPayload::max_age)
      .optional("modifiedSince", &CrawlPayload::modified_since)
      .optional("waitForSelector", &CrawlPayload::wait_for_selector)
      .optional("jsonOptions", &CrawlPayload::json_options)
      .further(&CrawlPayload::further);
  return r;
}

Expected<CrawlPayload, std::string> parse_crawl_payload(const json::Tree& value) {
  return json::read_record<CrawlPayload>(value);
}

Expected<CrawlPayload, std::string> parse_stored_crawl_payload(const json::Value& value) {
  return json::read_record<CrawlPayload>(value);
}

std::string serialize_crawl_payload(const CrawlPayload& payload) {
  return describe(json::Tag<CrawlPayload>{}).to_text(payload);
}

Expected<json::Value, std::string> crawl_payload_to_value(const CrawlPayload& payload) {
  return describe(json::Tag<CrawlPayload>{}).to_value(payload);
}

void default_crawl_purposes(CrawlPayload& payload) {
  payload.further.try_emplace("crawlPurposes", json::Value::array({"search"}));
}

}  // namespace qm::records
