#include "app/state/changes.hpp"

namespace quelb::state {

namespace fs = std::filesystem;

std::optional<StoredChanges> ChangesState::take_if_version(std::uint32_t version, const fs::path& project) {
  auto taken = cell_.take_if_version(version);
  if (!taken || !same_project(taken->project, project)) return std::nullopt;
  return taken;
}

bool ChangesState::same_project(const fs::path& a, const fs::path& b) {
  auto normal = [](const fs::path& p) {
    auto n = p.lexically_normal();
    // "/p/x/" and "/p/x" are one folder.
    if (!n.has_filename() && n.has_parent_path() && n != n.root_path()) n = n.parent_path();
    return n;
  };
  return normal(a) == normal(b);
}

}  // namespace quelb::state
