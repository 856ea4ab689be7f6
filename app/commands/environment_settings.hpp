#pragma once
// The environment settings setters: the backup options, the release channel,
// the default Unity arguments and the diz: scheme switch of the GUI
// configuration, and showPrereleasePackages of settings.json. Each takes its
// state's edit lock, changes one key and saves the whole file.

#include <string_view>

namespace quelb::commands {

class Dispatcher;

inline constexpr std::string_view kSettingsCommandsTarget = "QUELB::commands::environment::settings";

void register_environment_settings(Dispatcher& dispatcher);

}  // namespace quelb::commands
