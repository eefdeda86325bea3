// Reading a large crawl result into its records, against parsing the same text alone (our parse tree,
// and nlohmann's reader) as the baseline: the record layer should add little to the parse.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/tree.hpp"
#include "quivermantle/records/crawl_result.hpp"

namespace {

// The text is built on the first call only and then shared, so every benchmark and iteration reads
// the same bytes.
const std::string& document() {
  static const std::string text = [] {
    nlohmann::json records = nlohmann::json::array();
    // Each record holds an 8000-character html and a 4000-character markdown, so 500 records make
    // a document of about 6 MB.
    for (int i = 0; i < 500; ++i) {
      records.push_back({{"url", "https://example.com/page/" + std::to_string(i)},
                         {"status", "completed"},
                         {"html", "<html>" + std::string(8000, 'x') + "</html>"},
                         {"markdown", "# Page\n" + std::string(4000, 'y')},
                         {"metadata", {{"title", "Page " + std::to_string(i)}, {"status", 200}}}});
    }
    // dump() with no indent gives compact text, the form all three parse benchmarks read.
    return nlohmann::json{
        {"status", "completed"}, {"records", records}, {"total", 500}, {"cursor", 17}, {"browserSecondsUsed", 12.5}}
        .dump();
  }();
  return text;
}

void BM_BaselineNlohmannParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
  // Stating the input's size makes the library report bytes per second, so the three parse
  // benchmarks compare directly on one input.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_BaselineParseTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::parse_tree(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_ParseCrawlResult(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::records::parse_crawl_result(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_SerializeCrawlResultPretty(benchmark::State& state) {
  // Parsed once outside the loop, so only serialization is timed; its throughput is stated against
  // the compact input's size.
  auto result = qm::records::parse_crawl_result(document());
  for (auto _ : state) benchmark::DoNotOptimize(qm::records::serialize_crawl_result_pretty(*result));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

BENCHMARK(BM_BaselineNlohmannParse);
BENCHMARK(BM_BaselineParseTree);
BENCHMARK(BM_ParseCrawlResult);
BENCHMARK(BM_SerializeCrawlResultPretty);

}  // namespace

// Supplies main, which runs every registered benchmark and takes the library's command-line flags.
BENCHMARK_MAIN();
