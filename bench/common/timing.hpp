#pragma once
// How the benchmarks time their work beyond Google Benchmark's own loop.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>

namespace bench {

// The fastest of 20 runs of `run`, in seconds: on a busy machine the fastest
// run is the least disturbed. What `run` answers is kept from the optimiser.
template <class F>
double best_seconds(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 20; ++i) {
    auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run());
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  }
  return best;
}

// Each iteration runs `work`, which writes into `output`: the folder is
// removed before each run, outside the timing, and after the last, and every
// run counts `bytes`.
template <class F>
void timed_into(benchmark::State& state, const std::filesystem::path& output, std::uint64_t bytes, F&& work) {
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(output);
    state.ResumeTiming();
    work();
  }
  std::filesystem::remove_all(output);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

}  // namespace bench
