#include "core/environment/user_package_collection.hpp"

#include "base/log.hpp"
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
    if (!loaded) {
      base::log_warn(kLogTarget, "Failed to load package.json in {}: {}", folder.string(), loaded.error().describe());
    } else if (!*loaded) {
      base::log_warn(kLogTarget, "package.json not found in {}", folder.string());
    } else {
      collection.entries_.push_back({folder, std::move(**loaded)});
    }
  }
  return collection;
}

}  // namespace brumo_vpm::environment
