#include "app/commands/environment_settings.hpp"

#include <utility>

#include "app/commands/dispatcher.hpp"
#include "app/deep_link_support.hpp"
#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

namespace {

using state::GuiConfig;
using state::GuiConfigState;

// Saves whether or not the value changed: the file is always written whole.
template <class Change>
Handler config_setter(Change change) {
  return [change](CommandContext& context) -> CommandResult {
    auto edit = context.state<GuiConfigState>("config").load_mut();
    change(edit.config(), context.args);
    if (auto saved = std::move(edit).save(); !saved) return std::unexpected(CommandError::from_error(saved.error()));
    return Json::null();
  };
}

CommandResult set_use_quelb_for_diz_protocol(CommandContext& context) {
  const bool use = context.args.boolean("useQuelbForDizProtocol");
  auto edit = context.state<GuiConfigState>("config").load_mut();
  base::log_info(kSettingsCommandsTarget, "setting use_quelb_for_diz_protocol to {}", use);
  edit->use_quelb_for_diz_protocol = use;
  if (auto saved = std::move(edit).save(); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  // Registered or removed in the background, every time, in the order asked.
  if (use) {
    deep_link_support::spawn_install_diz_protocol();
  } else {
    deep_link_support::spawn_uninstall_diz_protocol();
  }
  return Json::null();
}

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

}  // namespace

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
                                config.exclude_vpm_packages_from_backup =
                                    args.boolean("excludeVpmPackagesFromBackup");
                              }));
  dispatcher.register_handler("environment_set_backup_format",
                              config_setter([](GuiConfig& config, const Arguments& args) {
                                config.backup_format = args.string("backupFormat");
                              }));
  dispatcher.register_handler("environment_set_use_quelb_for_diz_protocol", &set_use_quelb_for_diz_protocol);
  dispatcher.register_handler("environment_set_show_prerelease_packages", &set_show_prerelease_packages);
}

}  // namespace quelb::commands
