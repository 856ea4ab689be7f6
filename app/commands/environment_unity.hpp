#pragma once
// The settings view and the Unity editors: environment_get_settings (which
// also fills in missing default folders and a Unity Hub found at a default
// place), environment_unity_versions, the Unity and Unity Hub pickers, and the
// shared refresh of the editors from Unity Hub.

#include <stop_token>
#include <string_view>

#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

// Refreshes the known editors from Unity Hub the way the GUI configuration
// says (its files, or running it); false when running it was asked and no Hub
// was found. Callers go through the process's shared update. `stop` stops a
// running Hub.
base::IoResult<bool> refresh_unity_from_hub(state::SettingsState& settings, const state::GuiConfigState& config,
                                            const brumo_vpm::io::DefaultEnvironmentIo& io, std::stop_token stop = {});

class Dispatcher;

void register_environment_unity(Dispatcher& dispatcher);

}  // namespace quelb::commands
