/*
 * Looks up the same shared ProjectAddresses state in both directions: a folder path gives its
 * name, and a name gives back its path.
 */
#include "app/commands/project_address.hpp"

#include "app/commands/dispatcher.hpp"
#include "app/state/project_addresses.hpp"

namespace quelb::commands {

namespace {

CommandResult project_address(CommandContext& context) {
  auto name = context.state<state::ProjectAddresses>("addresses").name_of(context.args.string("projectPath"));
  if (!name) return std::unexpected(CommandError::from_error(name.error()));
  return Json::string(*name);
}

CommandResult project_at_address(CommandContext& context) {
  auto path = context.state<state::ProjectAddresses>("addresses").path_named(context.args.string("address"));
  // A name that stands for no project is answered with null, while a path that cannot be named
  // fails its command.
  return path ? Json::string(*path) : Json::null();
}

}  // namespace

void register_project_address(Dispatcher& dispatcher) {
  dispatcher.register_handler("project_address", &project_address);
  dispatcher.register_handler("project_at_address", &project_at_address);
}

}  // namespace quelb::commands
