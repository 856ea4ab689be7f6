/*
 * Works out default folders, storing them in the settings on first use, and finds an existing
 * folder for a picker to start in. The home folder is the base for the former and the last resort
 * for the latter.
 */
#include "app/commands/folders.hpp"

#include <cassert>
#include <cstdlib>
#include <optional>
#include <utility>

#include "app/platform/home_folder.hpp"
#include "base/paths.hpp"

namespace quelb::utils {

namespace fs = std::filesystem;

namespace {

base::IoResult<std::string> default_folder(state::SettingsMutRef& settings, std::optional<std::string>& stored,
                                           const char* leaf) {
  if (stored) return *stored;
  auto home = platform::home_folder();
  if (!home) return std::unexpected(std::move(home.error()));
  stored = base::paths::to_utf8_lossy(*home / "QUELB" / leaf);
  settings.mark_changed();
  return *stored;
}

}  // namespace

base::IoResult<std::string> default_project_backup_path(state::SettingsMutRef& settings) {
  return default_folder(settings, settings->vpm.project_backup_path, "Backups");
}

base::IoResult<std::string> default_project_path(state::SettingsMutRef& settings) {
  return default_folder(settings, settings->vpm.default_project_path, "Projects");
}

base::IoResult<fs::path> existing_dir_or_home(const fs::path& path) {
  // With only "/a" existing, "/a/b/c" tries "/a/b/c" and "/a/b", then returns "/a". A relative
  // "x/y" shrinks to "x" and then to nothing.
  for (fs::path current = path; !current.empty();) {
    std::error_code error;
    if (fs::is_directory(current, error)) return current;
    fs::path parent = current.parent_path();
    // The root is its own parent, so without this check the loop would never end.
    if (parent == current) break;
    current = std::move(parent);
  }
  return platform::home_folder();
}

}  // namespace quelb::utils
