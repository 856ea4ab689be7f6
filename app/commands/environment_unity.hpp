#pragma once
// The settings view and the Unity editors: environment_get_settings (which
// also fills in missing default folders and a Unity Hub found at a default
// place), environment_unity_versions, the Unity and Unity Hub pickers, and the
// commands of the shared refresh of the editors from Unity Hub
// (app/state/unity_hub_refresh.hpp).

namespace quelb::commands {

class Dispatcher;

void register_environment_unity(Dispatcher& dispatcher);

}  // namespace quelb::commands
