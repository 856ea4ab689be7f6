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

#include "app/commands/events.hpp"
#include "app/project_list/project_list.hpp"

namespace quelb::commands {

class Dispatcher;

// What the project list's refreshes (app/project_list/) report, as the front
// end's events: "projects-update-in-progress" (true while the folders are
// read) and "projects-updated" for each project read again. `events` must
// outlive the listener (the dispatcher's hub outlives its states).
project_list::Listener project_list_events(EventHub& events);

// Milliseconds since 1970-01-01 UTC of a database date, before 1970 negative.
std::int64_t unix_millis(std::int64_t ticks);

void register_environment_projects(Dispatcher& dispatcher);

}  // namespace quelb::commands
