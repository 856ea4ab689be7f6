#pragma once
// Copying a Unity project into a new folder. The copy is built in a
// temporary folder beside its target (a temporary entry of
// core/utils/leftover_files.hpp, which reserves the target's name), and takes
// the target's name only once it is whole: a kill at any moment leaves
// nothing under that name, and the next start removes the temporary folder.
// The project's whole tree (see collect_project_files: only obj, logs, temp,
// .git, links, special files and non-UTF-8 names stay behind) is recreated
// in it, files copied in parallel with their modes and times
// (base::copy_regular_file). A copy whose target lies inside its source is
// refused.

#include <cstddef>
#include <filesystem>
#include <stop_token>

#include "app/project_files/file_copy_progress.hpp"
#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"

namespace quelb::utils {

inline constexpr std::string_view kProjectsLogTarget = "QUELB::commands::environment::projects";

// The temporary folder of a copy to `target`, recorded in the data folder
// `data`: fails when something stands at `target` (or another copy is
// meant for it) or its parent does not exist.
base::IoResult<brumo_vpm::io::TemporaryEntry> create_copy_target(const brumo_vpm::io::EnvironmentIo& data,
                                                                 const std::filesystem::path& target);

// The temporary folder of a copy to the first free name beside `source`:
// its name with "-Migrated", then "-Migrated-1" to "-Migrated-99"; any
// failure moves on to the next name. The chosen name is the entry's final
// path. Fails (AlreadyExists) when all hundred are taken, and with
// InvalidInput when `source` has no parent or no name.
base::IoResult<brumo_vpm::io::TemporaryEntry> create_migration_target(const brumo_vpm::io::EnvironmentIo& data,
                                                                      const std::filesystem::path& source);

struct CopyOptions {
  // File copies in flight; 0 takes twice the processors (4 when unknown).
  std::size_t parallelism = 0;
  // Stops the copy; it then fails with an Interrupted error.
  std::stop_token stop = {};
};

// Copies the project at `source` into `target`, the empty temporary folder
// made for this copy by one of the functions above, which removes it when the
// copy fails or stops. Progress: one report per folder made and per file
// copied, counted against the tree's node count.
base::IoResult<void> copy_project(const std::filesystem::path& source, const std::filesystem::path& target,
                                  const ProgressCallback& progress, const CopyOptions& options = {});

}  // namespace quelb::utils
