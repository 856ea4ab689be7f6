#include "app/commands/gui_config_setters.hpp"

#include <algorithm>
#include <stdexcept>

#include "app/commands/dispatcher.hpp"
#include "app/state/config.hpp"

namespace quelb::commands {

namespace {

using state::GuiConfig;

// The table checked the names already; an unknown one is a fault here.
state::SetupPages setup_page(std::string_view name) {
  for (auto page : state::kAllSetupPages) {
    if (state::to_string(page) == name) return page;
  }
  throw std::logic_error("unknown setup page " + std::string(name));
}

base::LogLevel log_level(std::string_view name) {
  for (auto level : {base::LogLevel::Error, base::LogLevel::Warn, base::LogLevel::Info, base::LogLevel::Debug,
                     base::LogLevel::Trace}) {
    if (base::to_string(level) == name) return level;
  }
  throw std::logic_error("unknown log level " + std::string(name));
}

state::UnityHubAccessMethod access_method(std::string_view name) {
  for (auto method : {state::UnityHubAccessMethod::ReadConfig, state::UnityHubAccessMethod::CallHub}) {
    if (state::to_string(method) == name) return method;
  }
  throw std::logic_error("unknown Unity Hub access method " + std::string(name));
}

}  // namespace

void register_gui_config_setters(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_set_language", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.language = args.string("language");
                              }));
  dispatcher.register_handler("environment_set_theme",
                              config_setter([](GuiConfig& c, const Arguments& args) { c.theme = args.string("theme"); }));
  dispatcher.register_handler("environment_set_project_sorting", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.project_sorting = args.string("sorting");
                              }));
  dispatcher.register_handler("environment_set_project_view_mode", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.project_view_mode = args.string("projectViewMode");
                              }));
  // Bits that belong to no page stay as they are.
  dispatcher.register_handler("environment_finished_setup_page", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.setup_process_progress |= state::bit(setup_page(args.string("page")));
                              }));
  dispatcher.register_handler("environment_clear_setup_process",
                              config_setter([](GuiConfig& c, const Arguments&) { c.setup_process_progress = 0; }));
  // Kept as sent, order and repetitions included: only the log page reads it.
  dispatcher.register_handler("environment_set_logs_level", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.logs_level.clear();
                                for (const auto& name : args.strings("logsLevel")) c.logs_level.push_back(log_level(name));
                              }));
  dispatcher.register_handler("environment_set_gui_animation", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_animation = args.boolean("guiAnimation");
                              }));
  dispatcher.register_handler("environment_set_gui_compact", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_compact = args.boolean("guiCompact");
                              }));
  dispatcher.register_handler("environment_set_unity_hub_access_method",
                              config_setter([](GuiConfig& c, const Arguments& args) {
                                c.unity_hub_access_method = access_method(args.string("unityHubAccessMethod"));
                              }));
  // Ids compare byte for byte; marking adds an id once, unmarking removes
  // every copy a hand-edited file may hold.
  dispatcher.register_handler("environment_set_template_favorite", config_setter([](GuiConfig& c, const Arguments& args) {
                                const auto& id = args.string("templateId");
                                auto& favorites = c.favorite_templates;
                                if (args.boolean("favorite")) {
                                  if (std::ranges::find(favorites, id) == favorites.end()) favorites.push_back(id);
                                } else {
                                  std::erase(favorites, id);
                                }
                              }));
  // Repository visibility: any id may be hidden, a known repository's or not;
  // the front end does the hiding.
  dispatcher.register_handler("environment_hide_repository", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_hidden_repositories.insert(args.string("repository"));
                              }));
  dispatcher.register_handler("environment_show_repository", config_setter([](GuiConfig& c, const Arguments& args) {
                                c.gui_hidden_repositories.erase(args.string("repository"));
                              }));
  dispatcher.register_handler("environment_set_hide_local_user_packages",
                              config_setter([](GuiConfig& c, const Arguments& args) {
                                c.hide_local_user_packages = args.boolean("value");
                              }));
}

}  // namespace quelb::commands
