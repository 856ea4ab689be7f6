#pragma once
// The update commands: util_check_for_update asks the update server whether a
// newer release exists and keeps what installing it needs in the
// UpdaterState (with onlyIfUpdatable, as the page's check at start asks, a
// copy that cannot replace itself answers null without asking); util_install_and_upgrade (streamed) takes that record
// back by its number, downloads and checks the installer, starts it and ends the program.
//
// They take the UpdaterState, the updater::UpdaterConfig, the GUI
// configuration (the release channel) and the shared HTTP client from the
// dispatcher's states.

#include <cstdint>
#include <string>

#include "app/commands/dispatcher.hpp"
#include "app/updater/updater.hpp"

namespace quelb::commands {

// Registers util_check_for_update and util_install_and_upgrade.
void register_update_commands(Dispatcher& dispatcher);

CommandResult util_check_for_update(CommandContext& context);
CommandResult util_install_and_upgrade(CommandContext& context);

// {"version":…,"current_version":…,"latest_version":…,"updater_status":…,
//  "update_description":…|null,"updater_disabled_messages":null}
std::string check_for_update_response_json(std::uint32_t version, const updater::UpdateCheckRecord& record);

}  // namespace quelb::commands
