// Package lookups as a project with 100 locked packages makes them: for each
// package its exact locked version, the newest version its range allows on
// the project's editor, and the newest release on that editor. They run on
// the generated collection of 22 repositories (about 36,000 versions), next
// to one plain pass over every version of the collection, which is what one
// lookup would cost without the collection's name index.
//
// Goal: the 300 lookups of the project together take less time than the one
// plain pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench/common/generated_collection.hpp"
#include "bench/common/quiet_log.hpp"
#include "bench/common/smoke.hpp"
#include "bench/common/timing.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/package_lookup.hpp"

namespace {

namespace env = brumo_vpm::environment;
namespace up = brumo_vpm::unity_project;
namespace version = brumo_vpm::version;

struct ProjectPackage {
  std::string name;
  version::Version locked;
  version::VersionRange range;  // ">=" the locked version, as a dependency written "V" means
};

struct Fixture {
  bench::GeneratedCollection files;
  env::PackageCollection collection;
  std::vector<ProjectPackage> project;
  std::size_t versions = 0;
  version::UnityVersion editor = *version::UnityVersion::parse("2022.3.22f1");

  Fixture() {
    brumo_vpm::io::DefaultEnvironmentIo io(files.root());
    auto loaded = env::PackageCollection::load(files.settings(), io);
    if (!loaded) std::abort();
    collection = std::move(*loaded);
    // Every name once, in the collection's order; the project takes 100 of
    // them spread over all repositories, each locked at its lowest version.
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    collection.for_each_package([&](const env::PackageInfo& info) {
      ++versions;
      if (seen.insert(info.json->name).second) names.push_back(info.json->name);
    });
    for (std::size_t i = 0; i < 100; ++i) {
      const auto& name = names[i * names.size() / 100];
      const auto* offered = collection.find_by_name(name);
      version::Version lowest = offered->repositories.front().package->versions.begin()->first;
      for (const auto& [v, manifest] : offered->repositories.front().package->versions) lowest = std::min(lowest, v);
      project.push_back({name, lowest, version::VersionRange::same_or_later(lowest)});
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The project's 300 lookups; the number of them that found a version.
std::size_t project_lookups() {
  const auto& f = fixture();
  std::size_t found = 0;
  for (const auto& package : f.project) {
    found += up::find_package_by_name(f.collection, package.name, up::VersionSelector::specific_version(package.locked))
                 .has_value();
    found +=
        up::find_package_by_name(f.collection, package.name,
                                 up::VersionSelector::range(package.range, up::PrereleaseMode::WhenNamed, f.editor))
            .has_value();
    found +=
        up::find_package_by_name(f.collection, package.name, up::VersionSelector::latest(false, f.editor)).has_value();
  }
  return found;
}

// Every version of the collection looked at once, as an unindexed lookup of
// one name would.
std::size_t plain_pass() {
  const auto& f = fixture();
  return bench::plain_pass(f.collection, f.project.back().name);
}

void BM_ProjectLookups(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(project_lookups());
}
BENCHMARK(BM_ProjectLookups)->Unit(benchmark::kMicrosecond);

void BM_PlainPass(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(plain_pass());
}
BENCHMARK(BM_PlainPass)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  bench::quiet_logs();
  fixture();
  if (!bench::run_benchmarks(&argc, argv)) return 0;

  const std::size_t found = project_lookups();
  const double lookups = bench::best_seconds(project_lookups);
  const double pass = bench::best_seconds(plain_pass);
  std::printf("\n%zu package versions; project of %zu packages, %zu lookups (%zu found)\n", fixture().versions,
              fixture().project.size(), fixture().project.size() * 3, found);
  std::printf("project lookups: %9.1f us\none plain pass:  %9.1f us\n", lookups * 1e6, pass * 1e6);
  std::printf("ratio (all lookups / one plain pass): %.3f (goal < 1)\n", lookups / pass);
  return bench::goal_status(lookups < pass);
}
