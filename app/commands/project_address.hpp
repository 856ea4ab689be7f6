#pragma once
// project_address and project_at_address: the name by which the address of a
// project's page tells which project it shows, and the project a name stands
// for in this run (state::ProjectAddresses says why the address names no
// path).

namespace quelb::commands {

class Dispatcher;

void register_project_address(Dispatcher& dispatcher);

}  // namespace quelb::commands
