// Loads the package collection from the generated cache files the benchmarks
// share (bench/common/generated_collection.hpp), and parses the same files with our JSON
// reader into a kept value as the reference.
//
// Goals:
// - the repositories loaded one after the other on one thread take at most
//   1.3x the CPU time of the plain parse;
// - the collection load, which loads its files side by side, takes at most
//   1.3x the CPU time of the one-thread load in all its threads together, and
//   a wall time no longer than the larger of a third of the one-thread load and
//   the largest cache file loaded alone on one thread (the collection load
//   reads a large file in parts side by side, shown beside it);
// - the peak memory of the load stays under 3x the bytes read.
// A one-thread figure is the harmonic mean of one run on each CPU in turn,
// since the CPUs of a virtual machine need not run at one speed
// (time_round_on_each_cpu).
// Memory is counted by replacing the global allocation functions, so the
// figures are exact and independent of what the process allocated before.
// Counting changes every block's size and shares its counters between threads,
// so the benchmarks and times run in a child process that allocates exactly as
// the program does, and this process takes only the memory figures.
// A load's figures end when it has built its result; the release of what it
// built is timed apart, on one thread as the program frees a replaced
// collection (off the answer's path), and printed beside them. Each round's
// release also leaves the allocator's caches as the program's next load
// finds them.

#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/allocator_environment.hpp"
#include "base/process.hpp"
#include "bench/common/generated_collection.hpp"
#include "bench/common/heap_counter.hpp"
#include "bench/common/median.hpp"
#include "bench/common/quiet_log.hpp"
#include "bench/common/smoke.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/repo_holder.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"

namespace {

namespace env = brumo_vpm::environment;
namespace json = brumo_vpm::json;
namespace fs = std::filesystem;

const bench::GeneratedCollection& fixture() {
  static const bench::GeneratedCollection collection;
  return collection;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file read and parsed into a kept value, one after the other, each
// value kept as the collection keeps its repositories. Each load answers what
// it built, so a round can time its release apart from the load.
std::vector<boost::json::value> raw_parse() {
  std::vector<boost::json::value> values;
  for (const auto& file : fixture().files()) {
    auto text = read_file(file);
    auto value = json::parse_value(text);
    if (!value) std::abort();
    values.push_back(std::move(*value));
  }
  return values;
}

// The load as a command does it: the collection, then its flat list.
struct LoadedCollection {
  env::PackageCollection collection;
  std::vector<env::PackageInfo> packages;
};

LoadedCollection load_collection() {
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root());
  auto collection = env::PackageCollection::load(fixture().settings(), io);
  if (!collection) std::abort();
  auto packages = env::collect_all_packages(*collection);
  return {std::move(*collection), std::move(packages)};
}

// Read in one part, so a document is never shared out.
constexpr std::size_t kOnePart = std::numeric_limits<std::size_t>::max();

// The collection's repositories loaded one after the other on this thread:
// the same work as the collection load without its fan-out (nor the parts a
// large document is read in), so its CPU time compares like for like with the
// plain parse.
std::vector<std::pair<fs::path, env::RepoEntry>> load_sequential() {
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root());
  auto sources = env::RepoHolder::predefined_sources(fixture().settings());
  for (const auto& repo : fixture().settings().vpm.user_repos)
    sources.push_back({repo.local_path, repo.headers, repo.url});
  std::vector<std::pair<fs::path, env::RepoEntry>> loaded;
  loaded.reserve(sources.size());
  for (const auto& source : sources) {
    loaded.push_back(env::RepoHolder::load_source(io, source, kOnePart));
    if (!env::RepoHolder::loaded(loaded.back().second)) std::abort();
  }
  return loaded;
}

// The official repository's cache, the largest file, on this thread; and as
// the collection load reads it, in parts side by side.
std::pair<fs::path, env::RepoEntry> load_largest_with(std::size_t part_bytes) {
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root());
  auto sources = env::RepoHolder::predefined_sources(fixture().settings());
  auto loaded = env::RepoHolder::load_source(io, sources.front(), part_bytes);
  if (!env::RepoHolder::loaded(loaded.second)) std::abort();
  return loaded;
}
std::pair<fs::path, env::RepoEntry> load_largest() { return load_largest_with(kOnePart); }
std::pair<fs::path, env::RepoEntry> load_largest_in_parts() {
  return load_largest_with(brumo_vpm::repository::RemoteRepository::kPartBytes);
}

void BM_RawParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raw_parse());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes()));
}
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCollection(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_collection());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes()));
}
BENCHMARK(BM_LoadCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSequential(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_sequential());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes()));
}
BENCHMARK(BM_LoadSequential)->Unit(benchmark::kMillisecond);

// What the kernel counts for the whole process. Page faults and waits do not
// depend on how busy the machine is, so they still tell a parallel load that
// serialises from one that merely shares its cores with other work.
struct Usage {
  double cpu = 0;     // seconds, every thread
  double faults = 0;  // minor page faults: memory touched for the first time
  double waits = 0;   // voluntary context switches: a thread blocked on a lock, a condition or I/O
};

Usage usage_now() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_minflt),
          static_cast<double>(usage.ru_nvcsw)};
}

struct Timed {
  double wall = 1e300;
  double cpu = 1e300;    // every thread of the process
  double last_wall = 0;  // the latest round's
  double last_cpu = 0;
  double faults = 1e300;
  double waits = 1e300;
};

// Keeps a figure when it beats `best`.
void keep_best(const Usage& before, const Usage& after, double wall, Timed& best) {
  best.last_wall = wall;
  best.last_cpu = after.cpu - before.cpu;
  best.wall = std::min(best.wall, wall);
  best.cpu = std::min(best.cpu, after.cpu - before.cpu);
  best.faults = std::min(best.faults, after.faults - before.faults);
  best.waits = std::min(best.waits, after.waits - before.waits);
}

// One round of `run`: the load into `load`, and the release of what it built
// into `release`. The goals are the load's; the release is shown beside it.
template <class F>
void time_round(F&& run, Timed& load, Timed& release) {
  using Clock = std::chrono::steady_clock;
  Usage before = usage_now();
  auto started = Clock::now();
  std::optional built(run());
  benchmark::DoNotOptimize(*built);
  double wall = std::chrono::duration<double>(Clock::now() - started).count();
  keep_best(before, usage_now(), wall, load);
  before = usage_now();
  started = Clock::now();
  built.reset();
  wall = std::chrono::duration<double>(Clock::now() - started).count();
  keep_best(before, usage_now(), wall, release);
}

// The heap's high-water mark above where it stood before the run.
template <class F>
std::size_t peak_of(F&& run) {
  std::size_t before = bench::reset_heap_peak();
  benchmark::DoNotOptimize(run());
  return bench::heap_peak() - before;
}

// The times are taken in a child process that allocates as the program does
// (QUELB_BENCH_HEAP=off, and the allocator's environment as the program's
// launcher sets it), the memory figures here with every block counted.
int run_timings_in_child(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  setenv(bench::kUncountedHeapVariable, "off", 1);
  base::tune_allocator_environment();
  auto child = base::process::spawn(base::process::own_executable().value_or("/proc/self/exe"), args);
  unsetenv(bench::kUncountedHeapVariable);
  if (!child) {
    std::fprintf(stderr, "cannot start the timing run: %s\n", child.error().message().c_str());
    return 1;
  }
  auto status = base::process::wait(child->pid);
  if (!status || !status->success()) {
    std::fprintf(stderr, "the timing run failed: %s\n",
                 status ? base::process::describe(*status).c_str() : status.error().message().c_str());
    return 1;
  }
  return 0;
}

// The CPUs this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

double harmonic_mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += 1 / v;
  return values.empty() ? 0 : static_cast<double>(values.size()) / sum;
}

using bench::median;

// A one-thread round's figures: the harmonic means over the CPUs, and how far
// apart the CPUs were.
struct OnEachCpu {
  double wall = 0;
  double cpu = 0;
  double slowest_over_fastest = 1;
};

// One round of `run` on each allowed CPU in turn, this thread bound to it. The
// parallel load spreads over every CPU, and on a virtual machine they need not
// run at one speed (seen here: the same one-thread load took 116 ms on one and
// 198 ms on another, and which is slow changes from minute to minute). A
// one-thread figure from whichever CPU the thread happened to get would then
// say as much about that CPU as about the work. The parallel load's threads
// keep every CPU busy for about the same time, a faster one doing more of the
// work, so what the same work costs on these CPUs is their harmonic mean (the
// plain mean would favour the parallel load).
template <class F>
OnEachCpu time_round_on_each_cpu(F&& run, Timed& load, Timed& release) {
  cpu_set_t original;
  CPU_ZERO(&original);
  sched_getaffinity(0, sizeof original, &original);
  std::vector<double> walls, cpus;
  auto one_round = [&] {
    time_round(run, load, release);
    walls.push_back(load.last_wall);
    cpus.push_back(load.last_cpu);
  };
  for (int cpu : allowed_cpus()) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) one_round();
  }
  sched_setaffinity(0, sizeof original, &original);
  if (cpus.empty()) one_round();  // binding refused: wherever it runs, then
  return {harmonic_mean(walls), harmonic_mean(cpus),
          *std::max_element(cpus.begin(), cpus.end()) / *std::min_element(cpus.begin(), cpus.end())};
}

// A figure's values over the rounds.
struct Rounds {
  std::vector<double> wall, cpu;
  void add(double w, double c) {
    wall.push_back(w);
    cpu.push_back(c);
  }
  void print(const char* label) const {
    std::printf("%-30s%8.1f ms wall  %8.1f ms cpu\n", label, median(wall) * 1e3, median(cpu) * 1e3);
  }
};

void print_times() {
  // A few rounds, taken in turn. On a shared machine the speed of a CPU drifts
  // over seconds, so each goal's figure is the median of its rounds' own
  // ratios, whose two sides come from the same stretch of time; the times
  // shown are medians too.
  Timed raw, load, sequential, largest, largest_parts;
  Timed raw_release, load_release, sequential_release, largest_release, largest_parts_release;
  Rounds raw_rounds, load_rounds, sequential_rounds, largest_rounds, parts_rounds;
  std::vector<double> parse_ratios, parallel_ratios, wall_goals, walls, spreads;
  for (int round = 0; round < bench::sized(9, 1); ++round) {
    const OnEachCpu raw_round = time_round_on_each_cpu(raw_parse, raw, raw_release);
    time_round(load_collection, load, load_release);
    const OnEachCpu sequential_round = time_round_on_each_cpu(load_sequential, sequential, sequential_release);
    const OnEachCpu largest_round = time_round_on_each_cpu(load_largest, largest, largest_release);
    time_round(load_largest_in_parts, largest_parts, largest_parts_release);
    raw_rounds.add(raw_round.wall, raw_round.cpu);
    load_rounds.add(load.last_wall, load.last_cpu);
    sequential_rounds.add(sequential_round.wall, sequential_round.cpu);
    largest_rounds.add(largest_round.wall, largest_round.cpu);
    parts_rounds.add(largest_parts.last_wall, largest_parts.last_cpu);
    spreads.push_back(sequential_round.slowest_over_fastest);
    parse_ratios.push_back(sequential_round.cpu / raw_round.cpu);
    parallel_ratios.push_back(load.last_cpu / sequential_round.cpu);
    wall_goals.push_back(std::max(sequential_round.wall / 3, largest_round.wall));
    walls.push_back(load.last_wall / wall_goals.back());
  }
  const double mib = static_cast<double>(fixture().bytes()) / (1 << 20);
  std::printf("\n%zu cache files, %.1f MiB, %zu package versions\n", fixture().files().size(), mib,
              load_collection().packages.size());
  std::printf("medians of the rounds; a one-thread figure is its harmonic mean over the %zu CPUs, each bound in turn\n",
              std::max<std::size_t>(allowed_cpus().size(), 1));
  raw_rounds.print("plain parse:");
  load_rounds.print("collection load:");
  sequential_rounds.print("collection load, one thread:");
  largest_rounds.print("largest cache file alone:");
  parts_rounds.print("the same file in parts:");
  std::printf("the slowest CPU / the fastest, on the one-thread load: %.2f\n", median(spreads));
  std::printf(
      "release afterwards, not in the figures above (best): collection %.1f ms wall %.1f ms cpu; one thread "
      "%.1f ms wall; largest file %.1f ms wall\n",
      load_release.wall * 1e3, load_release.cpu * 1e3, sequential_release.wall * 1e3, largest_release.wall * 1e3);
  std::printf(
      "page faults and waits per load: collection %.0f faults, %.0f waits; one thread %.0f faults, %.0f waits\n",
      load.faults, load.waits, sequential.faults, sequential.waits);
  std::printf("medians of the rounds' own ratios:\n");
  std::printf("CPU ratio (load on one thread / plain parse): %.2f (goal <= 1.3)\n", median(parse_ratios));
  std::printf("parallel CPU (collection load's total CPU / one-thread load): %.2f (goal <= 1.3)\n",
              median(parallel_ratios));
  std::printf(
      "parallel wall / its goal (the larger of one thread / 3 and the largest file alone, median %.1f ms): "
      "%.2f (goal <= 1)\n",
      median(wall_goals) * 1e3, median(walls));
  std::fflush(stdout);
}

void print_memory() {
  const std::size_t raw_peak = peak_of(raw_parse);
  const std::size_t load_peak = peak_of(load_collection);
  const std::size_t sequential_peak = peak_of(load_sequential);
  const auto bytes = static_cast<double>(fixture().bytes());
  const auto in_mib = [](std::size_t n) { return static_cast<double>(n) / (1 << 20); };
  std::printf("peak heap: plain parse %.1f MiB, collection load %.1f MiB, one thread %.1f MiB\n", in_mib(raw_peak),
              in_mib(load_peak), in_mib(sequential_peak));
  std::printf("memory ratio (collection load's peak / bytes read): %.2f (goal < 3); plain parse: %.2f\n",
              static_cast<double>(load_peak) / bytes, static_cast<double>(raw_peak) / bytes);
  // What the loaded collection keeps, to tell the held documents from the
  // typed view.
  std::size_t before = bench::heap_current();
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root());
  auto collection = env::PackageCollection::load(fixture().settings(), io);
  std::size_t retained = bench::heap_current() - before;
  std::size_t versions = env::collect_all_packages(*collection).size();
  std::printf(
      "retained by the collection: %.1f MiB (%.2fx the bytes read, %zu bytes per version, of which the "
      "documents' text is %.1f MiB)\n",
      static_cast<double>(retained) / (1 << 20), static_cast<double>(retained) / bytes,
      retained / std::max<std::size_t>(versions, 1), bytes / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_logs();
  if (bench::heap_counting_available()) {
    if (int failed = run_timings_in_child(argc, argv)) return failed;
    if (bench::summary()) print_memory();
    return 0;
  }
  // The child runs in a session of its own: it must not outlive a parent
  // stopped with Ctrl-C.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;
  fixture();
  if (bench::run_benchmarks(&argc, argv)) print_times();
  return 0;
}
