// Serving the embedded front end: the script module decompressed per request, against copying the same
// bytes already decompressed (what a cache of decompressed records would cost) as the baseline.

#include <benchmark/benchmark.h>

#include <string>

#include "src/app_context.hpp"

namespace {

// Picks the embedded asset with the largest compressed size, scanning once on first call through
// the static initializer; on a tie the earlier asset is kept.
const qm::desktop::Asset& largest() {
  static const qm::desktop::Asset* asset = [] {
    const qm::desktop::Asset* best = nullptr;
    for (const auto& a : qm::embedded_assets()) {
      if (!best || a.brotli.size() > best->brotli.size()) best = &a;
    }
    return best;
  }();
  return *asset;
}

// Decompresses once outside the timed loop, so each iteration times only copying the already
// decompressed bytes, the cost a cache of decompressed records would add per request.
void BM_CopyDecompressedBaseline(benchmark::State& state) {
  static const std::string bytes = *qm::desktop::brotli_decompress(largest().brotli);
  for (auto _ : state) {
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// Each iteration runs the full lookup_asset path, decompressing per request; size keeps the last
// served length so the throughput figure matches what was actually served.
void BM_LookupAndDecompress(benchmark::State& state) {
  const std::string path(largest().path);
  std::size_t size = 0;
  for (auto _ : state) {
    auto served = qm::desktop::lookup_asset(qm::embedded_assets(), path);
    size = (*served)->bytes.size();
    benchmark::DoNotOptimize(size);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["compressed_bytes"] = static_cast<double>(largest().brotli.size());
  state.counters["bytes"] = static_cast<double>(size);
}

// Times lookup_asset on a path with no file extension, as a page route would be asked.
void BM_LookupRouteFallback(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(qm::desktop::lookup_asset(qm::embedded_assets(), "/jobs/abc"));
}

BENCHMARK(BM_CopyDecompressedBaseline);
BENCHMARK(BM_LookupAndDecompress);
BENCHMARK(BM_LookupRouteFallback);

}  // namespace

BENCHMARK_MAIN();
