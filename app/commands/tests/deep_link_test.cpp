/*
 * Follows a deep link from its text to the waiting request, the event that announces it and the
 * commands by which the page fetches it. Waiting requests, the app handle, the template importer
 * and the import count live outside the dispatcher and are shared by the whole process, so the
 * fixture resets them around each test. Template imports run in the background and are counted
 * until the page clears the count. The last test registers the link scheme in a temporary folder
 * and reads back what was written.
 */
#include "app/deep_links/deep_link_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "app/commands/deep_link.hpp"
#include "app/commands/records_environment.hpp"
#include "app/commands/tests/call_helper.hpp"
#include "base/log.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::deep_link_support {
namespace {

namespace fs = std::filesystem;
using commands::testing::call;

using base::testing::ScopedEnv;

// Joins the deep link code to a dispatcher of its own. An event goes from the app handle to the
// dispatcher's hub and from there through the forwarder into `events_`, where the tests read it.
class DeepLinkTest : public ::testing::Test {
 protected:
  DeepLinkTest() {
    // Requests left by an earlier test in the same process would otherwise be handed out here.
    clear_pending();
    commands::register_deep_link_commands(dispatcher_);
    dispatcher_.events().set_forwarder([this](std::string_view event, std::string_view payload) {
      // Imports raise their events on a background thread, so the list is written and read under
      // the lock.
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(payload));
    });
    set_app_handle(
        [this](std::string_view event, std::string_view payload) { (void)dispatcher_.events().emit(event, payload); });
  }
  ~DeepLinkTest() override {
    // The handle's lambda uses this fixture, so it has to go while the members are still alive;
    // the body of a destructor runs before they are destroyed.
    set_app_handle(nullptr);
    set_template_importer(nullptr);
    clear_pending();
    non_toasted_import_count() = 0;
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The text has to parse as a URL, as `value` throws otherwise; the links refused below are all
  // well-formed URLs that the handler itself turns down.
  static void link(std::string_view text) { handle_deep_link(brumo_vpm::url::Url::parse(text).value()); }
  std::string take() { return call(dispatcher_, "deep_link_take_add_repository")->json; }

  base::ScopedLogCapture log_;
  commands::Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
  std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST_F(DeepLinkTest, TurnsALinkIntoOnePendingRequestOrRefusesIt) {
  struct Row {
    std::string link;
    std::string pending;  // the taken request, or "null"
    // Holds error entries only, so an empty list does not mean the link was accepted: a header
    // without a colon and a link without a url are refused with no error logged.
    std::vector<std::string> errors;
  };
  const std::string base = "diz://vpm/addRepo?url=https%3A%2F%2Frepo.example%2Findex.json";
  const std::string request = R"({"url":"https://repo.example/index.json","headers":)";
  // A header is split at its first colon, so `X-Note:a:b` has the value `a:b`, and a plus sign
  // decodes to a space. Of two headers with one name the last wins: A:1, B:2, A:3 leaves A as 3.
  // An unknown parameter is logged but the request stays, while a second url drops it. Host and
  // path are compared with their case, and a refused link is logged with its query values
  // redacted.
  const Row rows[] = {
      {base, request + "{}}", {}},
      {base + "&headers[]=X-Note:a:b", request + R"({"X-Note":"a:b"}})", {}},
      {base + "&headers[]=Accept-Language:+en", request + R"({"Accept-Language":" en"}})", {}},
      {base + "&headers[]=A:1&headers[]=B:2&headers[]=A:3", request + R"({"A":"3","B":"2"}})", {}},
      {base + "&foo=1", request + "{}}", {"Unknown query parameter: foo"}},
      {base + "&url=https://other.example", "null", {"Duplicate url query parameter"}},
      {"diz://vpm/addRepo?url=ftp%3A%2F%2Frepo.example%2Fx", "null", {"Invalid to remove url: ftp://repo.example/x"}},
      {"diz://vpm/addRepo?url=not-a-url", "null", {"Invalid to remove url: not-a-url"}},
      {base + "&headers[]=no-colon", "null", {}},
      {"diz://vpm/addRepo?headers[]=A:1", "null", {}},
      {"diz://vpm/addrepo?url=https://r.example", "null", {"Unknown deep link: diz://vpm/addrepo?url=<redacted>"}},
      {"diz://other/addRepo?url=https://r.example", "null", {"Invalid deep link: diz://other/addRepo?url=<redacted>"}},
      {"diz://VPM/addRepo", "null", {"Invalid deep link: diz://VPM/addRepo"}},
      {"https://vpm/addRepo", "null", {"Invalid deep link: https://vpm/addRepo"}},
      // Headers travel with every request to the repository: nothing may
      // split a header line or bend its name.
      {base + "&headers[]=Bad+Name:x",
       "null",
       {"Invalid header in deep link: diz://vpm/addRepo?url=<redacted>&headers[]=<redacted>"}},
      {base + "&headers[]=X:a%0D%0AInjected:%20yes",
       "null",
       {"Invalid header in deep link: diz://vpm/addRepo?url=<redacted>&headers[]=<redacted>"}},
      {base + "&headers[]=X:a%00b",
       "null",
       {"Invalid header in deep link: diz://vpm/addRepo?url=<redacted>&headers[]=<redacted>"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    log_.sink().clear();
    link(row.link);
    // Taking the request also removes it, so the next row starts with nothing waiting.
    EXPECT_EQ(take(), row.pending);
    EXPECT_EQ(log_.sink().messages(base::LogLevel::Error), row.errors);
    for (const auto& entry : log_.sink().entries()) EXPECT_EQ(entry.target, kLogTarget);
  }
}

TEST_F(DeepLinkTest, AnnouncesEachRequestAndHandsOutTheNewestFirst) {
  EXPECT_EQ(call(dispatcher_, "deep_link_has_add_repository")->json, "false");
  link("diz://vpm/addRepo?url=https://first.example/");
  link("diz://vpm/addRepo?url=https://second.example/");
  // The payload is null: the event only says that something waits, and the page has to fetch the
  // request itself.
  EXPECT_EQ(events(), (std::vector<std::string>{"deep-link-add-repository null", "deep-link-add-repository null"}));
  EXPECT_EQ(call(dispatcher_, "deep_link_has_add_repository")->json, "true");
  EXPECT_EQ(take(), R"({"url":"https://second.example/","headers":{}})");
  EXPECT_EQ(take(), R"({"url":"https://first.example/","headers":{}})");
  EXPECT_EQ(take(), "null");

  // Before start-up sets the handle, a request raises no event but waits.
  set_app_handle(nullptr);
  link("diz://vpm/addRepo?url=https://early.example/");
  EXPECT_EQ(events().size(), 2u);
  EXPECT_TRUE(has_add_repository());
}

TEST_F(DeepLinkTest, CountsFinishedImportsUntilTheFrontEndClearsThem) {
  // Stands in for the real importer and reports each path as imported, so the `imported` number
  // equals the number of paths.
  set_template_importer(
      [](const std::vector<fs::path>& paths) { return commands::TemplateImportResult{paths.size(), {}}.to_json(); });
  spawn_template_import({"/t/a.quelbtemplate", "/t/b.quelbtemplate"});
  spawn_template_import({"/t/c.quelbtemplate"});
  // An empty list neither raises an event nor adds to the count, as the expectations below show.
  spawn_template_import({});
  wait_for_background_work();
  EXPECT_EQ(events(), (std::vector<std::string>{R"(templates-imported {"imported":2,"failed":0,"duplicates":[]})",
                                                R"(templates-imported {"imported":1,"failed":0,"duplicates":[]})"}));
  // Counts finished imports, not templates: three files in two imports give 2. Reading the count
  // also clears it, hence the 0 on the next call.
  EXPECT_EQ(call(dispatcher_, "deep_link_imported_clear_non_toasted_count")->json, "2");
  EXPECT_EQ(call(dispatcher_, "deep_link_imported_clear_non_toasted_count")->json, "0");

  // Asked to take away more than there is, the count stops at zero.
  import_templates_task({"/t/d.quelbtemplate"});
  // The count is 1 at this point. It is unsigned, so taking away 5 without a limit would wrap
  // round to a huge number.
  EXPECT_EQ(call(dispatcher_, "deep_link_reduce_imported_clear_non_toasted_count", R"({"reduce":5})")->json, "null");
  EXPECT_EQ(call(dispatcher_, "deep_link_imported_clear_non_toasted_count")->json, "0");
}

TEST_F(DeepLinkTest, WithoutATemplateImporterNothingIsCounted) {
  import_templates_task({"/t/a.quelbtemplate"});
  EXPECT_EQ(non_toasted_import_count().load(), 0u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(log_.sink().messages(base::LogLevel::Error),
            std::vector<std::string>{"template files cannot be imported in this build: 1 file(s) left alone"});
}

TEST_F(DeepLinkTest, AFailedRegistrationIsAnsweredAsAFailure) {
  base::testing::TempDir dir;
  // A plain file used as the data folder makes each attempt to create a folder beneath it fail.
  dir.write("not-a-folder", "");
  ScopedEnv data("XDG_DATA_HOME", (dir / "not-a-folder").string());
  // Redirected as well, so that the registration does not touch the settings of the user who runs
  // the tests.
  ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  auto answer = call(dispatcher_, "deep_link_install_diz");
  EXPECT_EQ(answer->kind, commands::Answer::Kind::Rejected);
  EXPECT_TRUE(answer->json.starts_with(R"({"type":"Unrecoverable","message":"failed to create )")) << answer->json;

  ScopedEnv usable("XDG_DATA_HOME", (dir / "data").string());
  EXPECT_EQ(call(dispatcher_, "deep_link_install_diz")->json, "null");
  auto entry = dir.read("data/applications/com.kelvoran.brumo-gui.desktop");
  // The entry starts this very program with `link` and the address, which the desktop puts in
  // place of `%u`. The entry alone does not make it the handler; the line in `mimeapps.list`
  // checked next ties the scheme to it.
  EXPECT_NE(entry.find("Exec=" + current_executable()->string() + " link %u"), std::string::npos);
  EXPECT_NE(dir.read("config/mimeapps.list").find("x-scheme-handler/diz=com.kelvoran.brumo-gui.desktop;"),
            std::string::npos);
}

}  // namespace
}  // namespace quelb::deep_link_support
