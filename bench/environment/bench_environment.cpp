// Loads the package collection from generated cache files: the official
// repository (about 8 MB), the curated one (about 2 MB) and twenty user
// repositories (about 1 MB each), and parses the same files with our JSON
// reader into a kept value as the reference.
//
// Goals: the load takes at most 1.3x the time of the plain parse, and its peak
// memory stays under 3x the bytes read. Memory is counted by replacing the
// global allocation functions, so the figures are exact and independent of
// what the process allocated before.
//
// The collection loads its files side by side, while the plain parse runs on
// one thread; the CPU ratio therefore holds the same repositories loaded one
// after the other on one thread against the plain parse. The collection load's
// own total CPU is printed beside it (it also pays for threads contending for
// memory and for the allocation counters).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "bench/common/heap_counter.hpp"
#include "bench/common/repository_document.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/repo_holder.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/repository/predefined_repositories.hpp"

namespace {

namespace env = brumo_vpm::environment;
namespace json = brumo_vpm::json;
namespace fs = std::filesystem;

class Quiet final : public base::LogSink {
 public:
  void write(const base::LogEntry&) override {}
};

// One cache file of roughly `target_bytes`.
std::string make_cache(std::mt19937& random, std::string_view id, std::size_t target_bytes) {
  json::Writer w(json::Layout::Pretty);
  w.begin_object();
  w.key("repo");
  w.begin_object();
  bench::write_repository_members(w, random, {.id = std::string(id), .versions_per_package = 8, .target_bytes = target_bytes});
  w.end_object();
  w.key("brumo");
  w.begin_object();
  w.key("etag");
  w.string("\"abc\"");
  w.end_object();
  w.end_object();
  return w.take();
}

struct Fixture {
  fs::path root;
  env::Settings settings;
  std::vector<fs::path> files;
  std::size_t bytes = 0;

  Fixture() {
    std::string pattern = (fs::temp_directory_path() / "quelb-bench-env-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root = pattern;
    fs::create_directories(root / "Repos");
    std::mt19937 random(7);
    auto write = [&](const fs::path& path, const std::string& text) {
      std::ofstream(path, std::ios::binary) << text;
      files.push_back(path);
      bytes += text.size();
    };
    write(root / brumo_vpm::repository::kOfficialRepositoryCache, make_cache(random, "official", 8u << 20));
    write(root / brumo_vpm::repository::kCuratedRepositoryCache, make_cache(random, "curated", 2u << 20));
    for (int i = 0; i < 20; ++i) {
      auto id = fmt::format("user{}", i);
      auto path = root / "Repos" / (id + ".json");
      write(path, make_cache(random, id, 1u << 20));
      env::UserRepoSetting entry;
      entry.local_path = path;
      entry.url = *brumo_vpm::url::Url::parse(fmt::format("https://example.com/{}/index.json", id));
      settings.vpm.user_repos.push_back(entry);
    }
  }
  ~Fixture() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file read and parsed into a kept value, one after the other, each
// value kept until the end as the collection keeps its repositories.
std::size_t raw_parse() {
  std::vector<boost::json::value> values;
  for (const auto& file : fixture().files) {
    auto text = read_file(file);
    auto value = json::parse_value(text);
    if (!value) std::abort();
    values.push_back(std::move(*value));
  }
  return values.size();
}

std::size_t load_collection() {
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root);
  auto collection = env::PackageCollection::load(fixture().settings, io);
  if (!collection) std::abort();
  return env::collect_all_packages(*collection).size();
}

// The collection's repositories loaded one after the other on this thread:
// the same work as the collection load without its fan-out, so its CPU time
// compares like for like with the plain parse.
std::size_t load_sequential() {
  brumo_vpm::io::DefaultEnvironmentIo io(fixture().root);
  auto sources = env::RepoHolder::predefined_sources(fixture().settings);
  for (const auto& repo : fixture().settings.vpm.user_repos) sources.push_back({repo.local_path, repo.headers, repo.url});
  std::vector<std::pair<fs::path, env::RepoEntry>> loaded;
  loaded.reserve(sources.size());
  std::size_t versions = 0;
  for (const auto& source : sources) {
    loaded.push_back(env::RepoHolder::load_source(io, source));
    const auto* cache = env::RepoHolder::loaded(loaded.back().second);
    if (!cache) std::abort();
    for (const auto& [name, package] : cache->repo.packages()) versions += package.versions.size();
  }
  return versions;
}

void BM_RawParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(raw_parse());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_RawParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadCollection(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_collection());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_LoadCollection)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadSequential(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load_sequential());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fixture().bytes));
}
BENCHMARK(BM_LoadSequential)->Unit(benchmark::kMillisecond);

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measured {
  double wall = 1e300;
  double cpu = 1e300;
  std::size_t peak = 0;
};

template <class F>
Measured measure(F&& run) {
  Measured best;
  for (int i = 0; i < 5; ++i) {
    std::size_t before = bench::reset_heap_peak();
    double cpu_before = cpu_seconds();
    auto started = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(run());
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    best.cpu = std::min(best.cpu, cpu_seconds() - cpu_before);
    best.peak = std::max(best.peak, bench::heap_peak() - before);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  base::set_log_sink(std::make_shared<Quiet>());
  fixture();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Profiling one benchmark alone: the summary's runs would swamp it.
  if (std::getenv("QUELB_BENCH_NO_SUMMARY")) return 0;

  auto raw = measure(raw_parse);
  auto load = measure(load_collection);
  auto sequential = measure(load_sequential);
  double mib = static_cast<double>(fixture().bytes) / (1 << 20);
  auto bytes = static_cast<double>(fixture().bytes);
  std::printf("\n%zu cache files, %.1f MiB, %zu package versions\n", fixture().files.size(), mib, load_collection());
  std::printf("plain parse:                 %8.1f ms wall  %8.1f ms cpu  peak %7.1f MiB\n", raw.wall * 1e3,
              raw.cpu * 1e3, static_cast<double>(raw.peak) / (1 << 20));
  std::printf("collection load:             %8.1f ms wall  %8.1f ms cpu  peak %7.1f MiB\n", load.wall * 1e3,
              load.cpu * 1e3, static_cast<double>(load.peak) / (1 << 20));
  std::printf("collection load, one thread: %8.1f ms wall  %8.1f ms cpu  peak %7.1f MiB\n", sequential.wall * 1e3,
              sequential.cpu * 1e3, static_cast<double>(sequential.peak) / (1 << 20));
  // Like for like: the plain parse runs on one thread, so the load it is held
  // against does too. The collection load's own CPU time adds its fan-out
  // (threads contending for memory and for the counters above).
  std::printf("CPU ratio (load on one thread / plain parse): %.2f (goal <= 1.3); collection load's total CPU / plain "
              "parse: %.2f\n",
              sequential.cpu / raw.cpu, load.cpu / raw.cpu);
  std::printf("memory ratio (collection load's peak / bytes read): %.2f (goal < 3); plain parse: %.2f\n",
              static_cast<double>(load.peak) / bytes, static_cast<double>(raw.peak) / bytes);
  {
    // What the loaded collection keeps, to tell the held documents from the
    // typed view.
    std::size_t before = bench::heap_current();
    brumo_vpm::io::DefaultEnvironmentIo io(fixture().root);
    auto collection = env::PackageCollection::load(fixture().settings, io);
    std::size_t retained = bench::heap_current() - before;
    std::size_t versions = env::collect_all_packages(*collection).size();
    std::printf("retained by the collection: %.1f MiB (%.2fx the bytes read, %zu bytes per version, of which the "
                "documents' text is %.1f MiB)\n",
                static_cast<double>(retained) / (1 << 20), static_cast<double>(retained) / static_cast<double>(fixture().bytes),
                retained / std::max<std::size_t>(versions, 1), mib);
  }
  return 0;
}
