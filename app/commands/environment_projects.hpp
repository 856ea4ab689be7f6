#pragma once
// The project list commands: the list, which starts its background refresh
// (app/project_list/), adding projects chosen in the folder picker, removing
// them (with the folder to the Trash when asked), favourites, and copying a
// project, also as the first step of a migration to another Unity version.
//
// Every command that changes the list first moves projects listed only in
// settings.json into the peer's database, makes its change, writes the
// database and then rewrites the settings' project list from it, holding the
// settings lock before it opens the database.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "app/commands/command_error.hpp"
#include "app/commands/events.hpp"
#include "app/project_list/project_list.hpp"
#include "app/state/settings.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {

class Dispatcher;

// What the project list's refreshes (app/project_list/) report, as the front
// end's events: "projects-update-in-progress" (true while the folders are
// read) and "projects-updated" for each project read again. `events` must
// outlive the listener (the dispatcher's hub outlives its states).
project_list::Listener project_list_events(EventHub& events);

// Milliseconds since 1970-01-01 UTC of a database date, before 1970 negative.
std::int64_t unix_millis(std::int64_t ticks);

// Lists the project in `folder` as a copy or a creation would have once its
// folder took its name, for one that a kill cut short there (found by the
// start-up's sweep); nothing when it is listed already.
std::expected<void, CommandError> list_project_left_unlisted(state::SettingsState& settings,
                                                             const brumo_vpm::io::DefaultEnvironmentIo& io,
                                                             const std::filesystem::path& folder);

void register_environment_projects(Dispatcher& dispatcher);

}  // namespace quelb::commands
