// Extracting a package archive of about 200 MB in some 3300 files (scripts,
// their .meta files, textures, models and incompressible blobs) into an empty
// folder, once with Deflate entries (made by Info-ZIP zip) and once with
// Deflate64 entries (made by 7-Zip), each next to Info-ZIP's `unzip -q` on the
// same archive. Then the decompressors alone, on one thread and in memory:
// zlib on a 7-Zip Deflate archive against our inflater on the 7-Zip Deflate64
// archive of the same files.
//
// Goals: our extraction takes at most 0.1x the wall time of `unzip -q`, and
// our Deflate64 inflater at most 0.6x zlib's time per MB on the same content.
//
// The files and archives are generated once into build/default/bench/zip-data
// (or $QUELB_BENCH_ZIP_DATA) and reused while the generator's version holds;
// a smoke run generates a small one into a temporary folder.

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
#include <zlib.h>

#include "bench/common/cpu_time.hpp"
#include "bench/common/generated_content.hpp"
#include "bench/common/smoke.hpp"
#include "bench/common/timing.hpp"
#include "core/io/environment_io.hpp"
#include "core/utils/extract_zip.hpp"
#include "core/zip/testing/zip_builder.hpp"
#include "core/zip/zip_reader.hpp"

namespace {

namespace fs = std::filesystem;
namespace zip = brumo_vpm::zip;
using zip::testing::run_tool;

constexpr const char* kGeneratorVersion = "zip-bench 1";

using bench::content::meta;
using bench::content::script;
using bench::content::write_file;

struct Data {
  fs::path root;
  fs::path deflate;         // Info-ZIP zip, Deflate
  fs::path deflate64;       // 7-Zip, Deflate64
  fs::path deflate_7zip;    // 7-Zip, Deflate: the inflater's comparison
  std::uint64_t bytes = 0;  // uncompressed, per archive
  std::size_t files = 0;
};

// A smoke run's package has the same kinds of files, a hundredth as many,
// each a twentieth of the size.
int count(int full) { return bench::sized(full, std::max(1, full / 100)); }
std::size_t size(std::size_t full) { return bench::sized(full, full / 20); }

void generate(const fs::path& tree) {
  std::mt19937 random(20240601);
  const fs::path package = tree / "com.example.big";
  write_file(package / "package.json", R"({"name":"com.example.big","version":"1.0.0"})");
  for (int i = 0; i < count(1500); ++i) {
    const fs::path file =
        package / (i % 2 ? "Runtime" : "Editor") / fmt::format("Module{}", i % 40) / fmt::format("Script{}.cs", i);
    write_file(file, script(random, size(2000 + random() % 36000)));
    write_file(fs::path(file.string() + ".meta"), meta(random));
  }
  for (int i = 0; i < count(300); ++i) {
    const fs::path file = package / "Textures" / fmt::format("Set{}", i % 12) / fmt::format("Texture{}.bytes", i);
    write_file(file, bench::content::wandering(random, size(100000 + random() % 800000)));
    write_file(fs::path(file.string() + ".meta"), meta(random));
  }
  for (int i = 0; i < count(20); ++i) {
    write_file(package / "Models" / fmt::format("Model{}.bin", i), bench::content::noise(random, size(1 << 20)));
  }
}

const Data& data() {
  static const Data d = [] {
    Data d;
    d.root = bench::data_folder("QUELB_BENCH_ZIP_DATA", fs::path(QUELB_BINARY_DIR) / "bench" / "zip-data");
    d.deflate = d.root / "deflate.zip";
    d.deflate64 = d.root / "deflate64.zip";
    d.deflate_7zip = d.root / "deflate-7zip.zip";
    if (!bench::content::is_fresh(d.root, kGeneratorVersion)) {
      std::fprintf(stderr, "generating the package and its archives in %s ...\n", d.root.c_str());
      const fs::path tree = d.root / "tree";
      generate(tree);
      if (run_tool({"zip", "-q", "-r", "-X", d.deflate.string(), "."}, tree) != 0 ||
          run_tool({"7zz", "a", "-tzip", "-mm=Deflate64", d.deflate64.string(), "*"}, tree) != 0 ||
          run_tool({"7zz", "a", "-tzip", "-mm=Deflate", d.deflate_7zip.string(), "*"}, tree) != 0) {
        std::fprintf(stderr, "zip or 7zz failed (scripts/install-deps.sh installs them)\n");
        std::exit(1);
      }
      fs::remove_all(tree);
      bench::content::stamp(d.root, kGeneratorVersion);
    }
    brumo_vpm::io::DefaultEnvironmentIo io(d.root);
    auto file = io.open(d.deflate);
    auto source = zip::FileZipSource::open(std::move(*file));
    auto archive = zip::ZipArchive::open(std::move(*source));
    if (!archive) {
      std::fprintf(stderr, "cannot read %s: %s\n", d.deflate.c_str(), archive.error().message().c_str());
      std::exit(1);
    }
    d.bytes = archive->total_uncompressed_size();
    for (const auto& e : archive->entries()) d.files += e.name && !e.name->ends_with('/');
    return d;
  }();
  return d;
}

const fs::path kOut = "out";

void clear_output() { fs::remove_all(data().root / kOut); }

void extract_ours(const fs::path& archive) {
  brumo_vpm::io::ProjectFolderIo io(data().root);
  auto file = io.open(archive.filename());
  auto source = zip::FileZipSource::open(std::move(*file));
  auto r = brumo_vpm::utils::extract_zip(std::move(*source), io, kOut);
  if (!r) {
    std::fprintf(stderr, "extraction failed: %s\n", r.error().message().c_str());
    std::exit(1);
  }
}

void extract_unzip(const fs::path& archive) {
  if (run_tool({"unzip", "-q", archive.string(), "-d", (data().root / kOut).string()}, data().root) != 0) {
    std::fprintf(stderr, "unzip failed\n");
    std::exit(1);
  }
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Discard final : public zip::ByteSink {
 public:
  base::IoResult<void> write(std::span<const std::uint8_t>) override { return {}; }
};

// zlib on every Deflate entry, on this thread, as a streaming reader would use
// it: the entry's compressed bytes at once, 256 KiB of output at a time. The
// bytes produced.
std::uint64_t inflate_all_zlib(const std::string& bytes) {
  auto archive = zip::ZipArchive::open(std::make_unique<zip::MemoryZipSource>(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  const auto* base = reinterpret_cast<const std::uint8_t*>(bytes.data());
  static std::vector<std::uint8_t> output(std::size_t{256} << 10);
  z_stream z{};
  if (::inflateInit2(&z, -MAX_WBITS) != Z_OK) std::exit(1);
  std::uint64_t total = 0;
  for (const auto& entry : archive->entries()) {
    if (entry.method != 8) continue;
    const std::uint8_t* local = base + entry.local_header_offset;
    const std::size_t data =
        entry.local_header_offset + 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
    ::inflateReset(&z);
    z.next_in = const_cast<Bytef*>(base + data);
    z.avail_in = static_cast<uInt>(entry.compressed_size);
    int ret = Z_OK;
    while (ret == Z_OK) {
      z.next_out = output.data();
      z.avail_out = static_cast<uInt>(output.size());
      ret = ::inflate(&z, Z_NO_FLUSH);
    }
    if (ret != Z_STREAM_END || z.total_out != entry.uncompressed_size) std::exit(1);
    total += entry.uncompressed_size;
  }
  ::inflateEnd(&z);
  return total;
}

// Every entry of `method` decompressed on this thread by our reader; the bytes
// produced.
std::uint64_t inflate_all(const std::string& bytes, std::uint16_t method) {
  auto archive = zip::ZipArchive::open(std::make_unique<zip::MemoryZipSource>(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  std::uint64_t total = 0;
  Discard sink;
  for (const auto& entry : archive->entries()) {
    if (entry.method != method) continue;
    if (!archive->read_entry(entry, sink)) std::exit(1);
    total += entry.uncompressed_size;
  }
  return total;
}

template <class F>
void timed_extraction(benchmark::State& state, F&& extract) {
  bench::timed_into(state, data().root / kOut, data().bytes, extract);
}

void BM_ExtractDeflate(benchmark::State& state) {
  timed_extraction(state, [] { extract_ours(data().deflate); });
}
void BM_UnzipDeflate(benchmark::State& state) {
  timed_extraction(state, [] { extract_unzip(data().deflate); });
}
void BM_ExtractDeflate64(benchmark::State& state) {
  timed_extraction(state, [] { extract_ours(data().deflate64); });
}
void BM_UnzipDeflate64(benchmark::State& state) {
  timed_extraction(state, [] { extract_unzip(data().deflate64); });
}

void BM_InflateZlib(benchmark::State& state) {
  const std::string bytes = read_all(data().deflate_7zip);
  std::uint64_t n = 0;
  for (auto _ : state) n += inflate_all_zlib(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(n));
}
void BM_InflateDeflate64(benchmark::State& state) {
  const std::string bytes = read_all(data().deflate64);
  std::uint64_t n = 0;
  for (auto _ : state) n += inflate_all(bytes, 9);
  state.SetBytesProcessed(static_cast<std::int64_t>(n));
}

BENCHMARK(BM_ExtractDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(2, 1));
BENCHMARK(BM_UnzipDeflate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(2, 1));
BENCHMARK(BM_ExtractDeflate64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(2, 1));
BENCHMARK(BM_UnzipDeflate64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::sized(2, 1));
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond)->Iterations(bench::sized(2, 1));
BENCHMARK(BM_InflateDeflate64)->Unit(benchmark::kMillisecond)->Iterations(bench::sized(2, 1));

using bench::cpu_ms;

// The best wall time of the runs, and the least CPU time: on a busy machine
// the wall time of a parallel run suffers most, its CPU time hardly.
struct Best {
  double ms = 1e300;
  double cpu = 1e300;
  template <class F>
  void run(F&& work) {
    const double cpu_start = cpu_ms();
    const auto start = std::chrono::steady_clock::now();
    work();
    ms = std::min(ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu = std::min(cpu, cpu_ms() - cpu_start);
  }
};

const int kRounds = bench::sized(3, 1);

void print_summary() {
  const Data& d = data();
  Best ours, unzip, ours64, unzip64, zlib, inflater;
  std::uint64_t zlib_bytes = 0, inflater_bytes = 0;
  const std::string deflate_bytes = read_all(d.deflate_7zip);
  const std::string deflate64_bytes = read_all(d.deflate64);
  // Round by round, so a busy spell of the machine weighs on every figure alike.
  for (int round = 0; round < kRounds; ++round) {
    const auto extraction = [&](Best& best, auto&& extract) {
      clear_output();
      best.run(extract);
      clear_output();
    };
    extraction(ours, [&] { extract_ours(d.deflate); });
    extraction(unzip, [&] { extract_unzip(d.deflate); });
    extraction(ours64, [&] { extract_ours(d.deflate64); });
    extraction(unzip64, [&] { extract_unzip(d.deflate64); });
    zlib.run([&] { zlib_bytes = inflate_all_zlib(deflate_bytes); });
    inflater.run([&] { inflater_bytes = inflate_all(deflate64_bytes, 9); });
  }
  const auto mb = [](std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; };
  const auto rate = [&](std::uint64_t bytes, const Best& b) { return mb(bytes) / (b.ms / 1e3); };
  std::printf(
      "\npackage archive: %zu files, %.1f MB unpacked; Deflate (Info-ZIP) %.1f MB, Deflate64 (7-Zip) %.1f MB; "
      "best of %d rounds\n",
      d.files, mb(d.bytes), mb(fs::file_size(d.deflate)), mb(fs::file_size(d.deflate64)), kRounds);
  const auto line = [&](const char* what, const Best& b, std::uint64_t bytes) {
    std::printf("%-36s %8.1f ms  %8.1f MB/s  (CPU %8.1f ms)\n", what, b.ms, rate(bytes, b), b.cpu);
  };
  line("extract, Deflate (ours):", ours, d.bytes);
  line("extract, Deflate (unzip -q):", unzip, d.bytes);
  line("extract, Deflate64 (ours):", ours64, d.bytes);
  line("extract, Deflate64 (unzip -q):", unzip64, d.bytes);
  line("inflate on one thread, zlib:", zlib, zlib_bytes);
  line("inflate on one thread, our Deflate64:", inflater, inflater_bytes);
  const auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
  const double deflate_ratio = ours.ms / unzip.ms;
  const double deflate64_ratio = ours64.ms / unzip64.ms;
  std::printf("ratio ours / unzip -q: Deflate %.3f, Deflate64 %.3f (goal <= 0.1: %s)\n", deflate_ratio, deflate64_ratio,
              verdict(deflate_ratio <= 0.1 && deflate64_ratio <= 0.1));
  std::printf("CPU ours / unzip -q: Deflate %.3f, Deflate64 %.3f; ours kept %.1f processors busy\n",
              ours.cpu / unzip.cpu, ours64.cpu / unzip64.cpu, ours.cpu / ours.ms);
  const double inflater_ratio = (inflater.ms / mb(inflater_bytes)) / (zlib.ms / mb(zlib_bytes));
  std::printf("ratio our Deflate64 / zlib, time per MB: %.2f (goal <= 0.6: %s)\n", inflater_ratio,
              verdict(inflater_ratio <= 0.6));
}

}  // namespace

int main(int argc, char** argv) {
  data();
  if (!bench::run_benchmarks(&argc, argv)) return 0;
  print_summary();
  return 0;
}
