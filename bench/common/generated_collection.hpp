#pragma once
// The package collection the benchmarks share, as cache files in a temporary
// data folder: the official repository (about 8 MB), the curated one (about
// 2 MB) and twenty user repositories (about 1 MB each), some 36,000 package
// versions in all. The same seed gives the same files. A smoke run's files
// are smaller (2 MB, 256 KB and 64 KB), the official one still read in parts.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "core/environment/settings.hpp"

namespace brumo_vpm::environment {
class PackageCollection;
}

namespace bench {

class GeneratedCollection {
 public:
  GeneratedCollection();
  ~GeneratedCollection();
  GeneratedCollection(const GeneratedCollection&) = delete;
  GeneratedCollection& operator=(const GeneratedCollection&) = delete;

  // The data folder; PackageCollection::load(settings(), DefaultEnvironmentIo(root())) reads it.
  const std::filesystem::path& root() const { return root_; }
  const brumo_vpm::environment::Settings& settings() const { return settings_; }
  const std::vector<std::filesystem::path>& files() const { return files_; }
  std::size_t bytes() const { return bytes_; }

 private:
  std::filesystem::path root_;
  brumo_vpm::environment::Settings settings_;
  std::vector<std::filesystem::path> files_;
  std::size_t bytes_ = 0;
};

// One plain pass over every version of `collection`, as a lookup of `name`
// without the collection's name index would make it: the benchmarks on the
// collection measure their work against it. The number of versions named
// `name`.
std::size_t plain_pass(const brumo_vpm::environment::PackageCollection& collection, const std::string& name);

}  // namespace bench
