/*
 * Answers the front end's requests that change a setting or let the user pick a folder for one.
 * Two stores are written: the GUI configuration and, through SettingsState, settings.json. A
 * handler takes an edit guard with load_mut, changes the value through it and gives the guard up
 * to save, so a return before that point drops the guard without writing. The two folder pickers
 * share one template, which puts the dialog between taking the guard and saving it. Registration
 * at the end binds the command names to these handlers, with the plain GUI settings written as
 * small lambdas.
 */
#include "app/commands/environment_settings.hpp"

#include <utility>

#include "app/commands/dispatcher.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/gui_config_setters.hpp"
#include "app/commands/records_environment.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "app/platform/dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

namespace {

using state::GuiConfig;
using state::GuiConfigState;

// The answer says only that the switch was stored: the work on the scheme's registration is
// started afterwards and its outcome is not waited for.
CommandResult set_use_quelb_for_diz_protocol(CommandContext& context) {
  const bool use = context.args.boolean("useQuelbForDizProtocol");
  auto edit = context.state<GuiConfigState>("config").load_mut();
  base::log_info(kSettingsCommandsTarget, "setting use_quelb_for_diz_protocol to {}", use);
  edit->use_quelb_for_diz_protocol = use;
  // Saved before the registration is touched, so a switch that could not be written returns here
  // and leaves the system's registration as it was. The save consumes the guard, so `edit` is not
  // to be used below.
  if (auto saved = std::move(edit).save(); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  // Registered or removed in the background, every time, in the order asked.
  if (use) {
    deep_link_support::spawn_install_diz_protocol();
  } else {
    deep_link_support::spawn_uninstall_diz_protocol();
  }
  return Json::null();
}

// Unlike the GUI configuration's, this load_mut can fail and its result has to be tested before
// the guard inside it is used.
CommandResult set_show_prerelease_packages(CommandContext& context) {
  auto& io = context.state<brumo_vpm::io::DefaultEnvironmentIo>("io");
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  settings->settings().vpm.show_prerelease_packages = context.args.boolean("value");
  if (auto saved = std::move(*settings).save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }
  return Json::null();
}

// Holds the settings lock while the dialog is open, so nothing else changes
// the settings under the user's choice. A default filled in is saved even
// when the user cancels.
template <class Default, class Store>
std::expected<PickPathResult, CommandError> pick_settings_folder(CommandContext& context, Default default_path,
                                                                 Store store) {
  auto& io = context.state<brumo_vpm::io::DefaultEnvironmentIo>("io");
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // Handed the whole guard rather than the path alone, because asking for the default can fill it
  // in and so change the settings before the dialog opens.
  auto start = default_path(*settings);
  if (!start) return std::unexpected(CommandError::from_error(start.error()));
  // The folder found here goes to the dialog alone; the path in the settings is not altered by it.
  auto start_folder = utils::existing_dir_or_home(base::paths::from_utf8(*start));
  if (!start_folder) return std::unexpected(CommandError::from_error(start_folder.error()));
  auto picked = platform::dialogs()->pick_folder({.start_folder = std::move(*start_folder)});
  PickPathResult result = PickPathResult::from_dialog(picked);
  // A cancel and an invalid selection both end here, with the kind passed on and `store` not
  // called. Only a default filled in above can need writing, hence maybe_save; if that write
  // fails, the caller gets the error instead of the cancel.
  if (result.kind != PickPathResult::Kind::Successful) {
    if (auto saved = std::move(*settings).maybe_save(); !saved) {
      return std::unexpected(CommandError::from_error(saved.error()));
    }
    return result;
  }
  // The path is copied into the settings, since the result that still holds it is returned to the
  // caller below.
  store(settings->settings().vpm, result.new_path);
  if (auto saved = std::move(*settings).save(); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  return result;
}

// Answers with the whole pick result, whereas the backup path's handler below reduces it to the
// outcome.
CommandResult pick_project_default_path(CommandContext& context) {
  auto result = pick_settings_folder(context, &utils::default_project_path,
                                     [](auto& vpm, std::string path) { vpm.default_project_path = std::move(path); });
  if (!result) return std::unexpected(std::move(result.error()));
  Writer w(brumo_vpm::json::Layout::Compact);
  result->write(w);
  return Json{w.take()};
}

CommandResult pick_project_backup_path(CommandContext& context) {
  auto result = pick_settings_folder(context, &utils::default_project_backup_path,
                                     [](auto& vpm, std::string path) { vpm.project_backup_path = std::move(path); });
  if (!result) return std::unexpected(std::move(result.error()));
  Writer w(brumo_vpm::json::Layout::Compact);
  // Whatever is neither successful nor an invalid selection is answered as no folder selected, so
  // a kind added to PickPathResult would land there unless it gets a branch.
  write_pick_result(w, result->kind == PickPathResult::Kind::Successful         ? PickResult::Successful
                       : result->kind == PickPathResult::Kind::InvalidSelection ? PickResult::InvalidSelection
                                                                                : PickResult::NoFolderSelected);
  return Json{w.take()};
}

}  // namespace

// The command names and the argument keys in the lambdas are what the front end sends, so a change
// to either has to be made on both sides.
void register_environment_settings(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_set_default_unity_arguments",
                              config_setter([](GuiConfig& config, const Arguments& args) {
                                config.default_unity_arguments = args.optional_strings("defaultUnityArguments");
                              }));
  dispatcher.register_handler("environment_set_release_channel",
                              config_setter([](GuiConfig& config, const Arguments& args) {
                                config.release_channel = args.string("releaseChannel");
                              }));
  dispatcher.register_handler("environment_set_exclude_vpm_packages_from_backup",
                              config_setter([](GuiConfig& config, const Arguments& args) {
                                config.exclude_vpm_packages_from_backup = args.boolean("excludeVpmPackagesFromBackup");
                              }));
  dispatcher.register_handler("environment_set_backup_format",
                              config_setter([](GuiConfig& config, const Arguments& args) {
                                config.backup_format = args.string("backupFormat");
                              }));
  dispatcher.register_handler("environment_set_use_quelb_for_diz_protocol", &set_use_quelb_for_diz_protocol);
  dispatcher.register_handler("environment_set_show_prerelease_packages", &set_show_prerelease_packages);
  dispatcher.register_handler("environment_pick_project_default_path", &pick_project_default_path);
  dispatcher.register_handler("environment_pick_project_backup_path", &pick_project_backup_path);
}

}  // namespace quelb::commands
