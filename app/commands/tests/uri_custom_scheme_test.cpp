/*
 * Checks the handler of the brumo scheme, which serves a single script that puts a JSON record of
 * settings and system facts into a global variable. Requests go through handle() with a context of
 * data folder, config state and a callback for the webview version. The tests cut the assignment
 * off the body and parse the rest, so they see the record as the page would.
 */
#include "app/commands/uri_custom_scheme.hpp"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include "app/platform/os_info.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::commands::uri_custom_scheme {
namespace {

using base::testing::TempDir;

// What follows this prefix must be pure JSON for script_record to parse it.
constexpr std::string_view kPrefix = "globalThis.brumoGlobalInfo = ";

class UriCustomScheme : public ::testing::Test {
 protected:
  UriCustomScheme() {
    // The folder's name comes back in vpmHomeFolder, which shows that the value is taken from this
    // root.
    auto io = std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "DEZavuVereridAvudavodi");
    state_ = state::GuiConfigState::load(io);
    context_ = Context{io->root(), state_, [] { return std::string("2.42.5"); }};
  }

  boost::json::object script_record(const Response& response) {
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.starts_with(kPrefix));
    // The parser throws on text after the object, so a trailing semicolon would fail here too.
    return boost::json::parse(response.body.substr(kPrefix.size())).as_object();
  }

  TempDir dir_;
  std::shared_ptr<state::GuiConfigState> state_;
  Context context_;
};

// The path is matched exactly, including case and a final slash, while a query is ignored. The
// scheme is compared as spelled, so the capital form is refused.
TEST_F(UriCustomScheme, ServesTheScriptAndRefusesEverythingElse) {
  struct Row {
    std::string_view uri;
    int status;
    std::string_view body;  // for refusals
  };
  for (const Row& row : {
           Row{"brumo://localhost/global-info.js", 200, ""},
           Row{"brumo://localhost/global-info.js?v=1", 200, ""},
           Row{"brumo://localhost/global-info.js/", 404, "bad url"},
           Row{"brumo://localhost/", 404, "bad url"},
           Row{"brumo://localhost", 404, "bad url"},
           Row{"brumo://localhost/Global-Info.js", 404, "bad url"},
           Row{"http://localhost/global-info.js", 404, "bad sceme"},
           Row{"BRUMO://localhost/global-info.js", 404, "bad sceme"},
       }) {
    SCOPED_TRACE(row.uri);
    Response response = handle(context_, row.uri);
    EXPECT_EQ(response.status, row.status);
    if (row.status == 200) {
      EXPECT_EQ(response.headers,
                (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/javascript"}}));
    } else {
      EXPECT_EQ(response.body, row.body);
      EXPECT_TRUE(response.headers.empty());
    }
  }
}

TEST_F(UriCustomScheme, ScriptRecordInOrderAndCompact) {
  {
    auto edit = state_->load_mut();
    edit->language = "ja";
    edit->default_unity_arguments = std::vector<std::string>{"-debugCodeOptimization"};
    // save() is called on the moved edit, which must not be used afterwards.
    ASSERT_TRUE(std::move(edit).save());
  }
  Response response = handle(context_, "brumo://localhost/global-info.js");
  EXPECT_EQ(response.body.find('\n'), std::string::npos);
  EXPECT_FALSE(response.body.ends_with(";"));
  boost::json::object info = script_record(response);
  std::vector<std::string> keys;
  // A Boost.JSON object keeps the order in which members were parsed, so this compares the order
  // in the script as well as the names.
  for (const auto& member : info) keys.emplace_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"language", "theme", "version", "commitHash", "osType", "arch", "osInfo",
                                            "webviewVersion", "appData", "defaultUnityArguments", "vpmHomeFolder",
                                            "checkForUpdates", "shouldInstallDeepLink"}));
  EXPECT_EQ(info.at("language"), "ja");
  EXPECT_EQ(info.at("version"), "1.1.10");
  // Only the length of a full Git hash is checked, as the value differs from one commit to the
  // next.
  EXPECT_EQ(info.at("commitHash").as_string().size(), 40u);
  EXPECT_EQ(info.at("osType"), "Linux");
  EXPECT_EQ(info.at("osInfo").as_string(), platform::os_info());
  EXPECT_EQ(info.at("webviewVersion"), "2.42.5");
  // Empty although the config was given an argument above: this member does not report that
  // setting.
  EXPECT_TRUE(info.at("defaultUnityArguments").as_array().empty());
  // The path is served with a slash at its end.
  EXPECT_EQ(info.at("vpmHomeFolder").as_string(), (dir_ / "DEZavuVereridAvudavodi").string() + "/");
  EXPECT_EQ(info.at("checkForUpdates"), true);
  EXPECT_EQ(info.at("shouldInstallDeepLink"), true);
}

// The record is built anew for every request, so a saved change shows without a restart.
TEST_F(UriCustomScheme, NextLoadSeesAChangedTheme) {
  EXPECT_EQ(script_record(global_info_js(context_)).at("theme"), "system");
  auto edit = state_->load_mut();
  edit->theme = "dark";
  ASSERT_TRUE(std::move(edit).save());
  EXPECT_EQ(script_record(global_info_js(context_)).at("theme"), "dark");
}

TEST_F(UriCustomScheme, RequestLineIsLoggedWithoutSecrets) {
  // Created after the fixture has loaded its config, so only the request's own line is captured.
  base::ScopedLogCapture capture;
  handle(context_, "brumo://localhost/global-info.js?token=abc");
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Info),
            std::vector<std::string>{"recived request: brumo://localhost/global-info.js?token=<redacted>"});
}

}  // namespace
}  // namespace quelb::commands::uri_custom_scheme
