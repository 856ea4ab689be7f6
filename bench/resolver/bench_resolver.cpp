// Dependency resolution on the generated collection of 22 repositories, with a
// repository of package chains beside it: 40 chains of 10 packages, each
// package needing the next one of its own chain and of a neighbouring chain.
//
// - resolve: a project with 100 locked packages (ten whole chains) and two
//   dependencies that are not locked yet (which pull in about 60 packages);
// - add: the first packages of 20 other chains added to that project, 200
//   packages to choose in all.
//
// Each is reported next to one plain pass over every version of the
// collection, in the same run. Goal: each operation costs less than that pass.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "bench/common/generated_collection.hpp"
#include "bench/common/smoke.hpp"
#include "bench/common/timing.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/unity_project.hpp"

namespace {

namespace fs = std::filesystem;
namespace env = brumo_vpm::environment;
namespace up = brumo_vpm::unity_project;
namespace version = brumo_vpm::version;

// Takes records and drops them: with `debug`, every Debug record is formatted
// as the program's own logger keeps them; without, Debug records are not
// even formatted.
class Quiet final : public base::LogSink {
 public:
  void write(const base::LogEntry&) override { ++records; }
  bool enabled(base::LogLevel level, std::string_view) const override { return debug || level <= base::LogLevel::Info; }
  bool debug = false;
  std::size_t records = 0;
};
const auto quiet = std::make_shared<Quiet>();

constexpr int kChains = 40;
constexpr int kDepth = 10;
const char* const kVersions[] = {"1.0.0", "1.1.0", "1.2.0", "2.0.0"};

std::string chain(int i, int j) { return fmt::format("com.chains.c{}.d{}", i, j); }
// Chains come in groups of ten; each needs the next chain of its group too.
int neighbour(int i) { return i / 10 * 10 + (i + 1) % 10; }

std::vector<std::string> dependencies_of(int i, int j) {
  if (j + 1 == kDepth) return {};
  return {chain(i, j + 1), chain(neighbour(i), j + 1)};
}

std::string dependency_object(int i, int j, std::string_view range) {
  std::string out;
  for (const auto& name : dependencies_of(i, j))
    out += fmt::format("{}\"{}\":\"{}\"", out.empty() ? "" : ",", name, range);
  return "{" + out + "}";
}

std::string chains_repository() {
  std::string packages;
  for (int i = 0; i < kChains; ++i) {
    for (int j = 0; j < kDepth; ++j) {
      std::string versions;
      for (const char* v : kVersions) {
        versions += fmt::format(R"({}"{}":{{"name":"{}","unity":"2022.3","version":"{}","vpmDependencies":{}}})",
                                versions.empty() ? "" : ",", v, chain(i, j), v, dependency_object(i, j, "^1.0.0"));
      }
      packages += fmt::format(R"({}"{}":{{"versions":{{{}}}}})", packages.empty() ? "" : ",", chain(i, j), versions);
    }
  }
  return fmt::format(R"({{"repo":{{"id":"chains","packages":{{{}}}}}}})", packages);
}

// Chains 20 to 29 locked whole at 1.0.0, their first packages the project's
// dependencies, and the first packages of chains 30 and 31 asked for but
// not locked yet.
std::string project_manifest() {
  std::string dependencies;
  std::string locked;
  for (int i = 20; i < 30; ++i) {
    dependencies += fmt::format(R"({}"{}":{{"version":"1.0.0"}})", dependencies.empty() ? "" : ",", chain(i, 0));
    for (int j = 0; j < kDepth; ++j) {
      locked += fmt::format(R"({}"{}":{{"version":"1.0.0","dependencies":{}}})", locked.empty() ? "" : ",", chain(i, j),
                            dependency_object(i, j, "^1.0.0"));
    }
  }
  for (int i = 30; i < 32; ++i) dependencies += fmt::format(R"(,"{}":{{"version":"^1.0.0"}})", chain(i, 0));
  return fmt::format(R"({{"dependencies":{{{}}},"locked":{{{}}}}})", dependencies, locked);
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Fixture {
  bench::GeneratedCollection files;
  fs::path project_folder;
  env::PackageCollection collection;
  std::optional<up::UnityProject> project;
  std::vector<env::PackageInfo> adding;
  std::size_t versions = 0;

  Fixture() {
    const fs::path chains_path = files.root() / "Repos" / "chains.json";
    write(chains_path, chains_repository());
    auto settings = files.settings();
    env::UserRepoSetting chains;
    chains.local_path = chains_path;
    settings.vpm.user_repos.push_back(chains);
    brumo_vpm::io::DefaultEnvironmentIo io(files.root());
    auto loaded = env::PackageCollection::load(settings, io);
    if (!loaded) std::abort();
    collection = std::move(*loaded);
    collection.for_each_package([&](const env::PackageInfo&) { ++versions; });

    project_folder = files.root() / "project";
    write(project_folder / "ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write(project_folder / "Packages/vpm-manifest.json", project_manifest());
    auto opened = up::UnityProject::load(project_folder);
    if (!opened) std::abort();
    project.emplace(std::move(*opened));

    const auto wanted = *version::Version::parse("1.2.0");
    for (int i = 0; i < 20; ++i) {
      auto found = up::find_package_by_name(collection, chain(i, 0), up::VersionSelector::specific_version(wanted));
      if (!found) std::abort();
      adding.push_back(*found);
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The number of package changes, so the work cannot be dropped.
std::size_t resolve_project() {
  auto changes = fixture().project->resolve(fixture().collection);
  if (!changes) std::abort();
  return changes->package_changes.size();
}

std::size_t add_packages() {
  auto& f = fixture();
  auto changes = f.project->add_package(f.collection, f.adding, up::AddPackageOperation::AddDependency, false);
  if (!changes) std::abort();
  return changes->package_changes.size();
}

// Every version of the collection looked at once.
std::size_t plain_pass() { return bench::plain_pass(fixture().collection, chain(39, 9)); }

void BM_Resolve(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(resolve_project());
}
BENCHMARK(BM_Resolve)->Unit(benchmark::kMicrosecond);

void BM_AddPackages(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(add_packages());
}
BENCHMARK(BM_AddPackages)->Unit(benchmark::kMicrosecond);

void BM_PlainPass(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_pass());
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  base::set_log_sink(quiet);
  fixture();
  if (!bench::run_benchmarks(&argc, argv)) return 0;

  const std::size_t resolved = resolve_project();
  const std::size_t added = add_packages();
  const double resolve = bench::best_seconds(resolve_project);
  const double add = bench::best_seconds(add_packages);
  const double pass = bench::best_seconds(plain_pass);
  quiet->debug = true;
  quiet->records = 0;
  resolve_project();
  const std::size_t resolve_records = quiet->records;
  quiet->records = 0;
  add_packages();
  const std::size_t add_records = quiet->records;
  const double resolve_logged = bench::best_seconds(resolve_project);
  const double add_logged = bench::best_seconds(add_packages);
  quiet->debug = false;

  std::printf("\n%zu package versions; resolve: %zu changes, add 20 packages: %zu changes\n", fixture().versions,
              resolved, added);
  std::printf("one plain pass:  %9.1f us\n", pass * 1e6);
  std::printf("resolve:         %9.1f us  (ratio %.3f)  with its %zu Debug records formatted: %9.1f us (ratio %.3f)\n",
              resolve * 1e6, resolve / pass, resolve_records, resolve_logged * 1e6, resolve_logged / pass);
  std::printf("add packages:    %9.1f us  (ratio %.3f)  with its %zu Debug records formatted: %9.1f us (ratio %.3f)\n",
              add * 1e6, add / pass, add_records, add_logged * 1e6, add_logged / pass);
  std::printf("goal: each operation below one plain pass (ratio < 1), Debug records not kept\n");
  return bench::goal_status(resolve < pass && add < pass);
}
