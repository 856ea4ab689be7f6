#pragma once
// The known Unity editors refreshed from Unity Hub the way the GUI
// configuration says (the Hub's files, or running the Hub), with the settings
// edited through their shared state. Start-up and the refresh command run it
// through the process's one shared update (core/diz_db/unity_hub_update.hpp).

#include <stop_token>

#include "app/state/config.hpp"
#include "app/state/settings.hpp"
#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::state {

// Whether a Hub was found: false when running it was asked and none was.
// `stop` stops a running Hub.
base::IoResult<bool> refresh_unity_from_hub(SettingsState& settings, const GuiConfigState& config,
                                            const brumo_vpm::io::DefaultEnvironmentIo& io, std::stop_token stop = {});

}  // namespace quelb::state
