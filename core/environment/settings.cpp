/*
 * Reads, edits and writes the user's settings. Loading takes the main file, or its backup copy
 * when the main one yields nothing, and then adds the program's own settings from a separate file.
 * The editing functions change the loaded object in memory; nothing reaches the disk until save
 * writes the main file and then the backup.
 */
#include "core/environment/settings.hpp"

#include <vector>

#include "base/log.hpp"
#include "base/text_escape.hpp"
#include "core/repository/identity.hpp"
#include "core/repository/predefined_repositories.hpp"
#include "core/repository/repositories_file.hpp"
#include "core/utils/file_utils.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::environment {
namespace {

constexpr std::string_view kSettingsTarget = "brumo_vpm::environment::settings";
constexpr std::string_view kVpmSettingsTarget = "brumo_vpm::environment::vpm_settings";
constexpr std::string_view kBrumoSettingsTarget = "brumo_vpm::environment::brumo_settings";

}  // namespace

// Keeps three outcomes apart: an error, an empty optional when there are no settings to read, and
// the parsed settings. Settings::load turns to the backup on the empty optional, but passes an
// error on.
base::IoResult<std::optional<VpmSettings>> load_vpm_settings(const io::EnvironmentIo& io,
                                                             const std::filesystem::path& path) {
  auto loaded = utils::try_load_json(io, path, [](json::Reader& r) { return VpmSettings::deserialize_tracked(r); });
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  if (*loaded) {
    base::log_debug(kVpmSettingsTarget, "Parsed VpmSettings at {}", base::escaped(path.string()));
  } else {
    base::log_debug(kVpmSettingsTarget, "VpmSettings Configuration file not found at {}", base::escaped(path.string()));
  }
  return std::move(*loaded);
}

base::IoResult<BrumoSettings> load_brumo_settings(const io::EnvironmentIo& io) {
  auto file = io.open(kBrumoSettingsPath);
  if (!file) {
    // A missing file means default settings; any other failure to open it is an error, so that
    // existing settings are not silently replaced by defaults.
    if (file.error().kind() == base::IoErrorKind::NotFound) return BrumoSettings{};
    return std::unexpected(std::move(file.error()));
  }
  auto bytes = utils::read_to_end(**file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  // Zero bytes are no valid JSON, so an empty file is answered with the defaults before the parser
  // sees it.
  if (bytes->empty()) return BrumoSettings{};
  base::log_warn(kBrumoSettingsTarget, "brumo specific settings file is experimental feature!");
  std::string_view text = *bytes;
  // Drops a UTF-8 byte order mark, three bytes long, which is not part of the JSON text. The view
  // points into the bytes read above, so they must outlive the parsing.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto settings = BrumoSettings::deserialize(text);
  if (!settings) return std::unexpected(utils::syntax_error_loading(kBrumoSettingsPath, settings.error()));
  return *settings;
}

std::optional<UserRepoSetting> remove_user_repo(VpmSettings& settings, std::size_t index) {
  if (index >= settings.user_repos.size()) return std::nullopt;
  auto position = settings.user_repos.begin() + static_cast<std::ptrdiff_t>(index);
  // Moved out before the erase, which shifts the later entries down: removing index 1 of A, B, C
  // returns B and leaves C at index 1. Indices a caller still holds past that point are stale.
  UserRepoSetting removed = std::move(*position);
  settings.user_repos.erase(position);
  return removed;
}

void add_user_package_folder(VpmSettings& settings, std::filesystem::path folder) {
  settings.user_package_folders.push_back(std::move(folder));
}

// Puts the named repositories first, in the given order, and the rest behind them in their old
// order. With A, B, C, D and indices 2, 0, 2, 9 the result is C, A, B, D: the second 2 and the 9
// are skipped. No repository is lost or doubled, even by an incomplete list.
void reorder_user_repos(VpmSettings& settings, std::span<const std::size_t> indices) {
  auto old = std::move(settings.user_repos);
  std::vector<bool> taken(old.size(), false);
  std::vector<UserRepoSetting> reordered;
  reordered.reserve(old.size());
  for (std::size_t index : indices) {
    // The range test comes first, since it guards the access to `taken`.
    if (index >= old.size() || taken[index]) continue;
    taken[index] = true;
    reordered.push_back(std::move(old[index]));
  }
  for (std::size_t i = 0; i < old.size(); ++i) {
    if (!taken[i]) reordered.push_back(std::move(old[i]));
  }
  settings.user_repos = std::move(reordered);
}

void prepend_user_project(VpmSettings& settings, std::string_view project) {
  if (!settings.user_projects) settings.user_projects.emplace();
  settings.user_projects->insert(settings.user_projects->begin(), std::string(project));
}

UserRepoSetting new_user_repo_setting(std::filesystem::path local_path, std::optional<std::string> name,
                                      std::optional<url::Url> url, std::optional<std::string> id) {
  UserRepoSetting entry;
  entry.local_path = std::move(local_path);
  entry.name = std::move(name);
  // Must precede the move of `url` below. An entry without an id of its own is identified by its
  // URL; with neither, the id stays empty.
  if (!id && url) id = url->href();
  entry.id = std::move(id);
  entry.url = std::move(url);
  return entry;
}

base::IoResult<Settings> Settings::load(const io::EnvironmentIo& io) {
  Settings settings;
  auto main = load_vpm_settings(io, kSettingsPath);
  if (!main) return std::unexpected(std::move(main.error()));
  if (*main) {
    settings.vpm = std::move(**main);
  } else {
    // Reached when the main file yielded nothing, not when reading it failed. If the backup yields
    // nothing either, the defaults stand without a warning.
    auto backup = load_vpm_settings(io, kSettingsBackupPath);
    if (!backup) return std::unexpected(std::move(backup.error()));
    if (*backup) {
      settings.vpm = std::move(**backup);
      // The project list is not taken over from the backup; prepend_user_project creates a new one
      // when it is next needed.
      settings.vpm.user_projects.reset();
      base::log(base::LogLevel::Warn, kSettingsTarget,
                "Recovered settings from a brumo backup because the DIZ configuration file was missing or corrupted. "
                "Some changes made in DIZ may have been lost.",
                base::Toast::Yes);
    }
  }
  auto brumo = load_brumo_settings(io);
  if (!brumo) return std::unexpected(std::move(brumo.error()));
  settings.brumo = *brumo;
  return settings;
}

base::IoResult<void> Settings::save(const io::EnvironmentIo& io) const {
  // The text is made before any file is touched, so a failure here leaves both files as they were.
  // It covers `vpm` alone; the `brumo` settings are not written.
  auto text = vpm.to_json_text();
  if (!text) return std::unexpected(std::move(text.error()));
  // Repository request headers (tokens among them) live in the settings.
  auto saved = utils::save_json_text(io, kSettingsPath, *text, io::FileSecrecy::Secret);
  if (!saved) return saved;
  // The settings are saved; the copy only serves a later load that finds
  // them gone. Its failure (a full disk) is told, not answered as a failed
  // save of what was saved.
  if (auto copied = utils::save_json_text(io, kSettingsBackupPath, *text, io::FileSecrecy::Secret); !copied) {
    base::log_warn(kSettingsTarget, "the settings are saved, but not their backup copy: {}", copied.error().describe());
  }
  return {};
}

// Refuses a repository already present by URL or by id, among the user's entries or the predefined
// ones. A predefined repository that is switched off does not count: with
// ignore_curated_repository set, the curated URL can be added as a user repository, once.
bool Settings::can_add_remote_repo(const url::Url& url, const repository::RemoteRepository& repo) const {
  for (const auto& entry : vpm.user_repos) {
    if (entry.url && entry.url->href() == url.href()) return false;
  }
  if (url.href() == predefined_repositories.curated.href() && !brumo.ignore_curated_repository) return false;
  if (url.href() == predefined_repositories.official.href() && !brumo.ignore_official_repository) return false;
  // The same repository may be served from a second URL, which the tests above let through; its id
  // gives it away. Without an id the URL alone decides.
  if (const auto& id = repo.id()) {
    for (const auto& entry : vpm.user_repos) {
      if (entry.id && *entry.id == *id) return false;
    }
    if (*id == repository::kCuratedRepositoryId && !brumo.ignore_curated_repository) return false;
    if (*id == repository::kOfficialRepositoryId && !brumo.ignore_official_repository) return false;
  }
  return true;
}

bool Settings::add_remote_repo_entry(const url::Url& url, std::optional<std::string> name,
                                     const records::HeaderMap& headers, const repository::RemoteRepository& repo,
                                     std::filesystem::path local_path) {
  // Checked before anything changes, so false means the settings are as they were.
  if (!can_add_remote_repo(url, repo)) return false;
  if (!name) name = repo.name();
  auto entry =
      new_user_repo_setting(std::move(local_path), std::move(name), url, repository::identity_of(repo.id(), url));
  entry.headers = headers;
  vpm.user_repos.push_back(std::move(entry));
  return true;
}

// Writes the user's repositories in list order, leaving out those without a URL. The text includes
// their request headers, so it can hold tokens and must be handled as a secret.
std::string Settings::export_repositories() const {
  std::string text;
  for (const auto& entry : vpm.user_repos) {
    if (entry.url) repositories_file::append_line(text, *entry.url, entry.headers);
  }
  return text;
}

}  // namespace brumo_vpm::environment
