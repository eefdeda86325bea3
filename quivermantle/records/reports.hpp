#pragma once

// The program's own answer records: crawl statistics, comparison and search hits, crawl jobs as answered,
// and the batch summaries. Every key is written every time, an absent text as null, but for a batch item's
// "history_error".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/record.hpp"

namespace qm::records {

struct CrawlStatistics {
  std::string job_status;
  std::uint64_t total_records = 0;
  std::map<std::string, std::uint64_t> status_breakdown;  // "unknown" for records without a status
  std::uint64_t total_content_size_bytes = 0;
  double total_content_size_mb = 0;
  double browser_seconds = 0;
};

struct CrawlDiff {
  std::vector<std::string> added;
  std::vector<std::string> removed;
  std::vector<std::string> common;
  std::uint64_t count_a = 0;
  std::uint64_t count_b = 0;
};

struct SearchHit {
  std::string url;
  std::string snippet;
};

// One crawl job of the job store. "payload" may be null; further keys ("output_dir", "page_count",
// "error" and any found in the file) follow "status" in byte order.
struct Job {
  std::string job_id;
  std::string url;
  std::optional<std::string> label;
  json::Value payload;
  std::string started_at;
  std::string status;
  json::FurtherKeys further;
};

struct BatchItemResult {
  std::string url;
  std::optional<std::string> filepath;
  std::optional<std::string> error;
  std::optional<std::string> history_error;  // beside "filepath": why the page's history entry is missing
};

struct BatchSummary {
  std::vector<BatchItemResult> results;
};

const json::Record<CrawlStatistics>& describe(json::Tag<CrawlStatistics>);
const json::Record<CrawlDiff>& describe(json::Tag<CrawlDiff>);
const json::Record<SearchHit>& describe(json::Tag<SearchHit>);
const json::Record<Job>& describe(json::Tag<Job>);
const json::Record<BatchItemResult>& describe(json::Tag<BatchItemResult>);
const json::Record<BatchSummary>& describe(json::Tag<BatchSummary>);

// Answers in their keys' own order; null where there is no record.
json::OrderedValue crawl_statistics_to_json(const std::optional<CrawlStatistics>& statistics);
json::OrderedValue crawl_diff_to_json(const std::optional<CrawlDiff>& diff);
json::OrderedValue search_hit_to_json(const SearchHit& hit);
json::OrderedValue job_to_json(const Job& job);
json::OrderedValue batch_summary_to_json(const BatchSummary& summary);

// A job of the job store, object form only: "job_id", "url", "payload", "started_at" and "status" are
// required (payload may be null), "label" a text or null.
Expected<Job, std::string> read_job(const json::Tree& value);

}  // namespace qm::records
