// The program's entry: logging first, then the single-instance guard (a later
// start hands its command line over and ends), the GUI configuration, and the
// main window on the loopback front end, or, with --headless or without a
// display, the front end's address on standard output for a browser, whose
// pages then show the program's choosers.
//
// The test-hooks build (QUELB_TEST_HOOKS, the executable quelb_test_hooks)
// adds the switches tests drive the program with; `quelb` has none of them.

#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "app/command_line.hpp"
#include "app/commands/deep_link.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/commands/environment_packages.hpp"
#include "app/commands/environment_projects.hpp"
#include "app/commands/environment_settings.hpp"
#include "app/commands/environment_templates.hpp"
#include "app/commands/environment_unity.hpp"
#include "app/commands/gui_config_getters.hpp"
#include "app/commands/gui_config_setters.hpp"
#include "app/commands/project_address.hpp"
#include "app/commands/project_backup.hpp"
#include "app/commands/project_packages.hpp"
#include "app/commands/project_unity.hpp"
#include "app/commands/start.hpp"
#include "app/commands/uri_custom_scheme.hpp"
#include "app/commands/util.hpp"
#include "app/commands/util_update.hpp"
#include "app/deep_links/deep_link_support.hpp"
#include "app/frontend_assets/frontend_assets.hpp"
#include "app/logging.hpp"
#include "app/named_mutex.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/linux/window_shell.hpp"
#include "app/platform/shell_open.hpp"
#include "app/platform/single_instance.hpp"
#include "app/platform/stop_signals.hpp"
#include "app/project_list/project_list.hpp"
#include "app/server/assets.hpp"
#include "app/server/server.hpp"
#include "app/state/changes.hpp"
#include "app/state/config.hpp"
#include "app/state/held_changes.hpp"
#include "app/state/packages.hpp"
#include "app/state/project_addresses.hpp"
#include "app/state/settings.hpp"
#include "app/state/unity_hub_refresh.hpp"
#include "app/state/updater.hpp"
#include "app/templates/template_store.hpp"
#include "app/templates/templates_state.hpp"
#include "app/updater/updater.hpp"
#include "app/version.hpp"
#include "base/allocator_environment.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "core/diz_db/unity_hub_update.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/json/writer.hpp"
#include "core/utils/leftover_files.hpp"
#ifdef QUELB_TEST_HOOKS
#include "app/platform/testing/scripted_dialogs.hpp"
#include "base/unicode.hpp"
#endif

namespace {

using namespace quelb;
namespace fs = std::filesystem;

std::string thread_name() {
  char name[32] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "<unnamed>";
  return name;
}

// A failure the program cannot run past: logged under "panic" and the process
// ends, as for any uncaught failure.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current()) {
  base::log_error("panic", "thread '{}' panicked at '{}': {}:{}", thread_name(), message, where.file_name(),
                  where.line());
  base::log_flush();
  std::_Exit(101);
}

void install_panic_hook() {
  std::set_terminate([] {
    std::string message = "Box<Any>";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        message = e.what();
      } catch (...) {
        message = "Box<Any>";
      }
    }
    base::log_error("panic", "thread '{}' panicked at '{}': {}:{}", thread_name(), message, "<unknown>", 0);
    base::log_flush();
    std::_Exit(101);
  });
}

struct Options {
  bool headless = false;
  std::optional<std::string> unknown_option;
  std::vector<std::string> arguments;  // the program path first, the program's own switches removed
#ifdef QUELB_TEST_HOOKS
  std::optional<std::string> test_url;  // the window shows this instead of the front end
#endif
};

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (i > 0 && argument == "--headless") {
      options.headless = true;
      continue;
    }
#ifdef QUELB_TEST_HOOKS
    if (i > 0 && argument.starts_with("--test-url=")) {
      options.test_url = std::string(argument.substr(11));
      continue;
    }
#endif
    // Links and template paths never begin with "--": such a word is a switch
    // this program does not have.
    if (i > 0 && argument.starts_with("--") && !options.unknown_option) options.unknown_option = std::string(argument);
    options.arguments.emplace_back(argument);
  }
  return options;
}

main::LinkActions link_actions() {
  main::LinkActions actions;
  actions.handle_deep_link = [](const brumo_vpm::url::Url& url) {
    base::log_info(main::kTarget, "deep link received: {}", base::redact_url(url.href()));
    deep_link_support::handle_deep_link(url);
  };
  actions.spawn_template_import = [](std::vector<fs::path> paths) {
    for (const auto& path : paths) base::log_info(main::kTarget, "template file received: {}", path.string());
    deep_link_support::spawn_template_import(std::move(paths));
  };
  return actions;
}

// The updater as shipped; the test-hooks build alone lets the environment
// point it at another server or switch its signature check off.
updater::UpdaterConfig updater_config() {
  auto config = updater::UpdaterConfig::for_this_program(std::string(kVersion));
#ifdef QUELB_TEST_HOOKS
  const char* endpoint = std::getenv("___QUELB_UPDATER_URL_OVERRIDE_DEBUG_ONLY_FEATURE_YOU_SHOULD_NOT_USE_THIS___");
  if (endpoint != nullptr && base::unicode::is_valid_utf8(endpoint)) config.endpoint_override = endpoint;
  const char* skip = std::getenv(
      "___QUELB_UPDATER_DISABLE_SIGNATURE_VERIFICATION_DEBUG_ONLY_FEATURE_DO_NOT_USE_THIS_OR_YOU_WILL_BE_HACKED___");
  config.skip_signature_check =
      skip != nullptr && std::string_view(skip) == "yes, skip the installer's signature check";
#endif
  return config;
}

// Removes what runs that were killed left behind: every temporary entry of
// theirs (a download's part file, a backup, a copy or a new project not yet
// whole), wherever it lies, and lists a whole copy or new project that one
// was killed before it listed. Whatever another program still writes stays.
void remove_leftovers_of_killed_runs(const brumo_vpm::io::DefaultEnvironmentIo& io, state::SettingsState& settings,
                                     std::stop_token stop) {
  auto finish = [&](std::string_view purpose, const fs::path& folder) -> base::IoResult<void> {
    if (purpose != brumo_vpm::utils::kAddToProjectList) {
      return base::io_error(base::IoErrorKind::Unsupported, fmt::format("unknown work: {}", purpose));
    }
    if (auto listed = commands::list_project_left_unlisted(settings, io, folder); !listed) {
      return base::io_error(base::IoErrorKind::Other, listed.error().message());
    }
    return {};
  };
  const std::size_t removed = brumo_vpm::utils::remove_unfinished_entries(io, stop, finish).size();
  base::log_info(main::kTarget, "files left by earlier runs removed: {}", removed);
}

}  // namespace

int main(int argc, char** argv) {
  base::forget_allocator_tuning();
  Options options = parse_options(argc, argv);
  if (options.unknown_option) {
    std::fprintf(stderr, "QUELB: unknown option %s\n", options.unknown_option->c_str());
    return 2;
  }

  // A stop signal is noted whichever thread it meets, and the program ends in
  // order once the main thread has seen it.
  const int stop_signal_fd = platform::catch_stop_signals();

  install_panic_hook();
  auto io = logging::initialize_logger();
  if (!io) panic(io.error().message());
  install_named_mutex_provider();

  std::error_code cwd_error;
  fs::path cwd = fs::current_path(cwd_error);
  auto acquired = platform::InstanceGuard::acquire(
      io->root(), platform::HandOver{platform::absolute_arguments(options.arguments, cwd), cwd.string()});
  // A start that only hands its command line over keeps no log file.
  const bool handed_over = acquired && acquired->outcome == platform::InstanceGuard::Outcome::HandedOver;
  logging::start_logging(*io, handed_over ? logging::RunLog::ConsoleOnly : logging::RunLog::File);
  if (handed_over) {
    base::log_flush();
    return 0;
  }
  std::unique_ptr<platform::InstanceGuard> guard;
  if (!acquired) {
    base::log_error(main::kTarget, "single instance guard unavailable: {}", acquired.error().message());
  } else if (acquired->outcome == platform::InstanceGuard::Outcome::Alone) {
    base::log_error(main::kTarget, "another instance runs but could not be reached: {}", acquired->detail);
  } else {
    guard = std::move(acquired->guard);
  }

  auto config = state::GuiConfigState::load(std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(*io));
  auto current = config->get();
  const main::LinkActions actions = link_actions();

  std::unique_ptr<platform::WindowShell> shell;
  if (!options.headless) {
    shell = platform::WindowShell::create(&argc, &argv);
    if (!shell) base::log_info(main::kTarget, "no display: running without a window");
  }

  // The commands, their shared state, and the loopback transport in front of them.
  commands::Dispatcher dispatcher(commands::Dispatcher::Options{std::string(kVersion)});
  auto env_io = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(*io);
  dispatcher.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(env_io);
  // What a kill cuts of a whole-file write in a user's project is recorded
  // here, so that the next start removes it.
  brumo_vpm::io::set_project_write_records(env_io);
  brumo_vpm::http::HttpClientConfig http_config;
  http_config.user_agent = std::string(kUserAgent);
  auto http_client = std::make_shared<brumo_vpm::http::CurlHttpClient>(http_config);
  dispatcher.states().manage<brumo_vpm::http::HttpClient>(http_client);
  dispatcher.states().manage<state::GuiConfigState>(config);
  auto settings_state = std::make_shared<state::SettingsState>();
  dispatcher.states().manage<state::SettingsState>(settings_state);
  dispatcher.states().manage<state::PackagesState>(std::make_shared<state::PackagesState>());
  dispatcher.states().manage<state::ChangesState>(std::make_shared<state::ChangesState>());
  dispatcher.states().manage<state::HeldChanges>(std::make_shared<state::HeldChanges>());
  dispatcher.states().manage<state::ProjectAddresses>(std::make_shared<state::ProjectAddresses>());
  dispatcher.states().manage<state::UpdaterState>(std::make_shared<state::UpdaterState>());
  dispatcher.states().manage<templates::TemplatesState>(std::make_shared<templates::TemplatesState>());
  dispatcher.states().manage<updater::UpdaterConfig>(std::make_shared<updater::UpdaterConfig>(updater_config()));
  dispatcher.states().manage<platform::ShellOpener>(std::make_shared<platform::XdgOpener>());
  dispatcher.states().manage<project_list::ProjectListRefresh>(std::make_shared<project_list::ProjectListRefresh>());
  dispatcher.register_handler("util_get_log_entries", [](commands::CommandContext&) -> commands::CommandResult {
    return commands::Json::from(boost::json::value(logging::util_get_log_entries()));
  });
  commands::register_gui_config_getters(dispatcher);
  commands::register_gui_config_setters(dispatcher);
  commands::register_util_commands(dispatcher);
  commands::register_update_commands(dispatcher);
  commands::register_deep_link_commands(dispatcher);
  // Links that arrive from now on are announced to the front end; earlier
  // ones wait in the pending list. Template files given on a command line,
  // this one's or a later start's, go into the user's templates.
  deep_link_support::set_app_handle([&dispatcher](std::string_view event, std::string_view payload) {
    (void)dispatcher.events().emit(event, payload);
  });
  deep_link_support::set_template_importer([env_io](const std::vector<fs::path>& paths) {
    return commands::ui_template_import_result(templates::import_templates(*env_io, paths)).to_json();
  });
  struct StopDeepLinkEvents {
    ~StopDeepLinkEvents() {
      deep_link_support::set_template_importer(nullptr);
      deep_link_support::set_app_handle(nullptr);
    }
  } stop_deep_link_events;
  // Registrations and imports still queued finish while the commands and the
  // events they report to are alive.
  struct StopDeepLinkWork {
    ~StopDeepLinkWork() { deep_link_support::stop_background_work(); }
  } stop_deep_link_work;
  // Written again on every start, so a moved program is registered where it is now.
  if (current->config.use_quelb_for_diz_protocol) deep_link_support::spawn_install_diz_protocol();
  commands::register_environment_packages(dispatcher);
  commands::register_environment_settings(dispatcher);
  commands::register_environment_unity(dispatcher);
  commands::register_project_unity(dispatcher);
  commands::register_project_packages(dispatcher);
  commands::register_project_backup(dispatcher);
  commands::register_project_address(dispatcher);
  commands::register_environment_templates(dispatcher);
  commands::register_environment_projects(dispatcher);
  // The editors are refreshed from Unity Hub once, a moment after start. The
  // program waits for a refresh under way before it ends: the process's
  // teardown would pull the libraries it uses from under it.
  std::jthread hub_refresh([settings_state, config, env_io](std::stop_token stop) {
    brumo_vpm::diz_db::update_unity_hub_at_startup(
        brumo_vpm::diz_db::unity_hub_update_state(),
        [&] { return state::refresh_unity_from_hub(*settings_state, *config, *env_io, stop); }, std::chrono::seconds(1),
        stop);
  });
  std::jthread leftovers([env_io, settings_state](std::stop_token stop) {
    remove_leftovers_of_killed_runs(*env_io, *settings_state, stop);
  });
  // The program's end begins before it waits for anything: a start that comes
  // meanwhile opens a program of its own, and the running calls and the
  // refresh are all asked to stop at once, as one may wait for another (the
  // refresh and a call share one update from Unity Hub). Every transfer ends
  // now, so no server that trickles or stalls holds the end up, and the
  // downloads remove their part files.
  auto begin_ending = [&guard, &dispatcher, &hub_refresh, &leftovers, &http_client] {
    guard.reset();
    dispatcher.request_stop();
    hub_refresh.request_stop();
    leftovers.request_stop();
    http_client->shut_down();
  };

  platform::WindowShell* shell_for_version = shell.get();
  commands::uri_custom_scheme::Context script{io->root(), config, [shell_for_version] {
                                                return shell_for_version ? shell_for_version->webview_version()
                                                                         : std::string("unknown");
                                              }};
  std::shared_ptr<const server::AssetProvider> assets = frontend_assets::embedded_provider();
  server::Server transport;
  server::ServerConfig transport_config;
  transport_config.dispatcher = &dispatcher;
  transport_config.assets = assets;
  // The page sees the script at its own origin; the scheme's one handler answers it, as it would under "brumo:".
  transport_config.startup_script = [&script](std::string_view target) {
    auto response = commands::uri_custom_scheme::handle(
        script, fmt::format("{}://localhost{}", commands::uri_custom_scheme::kScheme, target));
    server::ScriptAnswer answer{.status = static_cast<unsigned>(response.status), .body = std::move(response.body)};
    for (auto& [name, value] : response.headers) {
      if (name == "content-type") answer.content_type = std::move(value);
    }
    return answer;
  };
  // A browser opens where the window does: the first unfinished setup page, or the projects.
  transport_config.start_page = [config, assets] {
    std::string page(commands::start::first_page(config->get()->config.setup_process_progress));
    return assets->find(page) ? page : std::string("/");
  };
  auto started = transport.start(std::move(transport_config));
  if (!started) panic(fmt::format("starting the loopback server: {}", started.error().message()));
  logging::set_app_handle([&transport](std::string_view event, const boost::json::value& payload) {
    (void)transport.emit(event, brumo_vpm::json::write(payload, brumo_vpm::json::Layout::Compact));
  });
  struct StopLogEvents {
    ~StopLogEvents() { logging::set_app_handle(nullptr); }
  } stop_log_events;

  // The window signs in as a browser does, and is sent on to the first page.
  std::string url = started->auth_url;
  std::optional<brumo_vpm::url::Origin> origin;
  if (auto parsed = brumo_vpm::url::Url::parse(started->base_url)) origin = parsed->origin();
#ifdef QUELB_TEST_HOOKS
  if (options.test_url) {
    url = *options.test_url;
    if (auto parsed = brumo_vpm::url::Url::parse(url)) origin = parsed->origin();
  }
#endif

  // What start-up logged is in the recent entries before any page can ask for them.
  base::log_flush();
  if (!shell) {
    // Without a window the signed-in pages show the choosers.
    platform::set_dialogs(transport.page_dialogs());
#ifdef QUELB_TEST_HOOKS
    // Browser tests that do not look at the choosers answer them from a script.
    platform::testing::install_scripted_dialogs_from_environment();
#endif
    std::printf("QUELB: %s\n", url.c_str());
    std::fflush(stdout);
    if (guard) {
      guard->listen([&actions](platform::HandOver hand_over) {
        main::single_instance_callback(actions, nullptr, hand_over.arguments, hand_over.working_directory);
      });
    }
    main::process_command_line(actions, options.arguments);
    base::log_info(main::kTarget, "stopping on signal {}", platform::wait_for_stop_signal());
    begin_ending();
    base::log_flush();
    return 0;
  }

  // With a window, closing it ends the program, and so does a stop signal.
  platform::take_stop_signals_here();
  platform::install_gtk_dialogs(*shell);
#ifdef QUELB_TEST_HOOKS
  platform::testing::install_scripted_dialogs_from_environment();
#endif
  auto saver = std::make_shared<commands::start::WindowSizeSaver>(config);
  platform::WindowOptions window;
  window.title = std::string(commands::start::kWindowTitle);
  window.url = url;
  if (auto size = commands::start::initial_window_size(current->config.window_size)) {
    window.size = platform::WindowSize{size->width, size->height};
  }
  window.maximized = current->config.fullscreen;
  window.allow_navigation = [origin](std::string_view target) {
    return origin && commands::start::is_app_origin_url(target, *origin);
  };
  window.on_resize = [saver](double width, double height, double scale, bool maximized) {
    saver->on_resize(width, height, scale, maximized);
  };
#ifdef QUELB_TEST_HOOKS
  // Tests of the window call commands over a connection of their own.
  std::printf("QUELB-TEST: signed in at %s\n", started->auth_url.c_str());
  std::fflush(stdout);
  window.on_load_finished = [] {
    std::printf("QUELB-TEST: page loaded\n");
    std::fflush(stdout);
  };
#endif
  shell->open_main_window(std::move(window));
  if (guard) {
    platform::WindowShell* shell_ptr = shell.get();
    guard->listen([shell_ptr, &actions](platform::HandOver hand_over) {
      shell_ptr->post([shell_ptr, &actions, hand_over = std::move(hand_over)] {
        main::single_instance_callback(actions, shell_ptr->main_window(), hand_over.arguments,
                                       hand_over.working_directory);
      });
    });
  }
  main::process_command_line(actions, options.arguments);
  shell->run(stop_signal_fd);
  begin_ending();
  base::log_flush();
  return 0;
}
