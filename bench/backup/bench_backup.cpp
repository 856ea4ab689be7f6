// Backing up the generated project (about 750 MB in 16,000 files) in the
// three formats, next to Info-ZIP's `zip -r -1`, `zip -r -9` and `zip -r -0`
// and 7-Zip's `7zz a -tzip -mx1 -mmt8` on the same tree, in one run. Then the
// memory a backup holds: the same project under a 16 MiB budget, and one
// 512 MiB file (compressed as a stream) under a 32 MiB budget. The timed runs
// count no heap (counting on every thread costs a parallel run dearly); the
// two budget runs are there for their peak heap. Our backups send their
// progress as the program does, one event per folder and file.
//
// Goals on 8 cores: zip-fast at most 0.1x the wall time of zip -1 (the median
// of five rounds side by side) with an archive within 1 % of its size; zip-best no larger than zip -9 and faster;
// zip-store no slower than zip -0; peak heap within the budget plus a
// constant.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sys/resource.h>

#include "app/backup/backup.hpp"
#include "bench/common/cpu_time.hpp"
#include "bench/common/generated_project.hpp"
#include "bench/common/heap_counter.hpp"
#include "bench/common/median.hpp"
#include "bench/common/progress_events.hpp"
#include "bench/common/smoke.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using quelb::compressor::CompressionMethod;
using quelb::compressor::DeflateOption;

struct Result {
  double seconds = 0;
  double cpu_seconds = 0;  // of this process, or of the tool
  std::uint64_t size = 0;
  std::optional<std::size_t> peak_heap;  // when the heap was counted
};
std::map<std::string, Result> results;

using bench::cpu_seconds;

// One run: the archive made anew, its time, CPU and size, the archive removed.
template <class F>
Result measure(const fs::path& archive, int cpu_of, bench::HeapCounting counting, F&& run) {
  fs::remove(archive);
  bench::reset_heap_peak();
  std::optional<bench::ScopedHeapCounting> heap(std::in_place, counting);
  const double cpu_start = cpu_seconds(cpu_of);
  const auto start = std::chrono::steady_clock::now();
  run();
  Result r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_seconds = cpu_seconds(cpu_of) - cpu_start;
  r.size = fs::file_size(archive);
  heap.reset();
  if (counting == bench::HeapCounting::On) r.peak_heap = bench::heap_peak();
  fs::remove(archive);
  return r;
}

Result run_ours(const std::string& name, CompressionMethod method, DeflateOption option, const fs::path& project,
                quelb::compressor::Limits limits = {}, bench::HeapCounting counting = bench::HeapCounting::Off) {
  const fs::path archive = bench::generated_project().work / (name + ".zip");
  return measure(archive, RUSAGE_SELF, counting, [&] {
    bench::ProgressEvents events;
    const brumo_vpm::io::DefaultEnvironmentIo data(bench::generated_project().work / "data");
    auto r = quelb::backup::create_backup_archive(
        data, project, archive, nullptr,
        {.method = method, .option = option, .progress = events.callback(), .limits = limits});
    if (!r) {
      std::fprintf(stderr, "backup failed: %s\n", r.error().error().describe().c_str());
      std::exit(1);
    }
  });
}

Result run_tool(const std::string& name, std::vector<std::string> command) {
  const auto& project = bench::generated_project();
  const fs::path archive = project.work / (name + ".zip");
  command.push_back(archive.string());
  command.push_back(command[0] == "zip" ? "." : "*");
  return measure(archive, RUSAGE_CHILDREN, bench::HeapCounting::Off, [&] {
    if (brumo_vpm::zip::testing::run_tool(command, project.root) != 0) {
      std::fprintf(stderr, "%s failed (scripts/install-deps.sh installs it)\n", command[0].c_str());
      std::exit(1);
    }
  });
}

template <class F>
void timed(benchmark::State& state, const std::string& name, F&& run) {
  for (auto _ : state) {
    const Result r = run();
    results[name] = r;
    state.counters["archive_MB"] = static_cast<double>(r.size) / 1e6;
    if (r.peak_heap) state.counters["peak_heap_MB"] = static_cast<double>(*r.peak_heap) / 1e6;
  }
}

void ours(benchmark::State& state, const std::string& name, CompressionMethod method, DeflateOption option,
          const fs::path& project, quelb::compressor::Limits limits = {},
          bench::HeapCounting counting = bench::HeapCounting::Off) {
  timed(state, name, [&] { return run_ours(name, method, option, project, limits, counting); });
}

void tool(benchmark::State& state, const std::string& name, std::vector<std::string> command) {
  timed(state, name, [&] { return run_tool(name, command); });
}

// A smoke run's big file, and the size above which it streams, so that it is
// still compressed as a stream.
constexpr std::uint64_t kSmokeBigFile = std::uint64_t{8} << 20;
constexpr std::uint64_t kSmokeWholeFileLimit = std::uint64_t{2} << 20;

const fs::path& big_file_project() {
  static const fs::path root = [] {
    const fs::path folder = bench::generated_project().work.parent_path() / "big-file";
    const fs::path file = folder / "Assets" / "Big.bin";
    const std::uint64_t kSize = bench::sized(std::uint64_t{512} << 20, kSmokeBigFile);
    if (!fs::exists(file) || fs::file_size(file) != kSize) {
      fs::create_directories(file.parent_path());
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::mt19937 random(7);
      std::string block(1 << 20, '\0');
      int value = 128;
      for (std::uint64_t done = 0; done < kSize; done += block.size()) {
        for (auto& c : block) {
          value = std::clamp(value + static_cast<int>(random() % 9) - 4, 0, 255);
          c = static_cast<char>(value);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    return folder;
  }();
  return root;
}

const fs::path& tree() { return bench::generated_project().root; }

Result zip_fast() { return run_ours("zip-fast", CompressionMethod::Deflate, DeflateOption::Fast, tree()); }
Result info_zip_1() { return run_tool("zip -r -1", {"zip", "-q", "-r", "-1"}); }

void BM_ZipFast(benchmark::State& s) { timed(s, "zip-fast", zip_fast); }
void BM_InfoZip1(benchmark::State& s) { timed(s, "zip -r -1", info_zip_1); }
void BM_ZipBest(benchmark::State& s) {
  ours(s, "zip-best", CompressionMethod::Deflate, DeflateOption::Maximum, tree());
}
void BM_InfoZip9(benchmark::State& s) { tool(s, "zip -r -9", {"zip", "-q", "-r", "-9"}); }
void BM_ZipStore(benchmark::State& s) { ours(s, "zip-store", CompressionMethod::Stored, DeflateOption::Fast, tree()); }
void BM_InfoZip0(benchmark::State& s) { tool(s, "zip -r -0", {"zip", "-q", "-r", "-0"}); }
void BM_SevenZip1(benchmark::State& s) { tool(s, "7zz -mx1 -mmt8", {"7zz", "a", "-bd", "-tzip", "-mx1", "-mmt8"}); }
void BM_ZipFastBudget16MiB(benchmark::State& s) {
  // 80 % of 20 MiB available: a 16 MiB budget.
  ours(s, "zip-fast, 16 MiB budget", CompressionMethod::Deflate, DeflateOption::Fast, tree(),
       {.available_memory = std::uint64_t{20} << 20}, bench::HeapCounting::On);
}
void BM_BigFileBudget32MiB(benchmark::State& s) {
  ours(s, "one 512 MiB file, 32 MiB budget", CompressionMethod::Deflate, DeflateOption::Fast, big_file_project(),
       {.available_memory = std::uint64_t{40} << 20,
        .whole_file_limit = bench::sized(quelb::compressor::Limits{}.whole_file_limit, kSmokeWholeFileLimit)},
       bench::HeapCounting::On);
}

BENCHMARK(BM_ZipFast)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InfoZip1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SevenZip1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipBest)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InfoZip9)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_InfoZip0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ZipFastBudget16MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_BigFileBudget32MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void print_summary(const std::string& load_before) {
  const auto& p = bench::generated_project();
  std::printf("\nproject: %zu files, %.1f MB in %zu folders; load average before %s, after %s\n", p.files,
              static_cast<double>(p.bytes) / 1e6, p.folders, load_before.c_str(), bench::load_average().c_str());
  for (const auto& [name, r] : results) {
    const std::string heap =
        r.peak_heap ? fmt::format("  peak heap {:7.1f} MB", static_cast<double>(*r.peak_heap) / 1e6) : "";
    std::printf("%-34s %8.2f s (CPU %7.2f s)  archive %8.1f MB%s\n", name.c_str(), r.seconds, r.cpu_seconds,
                static_cast<double>(r.size) / 1e6, heap.c_str());
  }
  const auto has = [](const char* a, const char* b) { return results.contains(a) && results.contains(b); };
  const auto pct = [](std::uint64_t a, std::uint64_t b) {
    return (static_cast<double>(a) / static_cast<double>(b) - 1.0) * 100.0;
  };
  if (has("zip-fast", "zip -r -1")) {
    const auto& a = results["zip-fast"];
    const auto& b = results["zip -r -1"];
    const double size = pct(a.size, b.size);
    // This virtual machine's processors change speed from minute to minute;
    // rounds side by side, each tool first in turn, weigh that on both alike.
    const int rounds = bench::sized(5, 1);
    std::vector<double> ratios{a.seconds / b.seconds};
    for (int round = 1; round < rounds; ++round) {
      Result fast, zip;
      if (round % 2 == 1) {
        zip = info_zip_1();
        fast = zip_fast();
      } else {
        fast = zip_fast();
        zip = info_zip_1();
      }
      ratios.push_back(fast.seconds / zip.seconds);
    }
    const double time = bench::median(ratios);
    std::printf(
        "zip-fast / zip -r -1: time %.3f, the median of %d rounds side by side (%.3f to %.3f) "
        "(goal <= 0.1: %s), size %+.2f %% (goal within 1 %%: %s)\n",
        time, rounds, *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        time <= 0.1 ? "met" : "NOT met", size, std::abs(size) <= 1.0 ? "met" : "NOT met");
    // On a busy machine the scheduler shares the processors between
    // sessions, not threads: the time ratio then follows the CPU ratio over
    // the processors this run was given.
    std::printf("zip-fast / zip -r -1: CPU %.3f; zip-fast kept %.1f processors busy\n", a.cpu_seconds / b.cpu_seconds,
                a.cpu_seconds / a.seconds);
  }
  if (has("zip-best", "zip -r -9")) {
    const auto& a = results["zip-best"];
    const auto& b = results["zip -r -9"];
    std::printf("zip-best / zip -r -9: time %.3f (goal < 1), size %+.2f %% (goal <= 0)\n", a.seconds / b.seconds,
                pct(a.size, b.size));
  }
  if (has("zip-store", "zip -r -0")) {
    std::printf("zip-store / zip -r -0: time %.3f (goal <= 1)\n",
                results["zip-store"].seconds / results["zip -r -0"].seconds);
  }
  if (results.contains("zip-fast, 16 MiB budget")) {
    std::printf("peak heap under a 16 MiB budget: %.1f MiB\n",
                static_cast<double>(results["zip-fast, 16 MiB budget"].peak_heap.value_or(0)) / (1 << 20));
  }
  if (results.contains("one 512 MiB file, 32 MiB budget")) {
    std::printf("peak heap for one 512 MiB file under a 32 MiB budget: %.1f MiB\n",
                static_cast<double>(results["one 512 MiB file, 32 MiB budget"].peak_heap.value_or(0)) / (1 << 20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::generated_project();
  const std::string load_before = bench::load_average();
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  print_summary(load_before);
  return 0;
}
