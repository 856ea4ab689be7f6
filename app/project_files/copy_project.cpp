#include "app/project_files/copy_project.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "app/project_files/collect_project_files.hpp"
#include "base/file_copy.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/tasks.hpp"
#include "core/utils/file_utils.hpp"

namespace quelb::utils {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;
using brumo_vpm::io::TemporaryEntry;

namespace {

std::unexpected<IoError> os_failure(std::string_view what, const fs::path& path) {
  return std::unexpected(IoError::from_errno(errno, fmt::format("{} {}", what, path.string())));
}

// A folder of the copy; one that stands there already is kept (the copy
// never follows a link: what is written below it then refuses it).
IoResult<void> make_folder(const brumo_vpm::io::ProjectFolderIo& copy, const fs::path& relative) {
  auto made = copy.create_dir(relative);
  if (made || made.error().kind() == IoErrorKind::AlreadyExists) return {};
  return made;
}

// One file into the copy, written in its folder reached through no link.
IoResult<void> copy_file(const brumo_vpm::io::ProjectFolderIo& copy, const fs::path& from, const fs::path& relative) {
  auto folder = copy.open_folder(relative.parent_path());
  if (!folder) return std::unexpected(folder.error());
  return base::copy_regular_file_at(from, folder->get(), relative.filename(), copy.root() / relative);
}

// Mode and times of the source folder onto its copy, once its contents are in
// place (creating them changed its times).
IoResult<void> copy_folder_metadata(const fs::path& from, const brumo_vpm::io::ProjectFolderIo& copy,
                                    const fs::path& relative) {
  const fs::path to = copy.root() / relative;
  struct stat st{};
  if (::lstat(from.c_str(), &st) != 0) return os_failure("metadata", from);
  auto folder = copy.open_folder(relative);
  if (!folder) return std::unexpected(folder.error());
  if (::fchmod(folder->get(), st.st_mode & 07777) != 0) return os_failure("set the mode of", to);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(folder->get(), times) != 0) return os_failure("set the times of", to);
  return {};
}

std::size_t default_parallelism() { return 2 * std::size_t{base::tasks::usable_processors()}; }

}  // namespace

IoResult<void> copy_project(const fs::path& source, const fs::path& target, const ProgressCallback& progress,
                            const CopyOptions& options) {
  if (brumo_vpm::utils::lies_within(target, source)) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("cannot copy {} into itself: {} lies inside it",
                                      base::paths::to_utf8_lossy(source), base::paths::to_utf8_lossy(target)));
  }
  // The copy is written as a project is: nothing in it through a link.
  const brumo_vpm::io::ProjectFolderIo copy(target);
  auto tree = collect_project_files(source, {.stop = options.stop});
  if (!tree) return std::unexpected(tree.error());
  const std::uint64_t total = tree->count_all();
  base::log_info(kProjectsLogTarget, "collecting files for copy finished, total files: {}", total);
  const std::size_t parallelism = options.parallelism == 0 ? default_parallelism() : options.parallelism;
  base::log_info(kProjectsLogTarget, "Copying project with parallelism: {}", parallelism);

  // Folders first, parents before children, so every file has its folder.
  std::vector<const ProjectFileTree*> folders;
  std::vector<const ProjectFileTree*> files;
  for_each_below(*tree, [&](const ProjectFileTree& node) { (node.is_folder() ? folders : files).push_back(&node); });
  // Folders count as entries too, so the last report reaches the total.
  ProgressCounter counter(progress, total);
  for (const auto* folder : folders) {
    if (options.stop.stop_requested()) return std::unexpected(base::tasks::interrupted());
    if (auto r = make_folder(copy, folder->relative_path); !r) return r;
    counter.count(folder->relative_path);
  }

  // The calling thread copies too.
  base::tasks::ThreadPool pool(std::max<std::size_t>(1, parallelism - 1));
  auto copied = base::tasks::fan_out(pool, files.size(), {.max_in_flight = parallelism, .stop = options.stop},
                                     [&](std::size_t index) -> IoResult<void> {
                                       const ProjectFileTree& file = *files[index];
                                       if (auto r = copy_file(copy, file.absolute_path, file.relative_path); !r)
                                         return r;
                                       counter.count(file.relative_path);
                                       return {};
                                     });
  if (!copied) return copied;

  // Children before their parents: a parent's times are set after its last change.
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (auto r = copy_folder_metadata((*it)->absolute_path, copy, (*it)->relative_path); !r) return r;
  }
  return copy_folder_metadata(source, copy, "");
}

IoResult<TemporaryEntry> create_copy_target(const brumo_vpm::io::EnvironmentIo& data, const fs::path& target) {
  return TemporaryEntry::beside(data, target, TemporaryEntry::Kind::Folder);
}

IoResult<TemporaryEntry> create_migration_target(const brumo_vpm::io::EnvironmentIo& data, const fs::path& source) {
  const fs::path cleaned = source.has_filename() ? source : source.parent_path();
  const fs::path parent = cleaned.parent_path();
  const std::string name = cleaned.filename().string();
  if (parent.empty() || name.empty() || name == "." || name == "..") {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("no folder can be made beside {}", base::paths::to_utf8_lossy(source)));
  }
  // A failure for another cause than a name taken (a full disk, a folder
  // that cannot be written) is the one told when no name can be had.
  std::optional<IoError> cause;
  for (int n = 0; n < 100; ++n) {
    fs::path candidate = parent / (n == 0 ? name + "-Migrated" : fmt::format("{}-Migrated-{}", name, n));
    auto entry = create_copy_target(data, candidate);
    if (entry) return entry;
    if (entry.error().kind() != IoErrorKind::AlreadyExists) cause = entry.error();
  }
  if (cause) return std::unexpected(std::move(*cause));
  return base::io_error(IoErrorKind::AlreadyExists,
                        fmt::format("every folder name for a copy of {} is taken", base::paths::to_utf8_lossy(source)));
}

}  // namespace quelb::utils
