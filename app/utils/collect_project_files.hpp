#pragma once
// Walking a Unity project folder into a ProjectFileTree: what a copy takes and
// what a backup archives. Always left out: the folders "obj", "logs" and
// "temp" at the top of the project (any ASCII case), every ".git" folder,
// symbolic links (never followed), special files (FIFOs, sockets, device
// nodes) and names that are not UTF-8, the last three with a Warn line. On
// request also the folders of the project's locked VPM packages under
// Packages, and everything inside folders whose relative path begins with
// "library" (any ASCII case) but files named "LastSceneManagerSetup.txt".
//
// Sibling folders are listed concurrently, with at most 100 listings open at
// once. Any failure to list a folder, at any depth, fails the whole walk.

#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "app/utils/project_file_tree.hpp"
#include "base/io_error.hpp"
#include "base/tasks.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::utils {

inline constexpr std::string_view kUtilsLogTarget = "QUELB::utils";

struct CollectOptions {
  // Leave out Packages/<name>/ for every package locked in the project's
  // VPM manifest. A project that does not load excludes nothing.
  bool exclude_vpm_packages = false;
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

// The names under "locked" in the project's VPM manifest, in stored order.
std::vector<std::string> collect_locked_package_names(const brumo_vpm::unity_project::UnityProject& project);

}  // namespace quelb::utils
