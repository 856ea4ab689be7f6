#pragma once
// Folder helpers the commands share: the user's home folder, the default
// folders for new projects and backups, the nearest existing folder of a path,
// and the tree of a project's files that copies and backups walk.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "app/state/settings.hpp"
#include "base/io_error.hpp"

namespace quelb::utils {

// $HOME when it is an absolute path, else the home folder of the user's
// account; NotFound "Failed to get home directory" when neither is known.
base::IoResult<std::filesystem::path> home_folder();

// The folder for backups: the settings' projectBackupPath when it is set (an
// empty text counts as set), else ~/QUELB/Backups, which is then stored in
// the settings and the copy marked changed, for the caller's maybe_save.
// The folder itself is not created.
base::IoResult<std::string> default_project_backup_path(state::SettingsMutRef& settings);
// The same for new projects: defaultProjectPath, else ~/QUELB/Projects.
base::IoResult<std::string> default_project_path(state::SettingsMutRef& settings);

// `path` or its nearest ancestor that is an existing folder; the home folder
// when there is none (an empty or relative path whose ancestors do not exist).
base::IoResult<std::filesystem::path> existing_dir_or_home(const std::filesystem::path& path);

// One node of the tree of files and folders a project copy or backup collects.
// A folder's relative path is empty (the root) or ends with "/"; a file's is
// neither.
class ProjectFileTree {
 public:
  static ProjectFileTree new_directory(std::string relative_path, std::filesystem::path absolute_path,
                                       std::vector<ProjectFileTree> children);
  static ProjectFileTree new_file(std::string relative_path, std::filesystem::path absolute_path);

  bool is_directory() const { return relative_path_.empty() || relative_path_.ends_with('/'); }
  const std::string& relative_path() const { return relative_path_; }
  const std::filesystem::path& absolute_path() const { return absolute_path_; }
  const std::vector<ProjectFileTree>& children() const { return children_; }

  // Every node below this one, files and folders at any depth; without
  // recursion, so deep trees cost no stack.
  std::size_t count_all() const;

 private:
  ProjectFileTree(std::string relative_path, std::filesystem::path absolute_path, std::vector<ProjectFileTree> children)
      : relative_path_(std::move(relative_path)),
        absolute_path_(std::move(absolute_path)),
        children_(std::move(children)) {}

  std::string relative_path_;
  std::filesystem::path absolute_path_;
  std::vector<ProjectFileTree> children_;
};

}  // namespace quelb::utils
