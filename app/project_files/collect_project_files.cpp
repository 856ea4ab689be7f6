#include "app/project_files/collect_project_files.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"

namespace quelb::utils {

namespace fs = std::filesystem;
using base::IoResult;
using brumo_vpm::io::EnvironmentIo;

namespace {

struct WalkContext {
  const EnvironmentIo& io;
  const std::vector<std::string>& excluded_packages;
  bool exclude_library;
};

// Inside the project's top-level Library folder (any case). Only that folder:
// "LibraryOld/" is the user's own and goes into a backup whole.
bool is_in_library(const WalkContext& context, std::string_view relative) {
  return context.exclude_library && base::unicode::starts_with_ignore_ascii_case(relative, "library/");
}

bool is_excluded_folder(const WalkContext& context, std::string_view relative, std::string_view name) {
  const std::string lower = base::unicode::to_ascii_lower(name);
  if (relative.empty() && (lower == "obj" || lower == "logs" || lower == "temp")) return true;
  if (base::unicode::equals_ignoring_ascii_case(relative, "packages/") &&
      std::find(context.excluded_packages.begin(), context.excluded_packages.end(), lower) !=
          context.excluded_packages.end()) {
    return true;
  }
  if (is_in_library(context, relative)) return true;
  return lower == ".git";
}

bool is_excluded_file(const WalkContext& context, std::string_view relative, std::string_view name) {
  return is_in_library(context, relative) &&
         !base::unicode::equals_ignoring_ascii_case(name, "LastSceneManagerSetup.txt");
}

// Lists one folder into `node`, whose children must be empty, and hands back
// its sub-folders to be walked in turn. The listing is closed before that.
IoResult<void> list_folder(const WalkContext& context, ProjectFileTree& node, std::vector<ProjectFileTree*>& folders) {
  auto listing = context.io.read_dir(node.absolute_path);
  if (!listing) return std::unexpected(listing.error());
  while (auto next = (*listing)->next()) {
    if (!*next) return std::unexpected(next->error());
    const auto& entry = **next;
    const std::string& name = entry.file_name();
    fs::path absolute = node.absolute_path / name;
    if (!base::unicode::is_valid_utf8(name)) {
      base::log_warn(kUtilsLogTarget, "skipping non-utf8 file name: {}", base::paths::to_utf8_lossy(absolute));
      continue;
    }
    base::log_trace(kUtilsLogTarget, "process: {}{}", node.relative_path, name);
    auto type = entry.file_type();
    if (!type) return std::unexpected(type.error());
    // Links are not followed; a FIFO, a socket or a device node cannot be
    // read as a file (a FIFO would wait for a writer), so it stays behind too.
    if (!type->is_dir && !type->is_file) {
      base::log_warn(kUtilsLogTarget, "skipping {}: {}", type->is_symlink ? "symlink" : "special file",
                     base::paths::to_utf8_lossy(absolute));
      continue;
    }
    if (type->is_dir) {
      if (is_excluded_folder(context, node.relative_path, name)) continue;
      node.children.push_back(ProjectFileTree::new_directory(node.relative_path + name + "/", std::move(absolute), {}));
    } else {
      if (is_excluded_file(context, node.relative_path, name)) continue;
      node.children.push_back(ProjectFileTree::new_file(node.relative_path + name, std::move(absolute)));
    }
  }
  // The children are final now: pointers into them stay valid.
  for (auto& child : node.children) {
    if (child.is_folder()) folders.push_back(&child);
  }
  return {};
}

std::vector<std::string> excluded_packages(const fs::path& project_path, const PackageExclusion& exclude) {
  auto project = brumo_vpm::unity_project::UnityProject::load(project_path);
  if (!project) return {};
  return collect_locked_package_names(*project, exclude);
}

}  // namespace

std::vector<std::string> collect_locked_package_names(const brumo_vpm::unity_project::UnityProject& project,
                                                      const PackageExclusion& exclude) {
  std::vector<std::string> names;
  for (const auto& [name, locked] : project.vpm_manifest().all_locked()) {
    const auto* installed = project.get_installed_package(name);
    if (installed != nullptr && installed->version != locked.version) continue;
    if (exclude(name, locked.version)) names.push_back(name);
  }
  return names;
}

IoResult<ProjectFileTree> collect_project_files(const EnvironmentIo& io, const fs::path& project_path,
                                                const CollectOptions& options) {
  const std::vector<std::string> excluded = options.exclude_vpm_package
                                                ? excluded_packages(project_path, options.exclude_vpm_package)
                                                : std::vector<std::string>{};
  const WalkContext context{io, excluded, options.exclude_library};
  ProjectFileTree root = ProjectFileTree::new_directory("", project_path, {});
  auto& pool = options.pool != nullptr ? *options.pool : base::tasks::shared_pool();
  // One item lists one folder, start to end: items in flight bound the open listings.
  auto walked = base::tasks::run_work_list(
      pool, std::vector<ProjectFileTree*>{&root}, {.max_in_flight = kMaxOpenListings, .stop = options.stop},
      [&](ProjectFileTree* node, base::tasks::Spawner<ProjectFileTree*>& spawner, std::stop_token) -> IoResult<void> {
        std::vector<ProjectFileTree*> folders;
        if (auto r = list_folder(context, *node, folders); !r) return r;
        for (auto* folder : folders) spawner.spawn(folder);
        return {};
      });
  if (!walked) return std::unexpected(walked.error());
  return root;
}

IoResult<ProjectFileTree> collect_project_files(const fs::path& project_path, const CollectOptions& options) {
  const brumo_vpm::io::DefaultEnvironmentIo io(project_path);
  return collect_project_files(io, project_path, options);
}

}  // namespace quelb::utils
