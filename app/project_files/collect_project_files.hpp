#pragma once
// Walking a Unity project folder into a ProjectFileTree: what a copy takes and
// what a backup archives. Always left out: the folders "obj", "logs" and
// "temp" at the top of the project (any ASCII case), every ".git" folder,
// symbolic links (never followed), special files (FIFOs, sockets, device
// nodes) and names that are not UTF-8, the last three with a Warn line. On
// request also the folders of the project's locked VPM packages under
// Packages that the caller can get back elsewhere, and everything inside
// folders whose relative path begins with "library" (any ASCII case) but files
// named "LastSceneManagerSetup.txt".
//
// Sibling folders are listed concurrently, with at most 100 listings open at
// once. Any failure to list a folder, at any depth, fails the whole walk.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/project_files/project_file_tree.hpp"
#include "base/io_error.hpp"
#include "base/tasks.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::utils {

inline constexpr std::string_view kUtilsLogTarget = "QUELB::utils";

// Whether a walk may leave out the folder of the package locked at `version`
// in the project's VPM manifest.
using PackageExclusion = std::function<bool(std::string_view name, const brumo_vpm::version::Version& version)>;

struct CollectOptions {
  // Leave out Packages/<name>/ for each package locked in the project's VPM
  // manifest that this answers true for. Not asked for a package whose folder
  // holds another version than the lock names, which nothing else would give
  // back. Unset, or a project that does not load: no package is left out.
  PackageExclusion exclude_vpm_package = nullptr;
  // Keep only LastSceneManagerSetup.txt inside Library folders.
  bool exclude_library = false;
  // Stops the walk; it then fails with an Interrupted error.
  std::stop_token stop = {};
  // Runs the listings; the process-wide pool when null.
  base::tasks::ThreadPool* pool = nullptr;
};

inline constexpr std::size_t kMaxOpenListings = 100;

// The tree of the project at `project_path`, listed through `io` (which must
// accept absolute paths, as the data folder's file access does).
base::IoResult<ProjectFileTree> collect_project_files(const brumo_vpm::io::EnvironmentIo& io,
                                                      const std::filesystem::path& project_path,
                                                      const CollectOptions& options);
// The same on the real file system.
base::IoResult<ProjectFileTree> collect_project_files(const std::filesystem::path& project_path,
                                                      const CollectOptions& options);

// The names under "locked" in the project's VPM manifest, in stored order,
// that `exclude` answers true for.
std::vector<std::string> collect_locked_package_names(const brumo_vpm::unity_project::UnityProject& project,
                                                      const PackageExclusion& exclude);

}  // namespace quelb::utils
