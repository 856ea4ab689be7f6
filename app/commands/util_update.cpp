#include "app/commands/util_update.hpp"

#include "app/commands/async_command.hpp"
#include "app/state/config.hpp"
#include "app/state/updater.hpp"
#include "base/log.hpp"
#include "core/http/http_client.hpp"
#include "core/json/writer.hpp"

namespace quelb::commands {

namespace {

using brumo_vpm::http::HttpClient;

// The client the whole program shares, as a handle the stored record keeps.
std::shared_ptr<const HttpClient> shared_client(CommandContext& context) {
  auto client = context.states.find<HttpClient>();
  if (!client) throw MissingState(context.missing_state_text("client"));
  return client;
}

}  // namespace

std::string check_for_update_response_json(std::uint32_t version, const updater::UpdateCheckRecord& record) {
  brumo_vpm::json::Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("version");
  w.integer(static_cast<std::uint64_t>(version));
  w.key("current_version");
  w.string(record.current_version);
  w.key("latest_version");
  w.string(record.latest_version);
  w.key("updater_status");
  w.string(updater::to_string(record.updater_status));
  w.key("update_description");
  if (record.update_description) {
    w.string(*record.update_description);
  } else {
    w.null();
  }
  w.key("updater_disabled_messages");
  w.null();
  w.end_object();
  return w.take();
}

CommandResult util_check_for_update(CommandContext& context) {
  auto& updater_state = context.state<state::UpdaterState>("updater_state");
  const auto& config = context.state<updater::UpdaterConfig>("updater_config");
  const auto gui_config = context.state<state::GuiConfigState>("config").get();
  auto client = shared_client(context);

  // The page's check at start wants an answer only where one can be acted
  // on: a copy that knows it cannot replace itself (built from source, or
  // installed by the system's package manager) asks no server then. Asked by
  // the user, it still tells of a newer release and that it cannot install it.
  if (context.args.optional_boolean("onlyIfUpdatable").value_or(false) && !updater::can_update_itself(config)) {
    base::log_debug(updater::kLogTarget, "this copy cannot update itself: the update server is not asked");
    return Json::null();
  }
  auto checked = updater::check_for_update(config, config.endpoint(gui_config->config.release_channel), client);
  if (!checked) return std::unexpected(CommandError::from_updater_error(checked.error().message()));
  if (!*checked) return Json::null();
  // The record is stored before the answer names its number, so the number
  // the front end hands back is always one the state has seen.
  auto record = std::move(**checked);
  std::string answer;
  updater_state.set_response(std::move(record), [&](const updater::UpdateCheckRecord& stored, std::uint32_t version) {
    answer = check_for_update_response_json(version, stored);
  });
  return Json{std::move(answer)};
}

CommandResult util_install_and_upgrade(CommandContext& context) {
  auto& updater_state = context.state<state::UpdaterState>("updater_state");
  auto config = context.states.find<updater::UpdaterConfig>();
  if (!config) throw MissingState(context.missing_state_text("updater_config"));

  // Taken whatever follows: a refused call needs a new check.
  auto taken = updater_state.take_response();
  if (!taken)
    return async_command::run(context, std::unexpected(CommandError::unrecoverable("No update response found")));
  if (taken->version != context.args.u32("version")) {
    return async_command::run(context, std::unexpected(CommandError::unrecoverable("Update data version mismatch")));
  }
  if (!taken->value.platform) {
    return async_command::run(
        context, std::unexpected(CommandError::unrecoverable("This copy of the program cannot install the update")));
  }
  return async_command::run(context, async_command::Step::next([config, platform = std::move(*taken->value.platform)](
                                                                   async_command::Context& stream) -> CommandResult {
                              auto installed = updater::download_and_install(
                                  *config, platform,
                                  // A progress event that cannot be sent does not stop the download.
                                  [&stream](std::string_view progress) { (void)stream.emit_progress(progress); },
                                  stream.stop_token());
                              if (!installed)
                                return std::unexpected(CommandError::from_updater_error(installed.error().message()));
                              return Json::null();
                            }));
}

void register_update_commands(Dispatcher& dispatcher) {
  dispatcher.register_handler("util_check_for_update", &util_check_for_update);
  dispatcher.register_handler("util_install_and_upgrade", &util_install_and_upgrade);
}

}  // namespace quelb::commands
