// The loopback server with the embedded front end and stand-ins for the few
// commands the shell calls at start, for the browser tests and the front-end
// benchmark. Prints "QUELB: <auth url>" and serves until its input closes.
//
//   quelb_frontend_harness [--language ja] [--theme dark]
//
// The stand-ins answer like a fresh installation: no bad host name, no update,
// no pending link; the log holds one error entry whose message looks like
// markup; the theme and language setters are accepted and logged on stdout.

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <boost/json.hpp>

#include "app/commands/dispatcher.hpp"
#include "app/frontend_assets/frontend_assets.hpp"
#include "app/server/server.hpp"

namespace {

using quelb::commands::CommandContext;
using quelb::commands::CommandResult;
using quelb::commands::Json;

std::string option(int argc, char** argv, std::string_view name, std::string fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return argv[i + 1];
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  std::mutex mutex;
  std::string language = option(argc, argv, "--language", "en");
  std::string theme = option(argc, argv, "--theme", "system");

  quelb::commands::Dispatcher dispatcher({.version = "1.1.10", .workers = 4});
  auto constant = [&](std::string_view name, std::string json) {
    dispatcher.register_handler(name, [json](CommandContext&) -> CommandResult { return Json{json}; });
  };
  constant("environment_gui_compact", "false");
  constant("environment_gui_animation", "true");
  constant("util_is_bad_hostname", "false");
  constant("util_check_for_update", "null");
  constant("deep_link_has_add_repository", "false");
  constant("environment_projects", "[]");
  constant("util_get_log_entries",
           R"([{"time":"2026-01-01T00:00:00Z","level":"Error","target":"QUELB::harness",)"
           R"("message":"<b>not bold</b> harness error","gui_toast":null}])");
  auto setting = [&](std::string_view getter, std::string_view setter, std::string_view key, std::string* value) {
    dispatcher.register_handler(getter, [&mutex, value](CommandContext&) -> CommandResult {
      std::lock_guard lock(mutex);
      return Json::string(*value);
    });
    dispatcher.register_handler(setter, [&mutex, value, setter, key](CommandContext& context) -> CommandResult {
      std::lock_guard lock(mutex);
      *value = std::string(context.args.string(key));
      std::printf("%.*s %s\n", static_cast<int>(setter.size()), setter.data(), value->c_str());
      std::fflush(stdout);
      return Json::null();
    });
  };
  setting("environment_language", "environment_set_language", "language", &language);
  setting("environment_theme", "environment_set_theme", "theme", &theme);

  quelb::server::Server server;
  auto started = server.start({
      .dispatcher = &dispatcher,
      .assets = quelb::frontend_assets::embedded_provider(),
      .startup_script =
          [&] {
            std::lock_guard lock(mutex);
            boost::json::object info;
            info["language"] = language;
            info["theme"] = theme;
            info["version"] = "1.1.10";
            info["commitHash"] = nullptr;
            info["osType"] = "Linux";
            info["arch"] = "x86_64";
            info["osInfo"] = "Linux (harness)";
            info["webviewVersion"] = "unknown";
            info["appData"] = "";
            info["defaultUnityArguments"] = boost::json::array();
            info["vpmHomeFolder"] = "";
            info["checkForUpdates"] = false;
            info["shouldInstallDeepLink"] = false;
            return "globalThis.brumoGlobalInfo = " + boost::json::serialize(info);
          },
  });
  if (!started) {
    std::fprintf(stderr, "cannot start the server: %s\n", started.error().describe().c_str());
    return 1;
  }
  std::printf("QUELB: %s\n", started->auth_url.c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
  }
  server.stop();
  return 0;
}
