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
#include "base/log.hpp"
#include "base/process.hpp"
#include "bench/common/generated_collection.hpp"
#include "bench/common/heap_counter.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/repo_holder.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"

namespace {

namespace env = brumo_vpm::environment;
namespace json = brumo_vpm::json;
namespace fs = std::filesystem;

class Quiet final : public base::LogSink {
 public:
  void write(const base::LogEntry&) override {}
};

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
  for (const auto& repo : fixture().settings().vpm.user_repos) sources.push_back({repo.local_path, repo.headers, repo.url});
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
  double cpu = 0;            // seconds, every thread
  double faults = 0;         // minor page faults: memory touched for the first time
  double waits = 0;          // voluntary context switches: a thread blocked on a lock, a condition or I/O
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
  double cpu = 1e300;  // every thread of the process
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_times() {
  // A few rounds, taken in turn. The times shown are each one's best; the
  // goals are ratios, and on a shared machine the speed of a core drifts over
  // seconds, so each goal's figure is the median of its rounds' own ratios,
  // whose two sides come from the same stretch of time.
  Timed raw, load, sequential, largest, largest_parts;
  Timed raw_release, load_release, sequential_release, largest_release, largest_parts_release;
  std::vector<double> parse_ratios, parallel_ratios, wall_goals, walls;
  for (int round = 0; round < 9; ++round) {
    time_round(raw_parse, raw, raw_release);
    time_round(load_collection, load, load_release);
    time_round(load_sequential, sequential, sequential_release);
    time_round(load_largest, largest, largest_release);
    time_round(load_largest_in_parts, largest_parts, largest_parts_release);
    parse_ratios.push_back(sequential.last_cpu / raw.last_cpu);
    parallel_ratios.push_back(load.last_cpu / sequential.last_cpu);
    wall_goals.push_back(std::max(sequential.last_wall / 3, largest.last_wall));
    walls.push_back(load.last_wall / wall_goals.back());
  }
  const double mib = static_cast<double>(fixture().bytes()) / (1 << 20);
  std::printf("\n%zu cache files, %.1f MiB, %zu package versions\n", fixture().files().size(), mib,
              load_collection().packages.size());
  std::printf("plain parse:                 %8.1f ms wall  %8.1f ms cpu\n", raw.wall * 1e3, raw.cpu * 1e3);
  std::printf("collection load:             %8.1f ms wall  %8.1f ms cpu\n", load.wall * 1e3, load.cpu * 1e3);
  std::printf("collection load, one thread: %8.1f ms wall  %8.1f ms cpu\n", sequential.wall * 1e3,
              sequential.cpu * 1e3);
  std::printf("largest cache file alone:    %8.1f ms wall  %8.1f ms cpu\n", largest.wall * 1e3, largest.cpu * 1e3);
  std::printf("the same file in parts:      %8.1f ms wall  %8.1f ms cpu\n", largest_parts.wall * 1e3,
              largest_parts.cpu * 1e3);
  std::printf("release afterwards, not in the figures above: collection %.1f ms wall %.1f ms cpu; one thread %.1f ms "
              "wall; largest file %.1f ms wall\n",
              load_release.wall * 1e3, load_release.cpu * 1e3, sequential_release.wall * 1e3,
              largest_release.wall * 1e3);
  std::printf("page faults and waits per load: collection %.0f faults, %.0f waits; one thread %.0f faults, %.0f waits\n",
              load.faults, load.waits, sequential.faults, sequential.waits);
  std::printf("medians of the rounds' own ratios:\n");
  std::printf("CPU ratio (load on one thread / plain parse): %.2f (goal <= 1.3)\n", median(parse_ratios));
  std::printf("parallel CPU (collection load's total CPU / one-thread load): %.2f (goal <= 1.3)\n",
              median(parallel_ratios));
  std::printf("parallel wall / its goal (the larger of one thread / 3 and the largest file alone, median %.1f ms): "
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
  std::printf("retained by the collection: %.1f MiB (%.2fx the bytes read, %zu bytes per version, of which the "
              "documents' text is %.1f MiB)\n",
              static_cast<double>(retained) / (1 << 20), static_cast<double>(retained) / bytes,
              retained / std::max<std::size_t>(versions, 1), bytes / (1 << 20));
}

}  // namespace

int main(int argc, char** argv) {
  base::set_log_sink(std::make_shared<Quiet>());
  // Profiling one benchmark alone: the summary's runs would swamp it.
  const bool summary = std::getenv("QUELB_BENCH_NO_SUMMARY") == nullptr;
  if (bench::heap_counting_available()) {
    if (int failed = run_timings_in_child(argc, argv)) return failed;
    if (summary) print_memory();
    return 0;
  }
  // The child runs in a session of its own: it must not outlive a parent
  // stopped with Ctrl-C.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() == 1) return 1;
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (summary) print_times();
  return 0;
}
