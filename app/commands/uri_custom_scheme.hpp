#pragma once
// The program's own URL scheme "brumo" and its one resource, "/global-info.js":
// a script that hands the front end what it needs before its own code runs
// (language, theme, version, platform, folders).
//
// On Linux the web view and a browser both load the front end from the
// loopback transport, which serves the script at "/global-info.js" of its own
// origin (app/server/protocol.hpp) with global_info_js's body; handle() is the
// scheme's own entry for a shell that registers "brumo:" itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/state/config.hpp"

namespace quelb::commands::uri_custom_scheme {

inline constexpr std::string_view kTarget = "QUELB::commands::uri_custom_scheme";
inline constexpr std::string_view kScheme = "brumo";

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// What the script reads from the running program.
struct Context {
  std::filesystem::path data_folder;  // the root of the environment's file access
  std::shared_ptr<const state::GuiConfigState> gui_config;
  // The web view's version text; "unknown" when there is no web view or it
  // cannot say.
  std::function<std::string()> webview_version;
};

// 200 with the script for "/global-info.js" (a query is ignored), 404 "bad url"
// for any other path, 404 "bad sceme" for any other scheme.
Response handle(const Context& context, std::string_view uri);
Response global_info_js(const Context& context);

// The parent of the user's local application data folder; empty when there is
// none. Computed once per process.
const std::string& app_data_folder();

}  // namespace quelb::commands::uri_custom_scheme
