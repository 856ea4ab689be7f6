#pragma once
// The packages of the folders the user registered (each folder holds one
// package with a package.json at its top), read at one moment. A folder that
// cannot be read is skipped with a warning; the load as a whole never fails.

#include <filesystem>
#include <utility>
#include <vector>

#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/records/package_manifest.hpp"

namespace brumo_vpm::environment {

class UserPackageCollection {
 public:
  struct Entry {
    std::filesystem::path folder;  // as stored in the settings
    records::PackageManifest manifest;
  };

  // In the settings' order, one folder after the other; a folder listed twice
  // gives two entries.
  static UserPackageCollection load(const Settings& settings, const io::EnvironmentIo& io);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace brumo_vpm::environment
