#pragma once
// The environment's configuration in memory: the shared settings.json (with
// its backup copy, used when the file is missing or blank) and the program's
// own brumo/settings.json, which the program only reads.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/environment/brumo_settings.hpp"
#include "core/environment/vpm_settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/repository/remote_repository.hpp"
#include "core/url/url.hpp"

namespace brumo_vpm::environment {

inline constexpr std::string_view kSettingsPath = "settings.json";
inline constexpr std::string_view kSettingsBackupPath = "brumo/diz-settings-backup.json";
inline constexpr std::string_view kBrumoSettingsPath = "brumo/settings.json";

// One settings document: nullopt when the file is missing or blank; a parse
// failure is InvalidData "syntax error loading <path>: ...".
base::IoResult<std::optional<VpmSettings>> load_vpm_settings(const io::EnvironmentIo& io,
                                                             const std::filesystem::path& path);
// Both switches off when the file is missing or empty (zero bytes).
base::IoResult<BrumoSettings> load_brumo_settings(const io::EnvironmentIo& io);

// The mutations commands need. None can fail; out-of-range indices are not
// errors.
std::optional<UserRepoSetting> remove_user_repo(VpmSettings& settings, std::size_t index);
void add_user_package_folder(VpmSettings& settings, std::filesystem::path folder);
// The listed entries first, in the listed order (an index out of range or
// already used is skipped), then the others in their old order.
void reorder_user_repos(VpmSettings& settings, std::span<const std::size_t> indices);
void prepend_user_project(VpmSettings& settings, std::string_view project);
// An entry without headers; without an id the URL's text serves as one.
UserRepoSetting new_user_repo_setting(std::filesystem::path local_path, std::optional<std::string> name,
                                      std::optional<url::Url> url, std::optional<std::string> id);

struct Settings {
  VpmSettings vpm;
  BrumoSettings brumo;
  // Not read from any file: the program's configuration, which the holder of
  // the settings may change after loading them.
  repository::PredefinedRepositoryUrls predefined_repositories = repository::PredefinedRepositoryUrls::defaults();

  // settings.json, else the backup (its project list dropped, a toast
  // warning logged), else defaults; then brumo/settings.json. Writes nothing.
  static base::IoResult<Settings> load(const io::EnvironmentIo& io);
  // settings.json, then the backup with the same bytes. The backup is not
  // written when the first save fails.
  base::IoResult<void> save(const io::EnvironmentIo& io) const;

  // Whether a repository may become a user repository: refused when its URL
  // or id is a user repository's already, or names a predefined repository
  // that is not switched off (by its configured URL or its id).
  bool can_add_remote_repo(const url::Url& url, const repository::RemoteRepository& repo) const;
  // Runs the same test and appends the entry when it passes.
  bool add_remote_repo_entry(const url::Url& url, std::optional<std::string> name, const records::HeaderMap& headers,
                             const repository::RemoteRepository& repo, std::filesystem::path local_path);

  // The repository list text of the user repositories that have a URL.
  std::string export_repositories() const;
};

}  // namespace brumo_vpm::environment
