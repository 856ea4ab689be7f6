#pragma once
// Copying a Unity project into a new folder: the folder is created first, so
// that it is reserved for this copy, then the project's whole tree (see
// collect_project_files: only obj, logs, temp, .git, links, special files
// and non-UTF-8 names stay behind) is recreated in it, files copied in parallel with their
// modes and times (base::copy_regular_file). A copy that fails or is stopped removes
// the folder it was given, so no half copy is left behind; so does one whose
// target lies inside its source, which is refused.

#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "app/utils/file_copy_progress.hpp"
#include "base/io_error.hpp"

namespace quelb::utils {

inline constexpr std::string_view kProjectsLogTarget = "QUELB::commands::environment::projects";

// Creates `target`, one level: fails when it exists or its parent does not.
base::IoResult<void> create_copy_target(const std::filesystem::path& target);

// Creates the first free folder beside `source` named after it with
// "-Migrated", then "-Migrated-1" to "-Migrated-99"; any failure moves on to
// the next name. Fails (AlreadyExists) when all hundred are taken, and with
// InvalidInput when `source` has no parent or no name.
base::IoResult<std::filesystem::path> create_migration_target(const std::filesystem::path& source);

struct CopyOptions {
  // File copies in flight; 0 takes twice the processors (4 when unknown).
  std::size_t parallelism = 0;
  // Stops the copy; it then fails with an Interrupted error.
  std::stop_token stop = {};
};

// Copies the project at `source` into `target`, an empty folder made for this
// copy by one of the functions above. Progress: one report per folder made
// and per file copied, counted against the tree's node count. On failure or
// stop `target` and all in it are removed.
base::IoResult<void> copy_project(const std::filesystem::path& source, const std::filesystem::path& target,
                                  const ProgressCallback& progress, const CopyOptions& options = {});

}  // namespace quelb::utils
