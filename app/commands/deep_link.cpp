#include "app/commands/deep_link.hpp"

#include "app/commands/records_environment.hpp"
#include "app/deep_links/deep_link_support.hpp"

namespace quelb::commands {

namespace {

CommandResult deep_link_has_add_repository(CommandContext&) {
  return Json::boolean(deep_link_support::has_add_repository());
}

CommandResult deep_link_take_add_repository(CommandContext&) {
  auto request = deep_link_support::take_add_repository();
  if (!request) return Json::null();
  Writer w(brumo_vpm::json::Layout::Compact);
  write_repository_descriptor(w, UiRepositoryDescriptor{std::move(request->url), std::move(request->headers)});
  return Json{w.take()};
}

// A registration that failed is answered as the failure it is, so the front
// end does not report the program as the handler.
CommandResult deep_link_install_diz(CommandContext&) {
  auto registered = deep_link_support::register_running_program();
  if (!registered) return std::unexpected(CommandError::from_error(registered.error()));
  return Json::null();
}

}  // namespace

void register_deep_link_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("deep_link_has_add_repository", &deep_link_has_add_repository);
  dispatcher.register_handler("deep_link_take_add_repository", &deep_link_take_add_repository);
  dispatcher.register_handler("deep_link_install_diz", &deep_link_install_diz);
}

}  // namespace quelb::commands
