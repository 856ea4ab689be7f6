#pragma once
// A benchmark's smoke run. Started with QUELB_BENCH_SMOKE=1, a benchmark runs
// on small data for a second or two, through the same code up to the same
// summary, so that `make test` finds one that no longer runs. Its figures mean
// nothing, so a smoke run never fails on a goal; it still fails on an error or
// a wrong result. bench/common/run-smoke.sh runs one for ctest, and the
// front-end benchmarks follow the same variable (bench/frontend/smoke.mjs).

#include <benchmark/benchmark.h>

#include <filesystem>

namespace bench {

inline constexpr const char* kSmokeVariable = "QUELB_BENCH_SMOKE";

bool smoke();

// `full` in a real run, `small` in a smoke run.
template <class T>
T sized(T full, T small) {
  return smoke() ? small : full;
}

// Google Benchmark's Initialize; in a smoke run, a benchmark that picks its
// own number of iterations stops after a few milliseconds.
void initialize(int* argc, char** argv);

// Whether main goes on to its summary after the benchmarks: not when
// QUELB_BENCH_NO_SUMMARY is set, for profiling one benchmark alone, which the
// summary's own runs would swamp.
bool summary();

// initialize, then every benchmark the command line names, shown by
// `reporter` (Google Benchmark's console output when null); then summary().
bool run_benchmarks(int* argc, char** argv, benchmark::BenchmarkReporter* reporter = nullptr);

// The folder a benchmark keeps its generated data in, from one run to the
// next: $<override_variable>, else `fallback`. A smoke run generates its small
// data into a new temporary folder instead, removed when the program ends, so
// it never replaces the real run's data.
std::filesystem::path data_folder(const char* override_variable, const std::filesystem::path& fallback);

// What main answers after its summary: a missed goal fails a real run, never a
// smoke run.
int goal_status(bool met);

}  // namespace bench
