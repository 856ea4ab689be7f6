/*
 * Reads package.json in each folder of the settings and collects the manifests that can be used. A
 * read ends in an error, in no file, or in a manifest, and the loop tells these apart by the two
 * levels of loaded. Only a manifest adds an entry; the other two log the folder and go on.
 */
#include "core/environment/user_package_collection.hpp"

#include "base/log.hpp"
#include "base/text_escape.hpp"
#include "core/io/safe_name.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::environment {
namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::environment::uesr_package_collection";

}  // namespace

UserPackageCollection UserPackageCollection::load(const Settings& settings, const io::EnvironmentIo& io) {
  UserPackageCollection collection;
  for (const auto& folder : settings.vpm.user_package_folders) {
    auto loaded = utils::try_load_json(io, folder / "package.json",
                                       [](json::Reader& r) { return records::LooseManifest::read(r); });
    // The name becomes a folder name when the package is installed.
    if (loaded && *loaded) {
      if (auto safe = io::check_safe_path_component((*loaded)->name, "package name"); !safe) {
        // Turns a manifest with a refused name into an error, so the branch below logs and skips
        // it.
        loaded = std::unexpected(std::move(safe.error()));
      }
    }
    if (!loaded) {
      base::log_warn(kLogTarget, "Failed to load package.json in {}: {}", base::escaped(folder.string()),
                     base::escaped(loaded.error().describe()));
    } else if (!*loaded) {
      base::log_warn(kLogTarget, "package.json not found in {}", base::escaped(folder.string()));
    } else {
      collection.entries_.push_back({folder, std::move(**loaded)});
    }
  }
  return collection;
}

}  // namespace brumo_vpm::environment
