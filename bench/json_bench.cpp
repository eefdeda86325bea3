// Reading and writing JSON text with our layer, against nlohmann's own reader and writer on the same
// document as the baseline.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/json/tree.hpp"

namespace {

// A crawl-result-like document: many records with text, numbers and nested objects.
const std::string& document() {
  // Built once by an immediately invoked lambda, so every benchmark reads the same text: 2,000
  // records, each with a 400-character html field plus UTF-8 and escaped quotes.
  static const std::string text = [] {
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < 2000; ++i) {
      records.push_back({{"url", "https://example.com/page/" + std::to_string(i)},
                         {"status", "completed"},
                         {"html", std::string(400, 'x') + "<p>caf\xC3\xA9 \"quoted\"</p>\n"},
                         {"metadata", {{"title", "Page " + std::to_string(i)}, {"score", i * 0.25}, {"n", i}}}});
    }
    // dump() with no indent gives compact text, so the byte counts below are compact sizes.
    return nlohmann::json{{"result", {{"records", records}, {"total", 2000}}}}.dump();
  }();
  return text;
}

void BM_ParseBaselineNlohmann(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(document()));
  // Bytes per iteration are the document's size, so the parse rates can be compared directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_ParseValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::parse(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_ParseTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::parse_tree(document()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_DumpBaselineNlohmann(benchmark::State& state) {
  // Parsed outside the loop, so only the writing is timed.
  auto value = nlohmann::json::parse(document());
  // The indented form is used so that this baseline compares against our Pretty style.
  for (auto _ : state) benchmark::DoNotOptimize(value.dump(2));
  // The count uses the compact input size, not the larger indented output, so it matches the parse
  // figures.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

void BM_DumpPretty(benchmark::State& state) {
  auto value = nlohmann::json::parse(document());
  for (auto _ : state) benchmark::DoNotOptimize(qm::json::dump(value, qm::json::Style::Pretty));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(document().size()));
}

BENCHMARK(BM_ParseBaselineNlohmann);
BENCHMARK(BM_ParseValue);
BENCHMARK(BM_ParseTree);
BENCHMARK(BM_DumpBaselineNlohmann);
BENCHMARK(BM_DumpPretty);

}  // namespace

// Google Benchmark's macro supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
