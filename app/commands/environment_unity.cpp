/*
 * Answers the front end's questions about the settings and the known Unity editors, and lets the
 * user add an editor or choose the Unity Hub through a file dialog. Each handler fetches the
 * shared state it needs from the command context, does its work through the database or the
 * settings state, and turns an I/O failure into a CommandError. The settings view and the editor
 * list share one database read, which closes the database before the settings are opened for
 * change. The three refresh commands meet in the one object that unity_hub_update_state() returns.
 * Nothing here can be called by name until the registration at the end has run.
 */
#include "app/commands/environment_unity.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/records_environment.hpp"
#include "app/platform/dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "app/state/unity_hub_refresh.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/unity_hub_update.hpp"
#include "core/diz_db/unity_versions.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_hub/call_unity.hpp"
#include "core/unity_hub/locate_hub.hpp"
#include "core/version/unity_version.hpp"

namespace quelb::commands {

namespace {

using brumo_vpm::io::DefaultEnvironmentIo;

inline constexpr std::string_view kRecommendedUnityVersion = "2022.3.22f1";
// The link repeats the version text of the constant above, so the two must be changed together.
inline constexpr std::string_view kInstallRecommendedVersionLink = "unityhub://2022.3.22f1/887be4894c44";

// The known editors, newest first as every list of versions is (editors of
// one version in the database's order); a record without a path or a readable
// version is left out. The database is closed before this returns, so no
// caller holds its lock while waiting for another.
base::IoResult<std::vector<UiUnityPath>> read_unity_paths(const DefaultEnvironmentIo& io) {
  // The connection is local to this function, and the result owns its strings, so nothing returned
  // points into the database.
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(connection.error());
  std::vector<std::pair<brumo_vpm::version::UnityVersion, UiUnityPath>> found;
  for (const auto& record : brumo_vpm::diz_db::get_unity_versions(*connection)) {
    auto path = record.path();
    if (!path) continue;
    auto version = record.version();
    if (!version) continue;
    // The text is printed from the same version value that the sort below uses, so what is shown
    // and how it is ordered cannot disagree.
    found.emplace_back(*version, UiUnityPath{std::string(*path), version->to_string(), record.loaded_from_hub()});
  }
  // The sort must be stable to keep the database's order among equal versions: (2019.4.31f1, A),
  // (2022.3.22f1, B), (2022.3.22f1, C) comes out as B, C, A. Only the version is compared, never
  // the path.
  std::ranges::stable_sort(found, std::greater<>(), [](const auto& entry) -> const auto& { return entry.first; });
  std::vector<UiUnityPath> paths;
  paths.reserve(found.size());
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
}

// Builds the answer in three steps: the GUI configuration, the editors, then the settings file. A
// failure in any step ends the command before the save, so defaults filled in up to then are not
// written by it.
CommandResult get_settings(CommandContext& context) {
  UiEnvironmentSettings answer;
  {
    // The block lets go of the configuration before the database and the settings file are
    // touched.
    auto current = context.state<state::GuiConfigState>("config").get();
    const state::GuiConfig& config = current->config;
    answer.backup_format = config.backup_format;
    answer.release_channel = config.release_channel;
    answer.use_quelb_for_diz_protocol = config.use_quelb_for_diz_protocol;
    answer.default_unity_arguments = config.default_unity_arguments;
    answer.gui_animation = config.gui_animation;
    answer.gui_compact = config.gui_compact;
    answer.unity_hub_access_method = std::string(state::to_string(config.unity_hub_access_method));
    answer.exclude_vpm_packages_from_backup = config.exclude_vpm_packages_from_backup;
  }

  auto& io = context.state<DefaultEnvironmentIo>("io");
  // Read before load_mut, so that the database is closed again by the time the settings handle is
  // taken.
  auto unity_paths = read_unity_paths(io);
  if (!unity_paths) return std::unexpected(CommandError::from_error(unity_paths.error()));
  answer.unity_paths = std::move(*unity_paths);

  // This one handle stays open up to maybe_save, so a Hub path and both default folders filled in
  // below go out in a single write.
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // The front end asks for this view on every window focus, and the file is
  // shared with the peer: it is written only when something was filled in.
  const std::string hub_before = settings->settings().vpm.path_to_unity_hub;
  // The search is given the vpm settings and not the handle, so it cannot mark the handle itself;
  // comparing the path before and after tells whether it found something new.
  brumo_vpm::unity_hub::find_unity_hub(settings->settings().vpm, io);
  if (settings->settings().vpm.path_to_unity_hub != hub_before) settings->mark_changed();
  answer.unity_hub = settings->settings().vpm.path_to_unity_hub;

  // Both folder helpers store a missing default in the handle and mark it changed, so they have to
  // run before maybe_save.
  auto project_path = utils::default_project_path(*settings);
  if (!project_path) return std::unexpected(CommandError::from_error(project_path.error()));
  answer.default_project_path = std::move(*project_path);
  auto backup_path = utils::default_project_backup_path(*settings);
  if (!backup_path) return std::unexpected(CommandError::from_error(backup_path.error()));
  answer.project_backup_path = std::move(*backup_path);
  answer.show_prerelease_packages = settings->settings().vpm.show_prerelease_packages;

  // Saving uses up the handle, so everything the answer needs from the settings has been copied
  // out by now. A failed save fails the command even though the answer is complete.
  if (auto saved = std::move(*settings).maybe_save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  Writer w(brumo_vpm::json::Layout::Compact);
  answer.write(w);
  return Json{w.take()};
}

// Takes no settings handle and writes nothing, unlike the settings view, which lists the same
// editors.
CommandResult unity_versions(CommandContext& context) {
  auto unity_paths = read_unity_paths(context.state<DefaultEnvironmentIo>("io"));
  if (!unity_paths) return std::unexpected(CommandError::from_error(unity_paths.error()));
  // The fields are filled by position: editors, recommended version, install link.
  UiUnityVersions answer{std::move(*unity_paths), std::string(kRecommendedUnityVersion),
                         std::string(kInstallRecommendedVersionLink)};
  Writer w(brumo_vpm::json::Layout::Compact);
  answer.write(w);
  return Json{w.take()};
}

// The editor is run before the duplicate check, so its version is known
// before the database's lock is taken; it is held only for the short edit.
CommandResult pick_unity(CommandContext& context) {
  // Linux editors have no file name extension to filter on.
  auto chosen = platform::dialogs()->pick_file({});
  // Closing the dialog is an ordinary answer and not an error, as are an unusable choice and a
  // duplicate further down.
  if (!chosen) return Json::string(to_string(AddWithPickerResult::NoFolderSelected));
  // A Linux file name may hold any bytes, but the path is stored and compared as text from here
  // on, so one that is not UTF-8 is turned away before the editor is run.
  if (!base::unicode::is_valid_utf8(chosen->native())) {
    return Json::string(to_string(AddWithPickerResult::InvalidSelection));
  }
  const std::string path = chosen->native();
  // A file that does not yield a version fails the command with the underlying error, and the
  // database has not been opened yet.
  auto version = brumo_vpm::unity_hub::call_unity_for_version(*chosen);
  if (!version) return std::unexpected(CommandError::from_error(version.error()));

  auto& io = context.state<DefaultEnvironmentIo>("io");
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  for (const auto& record : brumo_vpm::diz_db::get_unity_versions(*connection)) {
    // Paths are compared byte for byte, so the same editor reached through a symbolic link counts
    // as a different one. A record without a path matches nothing.
    if (record.path() == std::string_view(path)) return Json::string(to_string(AddWithPickerResult::AlreadyAdded));
  }
  if (auto added = brumo_vpm::diz_db::add_unity_version(*connection, path, *version); !added) {
    // InvalidInput is put down to the user's choice and becomes a picker result; other kinds are
    // real failures and become errors.
    if (added.error().kind() == base::IoErrorKind::InvalidInput) {
      return Json::string(to_string(AddWithPickerResult::InvalidSelection));
    }
    return std::unexpected(CommandError::from_error(added.error()));
  }
  // The new record is kept only through this save; the earlier returns leave without it.
  if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  return Json::string(to_string(AddWithPickerResult::Successful));
}

// Gives the Hub picker's outcomes their JSON form through write_pick_result, where the editor
// picker sends its result as a plain string.
Json pick_result(PickResult result) {
  Writer w(brumo_vpm::json::Layout::Compact);
  write_pick_result(w, result);
  return Json{w.take()};
}

// Starts where the stored Hub is, whether or not that folder still exists,
// with its name pre-filled; a path that names no file ("x/..") gives only the
// folder.
platform::DialogRequest unity_hub_dialog(const std::string& stored) {
  platform::DialogRequest request;
  const std::filesystem::path path = base::paths::from_utf8(stored);
  // "/" has nothing below the root and "unityhub" has no parent, so both give an empty request.
  // "/opt/hub/unityhub" passes and gives the folder "/opt/hub" and the name "unityhub".
  if (!path.has_relative_path() || path.parent_path().empty()) return request;
  request.start_folder = path.parent_path();
  const std::filesystem::path name = path.filename();
  if (name != "." && name != "..") request.file_name = name.native();
  return request;
}

// No settings lock while the dialog is open: the handle is taken only once the
// user has chosen.
CommandResult pick_unity_hub(CommandContext& context) {
  auto& io = context.state<DefaultEnvironmentIo>("io");
  auto& settings_state = context.state<state::SettingsState>("settings");
  // This read-only copy serves just to place the dialog; the change is made on a handle loaded
  // afterwards, not on this copy, which may be old by the time the user chooses.
  auto current = settings_state.load(io);
  if (!current) return std::unexpected(CommandError::from_error(current.error()));
  auto chosen = platform::dialogs()->pick_file(unity_hub_dialog((*current)->settings.vpm.path_to_unity_hub));
  if (!chosen) return pick_result(PickResult::NoFolderSelected);
  if (!base::unicode::is_valid_utf8(chosen->native())) return pick_result(PickResult::InvalidSelection);
  auto settings = settings_state.load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  settings->settings().vpm.path_to_unity_hub = chosen->native();
  // Saves unconditionally, so no mark_changed is needed, even when the same path was chosen again.
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  return pick_result(PickResult::Successful);
}

CommandResult update_unity_paths_from_unity_hub(CommandContext& context) {
  auto& settings = context.state<state::SettingsState>("settings");
  auto& config = context.state<state::GuiConfigState>("config");
  auto& io = context.state<DefaultEnvironmentIo>("io");
  // The refresh runs through the same state object that the next two commands ask, which is how
  // they learn of it. Its boolean result is passed on unchanged.
  auto updated = brumo_vpm::diz_db::unity_hub_update_state().update_shared(
      [&] { return state::refresh_unity_from_hub(settings, config, io, context.stop); });
  if (!updated) return std::unexpected(CommandError::from_error(updated.error()));
  return Json::boolean(*updated);
}

// The answer describes the moment of the call; a refresh may start or end before the front end
// reads it.
CommandResult is_loading_from_unity_hub_in_progress(CommandContext&) {
  return Json::boolean(brumo_vpm::diz_db::unity_hub_update_state().in_progress());
}

// Blocks the calling thread until the wait ends, then answers null: how the refresh turned out is
// not reported here.
CommandResult wait_for_unity_hub_update(CommandContext&) {
  brumo_vpm::diz_db::unity_hub_update_state().wait_for_update();
  return Json::null();
}

}  // namespace

// The names are the contract with the front end, so renaming a handler function is free but
// changing its text is not.
void register_environment_unity(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_update_unity_paths_from_unity_hub", &update_unity_paths_from_unity_hub);
  dispatcher.register_handler("environment_is_loading_from_unity_hub_in_progress",
                              &is_loading_from_unity_hub_in_progress);
  dispatcher.register_handler("environment_wait_for_unity_hub_update", &wait_for_unity_hub_update);
  dispatcher.register_handler("environment_get_settings", &get_settings);
  dispatcher.register_handler("environment_unity_versions", &unity_versions);
  dispatcher.register_handler("environment_pick_unity", &pick_unity);
  dispatcher.register_handler("environment_pick_unity_hub", &pick_unity_hub);
}

}  // namespace quelb::commands
