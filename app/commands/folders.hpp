#pragma once
// Folder helpers the commands share: the default folders for new projects
// and backups, and the nearest existing folder of a path where a picker
// starts.

#include <filesystem>
#include <string>

#include "app/state/settings.hpp"
#include "base/io_error.hpp"

namespace quelb::utils {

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

}  // namespace quelb::utils
