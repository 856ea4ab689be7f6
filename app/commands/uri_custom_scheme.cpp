/*
 * Answers requests under the program's own URL scheme with a script that assigns one JSON object
 * to a global variable. handle() splits the request and compares scheme and path; global_info_js()
 * builds the reply from the Context alone, so it can also be called without going through
 * handle(). The only thing kept between calls is the folder text in app_data_folder().
 */
#include "app/commands/uri_custom_scheme.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "app/platform/os_info.hpp"
#include "app/version.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/redact.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/writer.hpp"

namespace quelb::commands::uri_custom_scheme {

namespace {

// Both members are views into the URI given to split(), or into a string literal, so the URI's
// text must outlive them.
struct SplitUri {
  std::string_view scheme;
  std::string_view path;
};

// The scheme and the path without query or fragment. A URI without a path has
// the path "/".
SplitUri split(std::string_view uri) {
  SplitUri out;
  auto colon = uri.find(':');
  if (colon == std::string_view::npos) return out;
  out.scheme = uri.substr(0, colon);
  std::string_view rest = uri.substr(colon + 1);
  // Query and fragment go before the host is looked at, so a slash inside them is not taken for
  // the start of the path: "//h?n=/a" becomes "//h", which has no path and so ends as "/".
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  out.path = rest.empty() ? std::string_view("/") : rest;
  return out;
}

Response not_found(std::string body) { return Response{404, {}, std::move(body)}; }

}  // namespace

Response handle(const Context& context, std::string_view uri) {
  base::log_info(kTarget, "recived request: {}", base::redact_url(uri));
  SplitUri parts = split(uri);
  // A text without a colon has an empty scheme and ends here too.
  if (parts.scheme != kScheme) return not_found("bad sceme");
  if (parts.path == "/global-info.js") return global_info_js(context);
  return not_found("bad url");
}

Response global_info_js(const Context& context) {
  auto config = context.gui_config->get();
  std::string data_folder = base::paths::to_utf8_lossy(context.data_folder);
  if (!data_folder.ends_with('/')) data_folder.push_back('/');

  boost::json::object info;
  info.reserve(13);
  info.emplace("language", config->config.language);
  info.emplace("theme", config->config.theme);
  info.emplace("version", kVersion);
  info.emplace("commitHash", kCommitHash);
  info.emplace("osType", platform::kOsType);
  info.emplace("arch", platform::kArch);
  info.emplace("osInfo", platform::os_info());
  // Calling an empty std::function throws, hence the test first.
  info.emplace("webviewVersion", context.webview_version ? context.webview_version() : std::string("unknown"));
  info.emplace("appData", app_data_folder());
  // The built-in default Unity arguments, shown while the user has set none.
  info.emplace("defaultUnityArguments", boost::json::array());
  info.emplace("vpmHomeFolder", data_folder);
  info.emplace("checkForUpdates", true);
  info.emplace("shouldInstallDeepLink", true);

  Response response;
  response.headers.emplace_back("content-type", "application/javascript");
  response.body = "globalThis.brumoGlobalInfo = " + brumo_vpm::json::write(info, brumo_vpm::json::Layout::Compact);
  return response;
}

const std::string& app_data_folder() {
  static const std::string folder = [] {
    auto local = brumo_vpm::io::local_app_data_folder();
    // A root folder is its own parent and a bare relative name has none; both give the empty text.
    // "/a/b" gives "/a".
    if (!local || !local->has_parent_path() || local->parent_path() == *local) return std::string();
    return base::paths::to_utf8_lossy(local->parent_path());
  }();
  return folder;
}

}  // namespace quelb::commands::uri_custom_scheme
