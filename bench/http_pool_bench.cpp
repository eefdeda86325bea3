// 1,000 small requests to the fake rendering service through the shared client (pooled connections),
// against the baseline of a new connection per request ("Connection: close"), in the same run.
// Reports requests per second and the connections the fake accepted per 1,000 requests.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "platform/http/client.hpp"
#include "platform/runtime/runtime.hpp"
#include "tests/fake_service/fake_service.hpp"

namespace {

constexpr int kRequests = 1000;

// Fields shared by both benchmarks and all their iterations, so the pooled client keeps its
// connections from one batch to the next and the fake counts every connection it accepted.
struct Setup {
  qm::rt::Runtime runtime{2};
  qm::http::Client client;
  qm::test::FakeService fake;
};

Setup& setup() {
  // Built on first use and never deleted, so it outlives both benchmarks and no teardown runs at
  // exit.
  static Setup* s = new Setup();
  return *s;
}

// Sends kRequests one after another from one task; false on any failure.
bool send_all(bool new_connection_each) {
  Setup& s = setup();
  // The coroutine runs on the runtime's executor while the calling thread blocks on the future
  // until the task returns.
  auto task = [&]() -> asio::awaitable<bool> {
    for (int i = 0; i < kRequests; ++i) {
      qm::http::Request request;
      request.method = "POST";
      request.url = s.fake.endpoint_url("acc", "content");
      request.headers = {{"Authorization", "Bearer tok"}, {"Content-Type", "application/json"}};
      // The baseline asks the server to close after each answer, so every request needs a fresh
      // connection.
      if (new_connection_each) request.headers.emplace_back("Connection", "close");
      request.body = R"({"url":"https://example.com"})";
      auto answer = co_await s.client.send(std::move(request));
      // The first failed or non-200 answer ends the batch, and the caller reports an error.
      if (!answer || answer->status != 200) co_return false;
    }
    co_return true;
  };
  return asio::co_spawn(s.runtime.executor(), task(), asio::use_future).get();
}

// Requests per second by wall time: index 0 for the pooled run, 1 for the baseline; main compares
// them.
double rate[2] = {0, 0};

void run(benchmark::State& state, bool new_connection_each) {
  Setup& s = setup();
  s.fake.reset();
  const auto before = s.fake.connections_accepted();
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (!send_all(new_connection_each)) {
      state.SkipWithError("a request failed");
      return;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double batches = static_cast<double>(state.iterations());
  state.counters["requests_per_s"] = benchmark::Counter(batches * kRequests, benchmark::Counter::kIsRate);
  // Example: 5 iterations with 5,000 connections accepted gives 1,000 per 1,000 requests, which is
  // what the baseline should show.
  state.counters["connections_per_1000"] = static_cast<double>(s.fake.connections_accepted() - before) / batches;
  // Example: 5 batches in 2.5 s give 5 × 1000 / 2.5 = 2,000 requests per second.
  rate[new_connection_each ? 1 : 0] = batches * kRequests / seconds;
}

void BM_NewConnectionPerRequestBaseline(benchmark::State& state) { run(state, true); }
void BM_SharedClientPooled(benchmark::State& state) { run(state, false); }

// Real time is used because the work runs on the runtime while the benchmark thread only waits.
BENCHMARK(BM_NewConnectionPerRequestBaseline)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_SharedClientPooled)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // If a run was filtered out or stopped on an error, its rate stays 0 and the comparison is
  // skipped.
  if (rate[0] > 0 && rate[1] > 0)
    std::printf("shared client: %.0f requests/s, %.2fx the rate of a new connection per request (%.0f/s)\n", rate[0],
                rate[0] / rate[1], rate[1]);
  return 0;
}
