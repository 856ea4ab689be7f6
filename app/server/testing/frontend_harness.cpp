// The loopback server with the embedded front end and stand-ins for the few
// commands the shell calls at start, for the browser tests and the front-end
// benchmark. Prints "QUELB: <auth url>" and serves until its input closes.
//
//   quelb_frontend_harness [--language ja] [--theme dark] [--answer <command>=<file>]...
//                          [--backup-progress <events>:<milliseconds>] [--start-page <path>] [--empty-log]
//
// Each line of its input "emit <event> <payload JSON>" sends that event to the
// pages, as the program sends a log entry or a change it notices.
//
// Each --answer makes the command answer with the JSON text of the file, read
// again on every call, so a benchmark can change the answer between calls.
// --backup-progress makes a backup report that many files, evenly spread over
// that long, and then succeed, as a backup of a large project reports each of
// its files. --start-page sends the sign-in on to that page, as the program
// sends it to its first page; without it the sign-in lands on "/", which
// draws nothing, and each test opens the page it is about. --empty-log leaves
// out the log's error entry, whose toast a benchmark would draw beside what
// it measures.
//
// The stand-ins answer like a fresh installation: no bad host name, no update,
// no pending link, default settings; the log holds one error entry whose
// message looks like markup; two projects are listed, and their pages get
// addresses as the program gives them; the theme, language, project sorting, view
// mode and favourite setters are accepted and logged on stdout.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/json.hpp>

#include "app/commands/async_command.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/project_address.hpp"
#include "app/frontend_assets/frontend_assets.hpp"
#include "app/server/server.hpp"
#include "app/state/project_addresses.hpp"

namespace {

using quelb::commands::CommandContext;
using quelb::commands::CommandResult;
using quelb::commands::Json;

bool flag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == name) return true;
  }
  return false;
}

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
  // The settings of a fresh installation; the settings page reads them.
  constant("environment_get_settings",
           R"({"default_project_path":"/harness/QUELB/Projects","project_backup_path":"/harness/QUELB/Backups",)"
           R"("unity_hub":"","unity_paths":[],"show_prerelease_packages":false,"backup_format":"default",)"
           R"("release_channel":"stable","use_quelb_for_diz_protocol":false,"default_unity_arguments":null,)"
           R"("gui_animation":true,"gui_compact":false,"unity_hub_access_method":"ReadConfig",)"
           R"("exclude_vpm_packages_from_backup":false})");
  constant("environment_wait_for_unity_hub_update", "null");
  // One project whose Unity the program cannot manage, one it can; both folders
  // exist nowhere, so every page that reads them shows what a user would see.
  constant("environment_projects",
           R"([{"name":"Old","path":"/harness/Old","project_type":"Worlds","unity":"2017.4.40f1",)"
           R"("unity_revision":null,"last_modified":1700000000000,"created_at":1600000000000,)"
           R"("favorite":false,"is_exists":true,"is_valid":true},)"
           R"({"name":"Fresh","path":"/harness/Fresh","project_type":"Avatars","unity":"2022.3.22f1",)"
           R"("unity_revision":null,"last_modified":1710000000000,"created_at":1500000000000,)"
           R"("favorite":false,"is_exists":true,"is_valid":null}])");
  // The project pages' addresses as the program gives them.
  dispatcher.states().manage<quelb::state::ProjectAddresses>(std::make_shared<quelb::state::ProjectAddresses>());
  quelb::commands::register_project_address(dispatcher);
  dispatcher.register_handler("environment_set_favorite_project", [&mutex](CommandContext& context) -> CommandResult {
    std::lock_guard lock(mutex);
    std::printf("environment_set_favorite_project %s %s\n", std::string(context.args.string("projectPath")).c_str(),
                context.args.boolean("favorite") ? "true" : "false");
    std::fflush(stdout);
    return Json::null();
  });
  constant("environment_logs_level", R"(["Debug","Error","Warn","Info"])");
  constant("util_get_log_entries",
           flag(argc, argv, "--empty-log")
               ? "[]"
               : R"([{"time":"2026-01-01T00:00:00Z","level":"Error","target":"QUELB::harness",)"
                 R"("message":"<b>not bold</b> harness error","gui_toast":null,"id":"harness-1"}])");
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
  std::string sorting = "lastModified";
  std::string view_mode = "List";
  setting("environment_get_project_sorting", "environment_set_project_sorting", "sorting", &sorting);
  setting("environment_project_view_mode", "environment_set_project_view_mode", "projectViewMode", &view_mode);

  for (int i = 1; i + 1 < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument != "--answer") continue;
    std::string_view value = argv[i + 1];
    auto equals = value.find('=');
    if (equals == std::string_view::npos) {
      std::fprintf(stderr, "--answer takes <command>=<file>\n");
      return 2;
    }
    std::string file(value.substr(equals + 1));
    dispatcher.register_handler(value.substr(0, equals), [file](CommandContext&) -> CommandResult {
      std::ifstream in(file, std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      return Json{std::move(text).str()};
    });
  }

  if (std::string progress = option(argc, argv, "--backup-progress", ""); !progress.empty()) {
    std::uint64_t events = 0;
    std::uint64_t milliseconds = 0;
    const char* end = progress.data() + progress.size();
    auto first = std::from_chars(progress.data(), end, events);
    auto second = first.ec == std::errc() && first.ptr != end && *first.ptr == ':'
                      ? std::from_chars(first.ptr + 1, end, milliseconds)
                      : std::from_chars_result{first.ptr, std::errc::invalid_argument};
    if (second.ec != std::errc() || second.ptr != end || events == 0) {
      std::fprintf(stderr, "--backup-progress takes <events>:<milliseconds>\n");
      return 2;
    }
    namespace async_command = quelb::commands::async_command;
    dispatcher.register_handler(
        "project_create_backup", [events, milliseconds](CommandContext& context) -> CommandResult {
          return async_command::run(
              context,
              async_command::Step::next([events, milliseconds](async_command::Context& stream) -> CommandResult {
                using Clock = std::chrono::steady_clock;
                const auto start = Clock::now();
                const auto span = std::chrono::milliseconds(milliseconds);
                for (std::uint64_t proceed = 1; proceed <= events && !stream.stopped(); ++proceed) {
                  std::this_thread::sleep_until(start + span * proceed / events);
                  async_command::FileCopyProgress progress{events, proceed,
                                                           "Assets/Bench/File" + std::to_string(proceed) + ".asset"};
                  (void)stream.emit_progress(progress.to_json());
                }
                return Json::null();
              }));
        });
  }

  const std::string start_page = option(argc, argv, "--start-page", "/");
  quelb::server::Server server;
  auto started = server.start({
      .dispatcher = &dispatcher,
      .assets = quelb::frontend_assets::embedded_provider(),
      .startup_script =
          [&](std::string_view) {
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
            return quelb::server::ScriptAnswer{.content_type = "application/javascript",
                                               .body = "globalThis.brumoGlobalInfo = " + boost::json::serialize(info)};
          },
      // NOLINTNEXTLINE(performance-no-automatic-move): called for every page, each call answers a copy.
      .start_page = [start_page] { return start_page; },
  });
  if (!started) {
    std::fprintf(stderr, "cannot start the server: %s\n", started.error().describe().c_str());
    return 1;
  }
  std::printf("QUELB: %s\n", started->auth_url.c_str());
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::string_view rest = line;
    if (!rest.starts_with("emit ")) continue;
    rest.remove_prefix(5);
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    if (auto sent = server.emit(rest.substr(0, space), rest.substr(space + 1)); !sent) {
      std::fprintf(stderr, "cannot emit: %s\n", sent.error().c_str());
    }
  }
  server.stop();
  return 0;
}
