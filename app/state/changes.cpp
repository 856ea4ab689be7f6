/*
 * Hands out pending changes only for a matching version and project; the project is compared after
 * the take, so a refusal there does not put them back.
 */
#include "app/state/changes.hpp"

#include "base/paths.hpp"

namespace quelb::state {

namespace fs = std::filesystem;

std::optional<StoredChanges> ChangesState::take_if_version(std::uint32_t version, const fs::path& project) {
  auto taken = cell_.take_if_version(version);
  if (!taken || !same_project(taken->project, project)) return std::nullopt;
  return taken;
}

bool ChangesState::same_project(const fs::path& a, const fs::path& b) {
  return base::paths::lexically_folder(a) == base::paths::lexically_folder(b);
}

}  // namespace quelb::state
