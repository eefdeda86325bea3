// The record readers: any text is read or refused without a crash, and what the job store, the crawl
// result and the crawl payload readers accept is written back in a form that reads again to the same text.

#include "platform/json/tree.hpp"
#include "platform/json/utf8.hpp"
#include "quivermantle/jobs/job_store.hpp"
#include "quivermantle/records/crawl_payload.hpp"
#include "quivermantle/records/crawl_result.hpp"
#include "quivermantle/records/inputs.hpp"
#include "quivermantle/records/results.hpp"
#include "tests/fuzz/fuzz_check.hpp"

using qm::fuzz::check;
namespace records = qm::records;

namespace {

// Each record read from the whole text by its description, as the requests read their answers.
template <class... Record>
void read_answers(std::string_view text) {
  ((void)describe(qm::json::Tag<Record>{}).parse(text), ...);
}

// Each command input read from the tree.
template <class... Input>
void read_inputs(const qm::json::Tree& tree) {
  ((void)records::parse_input<Input>(tree), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qm::fuzz::as_text(data, size);

  auto jobs = qm::jobs::parse_jobs(text);
  if (jobs) {
    const std::string written = qm::jobs::serialize_jobs(*jobs);
    auto again = qm::jobs::parse_jobs(written);
    check(again.has_value(), "a written job store reads back");
    check(qm::jobs::serialize_jobs(*again) == written, "a job store round trip is stable");
  }
  // The job list answers what the store reads, whichever way it reads the text.
  auto listed = qm::jobs::list_jobs_json(text);
  check(listed.has_value() == (jobs.has_value() && qm::json::is_valid_utf8(text)),
        "the job list fails where the store does");
  if (listed) {
    qm::json::OrderedValue array = qm::json::OrderedValue::array();
    for (const auto& job : *jobs) array.push_back(records::job_to_json(job));
    check(*listed == qm::json::dump(array), "the job list answers the stored jobs");
    auto from_pretty = qm::jobs::list_jobs_json(qm::jobs::serialize_jobs(*jobs));
    check(from_pretty.has_value() && *from_pretty == *listed, "the store's own form lists the same jobs");
  }
  if (auto result = records::parse_crawl_result(text)) {
    const std::string written = records::serialize_crawl_result_pretty(*result);
    auto again = records::parse_crawl_result(written);
    check(again.has_value(), "a written crawl result reads back");
    check(records::serialize_crawl_result_pretty(*again) == written, "a crawl result round trip is stable");
  }
  (void)records::parse_api_response(text);
  (void)records::parse_crawl_response(text);
  read_answers<records::CrawlRecord, records::ContentResult, records::MarkdownResult, records::LinksResult,
               records::ScrapeResult, records::JsonExtractResult, records::SnapshotResult>(text);

  auto tree = qm::json::parse_tree(text);
  if (!tree) return 0;
  if (auto payload = records::parse_crawl_payload(*tree)) {
    const std::string written = records::serialize_crawl_payload(*payload);
    auto reread = qm::json::parse_tree(written);
    check(reread.has_value(), "a written crawl payload is JSON");
    auto again = records::parse_crawl_payload(*reread);
    check(again.has_value(), "a written crawl payload reads back");
    check(records::serialize_crawl_payload(*again) == written, "a crawl payload round trip is stable");
    (void)records::crawl_payload_to_value(*payload);
  }
  (void)records::parse_stored_crawl_payload(qm::json::to_value(*tree));
  read_inputs<records::ContentInput, records::MarkdownInput, records::ScrapeInput, records::LinksInput,
              records::JsonExtractInput, records::SnapshotInput, records::ScreenshotInput, records::PdfInput,
              records::CrawlerInput>(*tree);
  return 0;
}
