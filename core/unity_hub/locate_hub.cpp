#include "core/unity_hub/locate_hub.hpp"

#include <cstdlib>

#include "base/paths.hpp"

namespace brumo_vpm::unity_hub {

namespace fs = std::filesystem;

std::vector<fs::path> unity_hub_candidates_from_environment() {
  std::vector<fs::path> candidates;
#ifdef _WIN32
  // The packaged-app and registry sources of the Windows program come first
  // there; only the default installation is known without them.
  candidates.push_back(fs::path(L"C:\\Program Files\\Unity Hub\\Unity Hub.exe"));
#else
  if (auto data = io::local_app_data_folder()) {
    candidates.push_back(*data / "flatpak" / "exports" / "bin" / "com.unity.UnityHub");
  }
  candidates.push_back("/var/lib/flatpak/exports/bin/com.unity.UnityHub");
  candidates.push_back("/opt/unityhub/unityhub");
#endif
  return candidates;
}

std::optional<std::string> find_unity_hub(environment::VpmSettings& settings, const io::EnvironmentIo& io,
                                          std::span<const fs::path> candidates) {
  if (!settings.path_to_unity_hub.empty() && io.is_file(base::paths::from_utf8(settings.path_to_unity_hub))) {
    return settings.path_to_unity_hub;
  }
  for (const auto& candidate : candidates) {
    // The setting is text; a place that is not valid text cannot be kept there.
    auto text = base::paths::to_utf8(candidate);
    if (!text || !io.is_file(candidate)) continue;
    settings.path_to_unity_hub = *text;
    return *text;
  }
  return std::nullopt;
}

std::optional<std::string> find_unity_hub(environment::VpmSettings& settings, const io::EnvironmentIo& io) {
  return find_unity_hub(settings, io, unity_hub_candidates_from_environment());
}

}  // namespace brumo_vpm::unity_hub
