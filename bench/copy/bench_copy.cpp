// Copying the generated project (about 750 MB in 16,000 files) into a new
// folder, next to `cp -a` on the same tree, in one run. The copy sends its
// progress as the program does, one event per folder and file.
//
// Goal: the copy takes at most 1.2x the wall time of `cp -a`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/project_files/copy_project.hpp"
#include "bench/common/generated_project.hpp"
#include "bench/common/progress_events.hpp"
#include "bench/common/smoke.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;

std::map<std::string, double> seconds;

template <class F>
void timed(benchmark::State& state, const std::string& name, const fs::path& target, F&& run) {
  double best = 1e300;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    run();
    state.PauseTiming();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    fs::remove_all(target);
    state.ResumeTiming();
  }
  seconds[name] = seconds.contains(name) ? std::min(seconds[name], best) : best;
}

void BM_CopyProject(benchmark::State& state) {
  const auto& p = bench::generated_project();
  const fs::path target = p.work / "copy-ours";
  timed(state, "copy_project", target, [&] {
    const brumo_vpm::io::DefaultEnvironmentIo data(p.work / "data");
    auto entry = quelb::utils::create_copy_target(data, target);
    if (!entry) std::exit(1);
    bench::ProgressEvents events;
    auto r = quelb::utils::copy_project(p.root, entry->path(), events.callback());
    if (r) r = entry->finish();
    if (!r) {
      std::fprintf(stderr, "copy failed: %s\n", r.error().describe().c_str());
      std::exit(1);
    }
    state.counters["events"] = static_cast<double>(events.count());
  });
}

void BM_CpA(benchmark::State& state) {
  const auto& p = bench::generated_project();
  const fs::path target = p.work / "copy-cp";
  timed(state, "cp -a", target, [&] {
    if (brumo_vpm::zip::testing::run_tool({"cp", "-a", p.root.string(), target.string()}, p.work) != 0) {
      std::fprintf(stderr, "cp -a failed\n");
      std::exit(1);
    }
  });
}

// Alternating, so a busy spell of the machine weighs on both alike.
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CopyProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CpA)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_CopyProject)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  const auto& p = bench::generated_project();
  const std::string load_before = bench::load_average();
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  std::printf("\nproject: %zu files, %.1f MB in %zu folders; load average before %s, after %s\n", p.files,
              static_cast<double>(p.bytes) / 1e6, p.folders, load_before.c_str(), bench::load_average().c_str());
  if (seconds.contains("copy_project") && seconds.contains("cp -a")) {
    std::printf("copy_project %.2f s, cp -a %.2f s (best of the runs): ratio %.3f (goal <= 1.2)\n",
                seconds["copy_project"], seconds["cp -a"], seconds["copy_project"] / seconds["cp -a"]);
  }
  return 0;
}
