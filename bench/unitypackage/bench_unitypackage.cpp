// Importing a .unitypackage of about 200 MB in some 3300 assets (scripts,
// textures, models and incompressible blobs, each with its .meta) into a new
// project, next to `tar -xzf` of the same file into an empty folder. Ours does
// more: it checks every member, holds the metadata until the whole archive has
// been read, then moves every asset to its place.
//
// Goal: the import takes at most 0.6 times as long as `tar -xzf`: the median
// of the rounds' ratios, each round timing both side by side. The import
// inflates on a second thread while it writes, as `tar -xzf` with its gzip
// process does; the summary also times it reading through zlib alone, the
// way it reads a package that the read-ahead decoder gives up on.
//
// The package is generated once into build/default/bench/unitypackage-data
// (or $QUELB_BENCH_UNITYPACKAGE_DATA) and reused while the generator's version
// holds; a smoke run generates a small one into a temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/templates/testing/unitypackage_writer.hpp"
#include "app/templates/unitypackage.hpp"
#include "bench/common/cpu_time.hpp"
#include "bench/common/generated_content.hpp"
#include "bench/common/median.hpp"
#include "bench/common/smoke.hpp"
#include "bench/common/timing.hpp"
#include "core/io/environment_io.hpp"
#include "core/tar/file_source.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using brumo_vpm::zip::testing::run_tool;

constexpr const char* kGeneratorVersion = "unitypackage-bench 1";

class FileSink final : public brumo_vpm::zip::ByteSink {
 public:
  explicit FileSink(const fs::path& path) : out_(path, std::ios::binary | std::ios::trunc) {}
  base::IoResult<void> write(std::span<const std::uint8_t> bytes) override {
    out_.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out_) return base::io_error(base::IoErrorKind::Other, "write failed");
    return {};
  }

 private:
  std::ofstream out_;
};

struct Data {
  fs::path root;
  fs::path package;
  std::uint64_t bytes = 0;  // asset contents
  std::size_t assets = 0;
};

// A smoke run's package has the same kinds of assets, a hundredth as many,
// each a twentieth of the size.
int count(int full) { return bench::sized(full, std::max(1, full / 100)); }
std::size_t size(std::size_t full) { return bench::sized(full, full / 20); }

void generate(const fs::path& path, Data& d) {
  std::mt19937 random(20240601);
  FileSink sink(path);
  quelb::templates::testing::UnityPackageWriter writer(sink);
  const auto add = [&](std::string pathname, std::optional<std::string> content) {
    const std::string id = bench::content::guid(random);
    if (!writer.add_asset(id, pathname, bench::content::meta(id), content)) std::exit(1);
    d.bytes += content ? content->size() : 0;
    ++d.assets;
  };
  for (int m = 0; m < 40; ++m) add(fmt::format("Assets/Big/Scripts/Module{}", m), std::nullopt);
  for (int i = 0; i < count(2000); ++i) {
    add(fmt::format("Assets/Big/Scripts/Module{}/Script{}.cs", i % 40, i),
        bench::content::script(random, size(2000 + random() % 36000)));
  }
  for (int s = 0; s < 12; ++s) add(fmt::format("Assets/Big/Textures/Set{}", s), std::nullopt);
  for (int i = 0; i < count(1200); ++i) {
    add(fmt::format("Assets/Big/Textures/Set{}/Texture{}.bytes", i % 12, i),
        bench::content::wandering(random, size(20000 + random() % 200000)));
  }
  for (int i = 0; i < count(20); ++i)
    add(fmt::format("Assets/Big/Models/Model{}.bin", i), bench::content::noise(random, size(1 << 20)));
  if (!writer.finish()) std::exit(1);
}

const Data& data() {
  static const Data d = [] {
    Data d;
    d.root =
        bench::data_folder("QUELB_BENCH_UNITYPACKAGE_DATA", fs::path(QUELB_BINARY_DIR) / "bench" / "unitypackage-data");
    d.package = d.root / "big.unitypackage";
    const fs::path stamp = d.root / "stamp";
    std::string line;
    if (std::ifstream in(stamp); in) std::getline(in, line);
    std::uint64_t bytes = 0;
    std::size_t assets = 0;
    if (line.starts_with(std::string(kGeneratorVersion) + " ") &&
        std::sscanf(line.c_str() + std::string_view(kGeneratorVersion).size(), " %lu %zu", &bytes, &assets) == 2) {
      d.bytes = bytes;
      d.assets = assets;
      return d;
    }
    std::fprintf(stderr, "generating the package in %s ...\n", d.root.c_str());
    fs::remove_all(d.root);
    fs::create_directories(d.root);
    generate(d.package, d);
    std::ofstream(stamp) << fmt::format("{} {} {}\n", kGeneratorVersion, d.bytes, d.assets);
    return d;
  }();
  return d;
}

const fs::path kOut = "out";

void clear_output() { fs::remove_all(data().root / kOut); }

// A new project holds its version file only, as the blank base leaves it.
// The package is read ahead on a second thread, as the program reads it, or
// through zlib as it comes, as a package that the read-ahead gives up on is.
template <bool kReadAhead>
void import() {
  const fs::path project = data().root / kOut;
  fs::create_directories(project / "ProjectSettings");
  std::ofstream(project / "ProjectSettings/ProjectVersion.txt") << "m_EditorVersion: 2022.3.22f1\n";
  brumo_vpm::io::ProjectFolderIo io(project);
  brumo_vpm::io::DefaultEnvironmentIo environment(data().root);
  auto file = environment.open(data().package);
  if (!file) std::exit(1);
  brumo_vpm::tar::FileByteSource source(std::move(*file));
  auto imported = kReadAhead
                      ? quelb::templates::extract_unity_package(io, source)
                      : quelb::templates::extract_unity_package(io, static_cast<brumo_vpm::zip::ByteSource&>(source));
  if (!imported) {
    std::fprintf(stderr, "import failed: %s\n", imported.error().message().c_str());
    std::exit(1);
  }
}

void import_ours() { import <true>(); }

void extract_tar() {
  fs::create_directories(data().root / kOut);
  if (run_tool({"tar", "-xzf", data().package.string(), "-C", (data().root / kOut).string()}, data().root) != 0) {
    std::fprintf(stderr, "tar failed\n");
    std::exit(1);
  }
}

template <class F>
void timed(benchmark::State& state, F&& work) {
  bench::timed_into(state, data().root / kOut, data().bytes, work);
}

void BM_ImportUnityPackage(benchmark::State& state) { timed(state, import_ours); }
void BM_ImportThroughZlib(benchmark::State& state) { timed(state, import <false>); }
void BM_TarXzf(benchmark::State& state) { timed(state, extract_tar); }

// One run each, as a user imports a package once.
BENCHMARK(BM_ImportUnityPackage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ImportThroughZlib)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

using bench::cpu_ms;

struct Timing {
  double ms;
  double cpu;
};

Timing timed_once(void (*work)()) {
  clear_output();
  const double cpu_start = cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  work();
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_ms() - cpu_start;
  clear_output();
  return {ms, cpu};
}

using bench::median;

const int kRounds = bench::sized(7, 1);

void print_summary() {
  const Data& d = data();
  std::vector<double> ours_ms, ours_cpu, zlib_ms, zlib_cpu, tar_ms, tar_cpu, ratios, zlib_ratios;
  // Side by side, round by round, so that a busy spell of the machine weighs
  // on all alike.
  for (int round = 0; round < kRounds; ++round) {
    const Timing ours = timed_once(import_ours);
    const Timing tar = timed_once(extract_tar);
    const Timing zlib = timed_once(import <false>);
    ours_ms.push_back(ours.ms);
    ours_cpu.push_back(ours.cpu);
    tar_ms.push_back(tar.ms);
    tar_cpu.push_back(tar.cpu);
    zlib_ms.push_back(zlib.ms);
    zlib_cpu.push_back(zlib.cpu);
    ratios.push_back(ours.ms / tar.ms);
    zlib_ratios.push_back(zlib.ms / tar.ms);
  }
  std::printf("\n.unitypackage: %zu assets, %.1f MB of contents, %.1f MB compressed; medians of %d rounds\n", d.assets,
              static_cast<double>(d.bytes) / 1e6, static_cast<double>(fs::file_size(d.package)) / 1e6, kRounds);
  std::printf("%-28s %8.1f ms  (CPU %8.1f ms)\n", "import into a project:", median(ours_ms), median(ours_cpu));
  std::printf("%-28s %8.1f ms  (CPU %8.1f ms)\n", "tar -xzf:", median(tar_ms), median(tar_cpu));
  std::printf("%-28s %8.1f ms  (CPU %8.1f ms), %.2f times tar -xzf\n", "import through zlib alone:", median(zlib_ms),
              median(zlib_cpu), median(zlib_ratios));
  const double ratio = median(ratios);
  std::printf("ratio import / tar -xzf: %.2f, rounds from %.2f to %.2f (goal <= 0.6: %s)\n", ratio,
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
              ratio <= 0.6 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  data();
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  print_summary();
  return 0;
}
