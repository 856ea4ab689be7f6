/*
 * Runs the repository and package commands through a real dispatcher and checks both the JSON they
 * answer and what they leave on disk. The fixture gives them a temporary data folder, a local HTTP
 * server and scripted dialogs, and shares the settings and package states with the test, which can
 * then look at the cached list directly. Commands may answer from a settings snapshot that stays
 * fresh for a while, so a test writes its files before the first call or waits before changing
 * them. Checks of saved settings read the file anew and bypass that snapshot.
 */
#include "app/commands/environment_packages.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/testing/scripted_dialogs.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::commands {
namespace {

namespace fs = std::filesystem;
using testing::call;

// Builds one member of a "versions" object, for example
// "1.0.0":{"name":"com.pre","version":"1.0.0"}. The yanked mark goes in before the closing brace.
// Nothing is escaped, so names and versions must be free of quotes and backslashes.
std::string version_entry(std::string_view name, std::string_view version, bool yanked = false) {
  std::string out = "\"" + std::string(version) + R"(":{"name":")" + std::string(name) + R"(","version":")" +
                    std::string(version) + "\"";
  if (yanked) out += R"(,"brumo":{"yanked":true})";
  return out + "}";
}

// A repository with a prerelease on top, a yanked top version, and a package
// whose only version is yanked.
std::string repository(std::string_view id, std::string_view name = "Served") {
  std::string out = "{";
  // An empty id leaves the key out altogether rather than writing an empty string; the tests use
  // this for a repository that has to be known by its URL.
  if (!id.empty()) out += R"("id":")" + std::string(id) + "\",";
  out += R"("name":")" + std::string(name) + R"(","packages":{)";
  out += R"("com.pre":{"versions":{)" + version_entry("com.pre", "1.0.0") + "," +
         version_entry("com.pre", "1.1.0-beta.1") + "}},";
  out += R"("com.yank":{"versions":{)" + version_entry("com.yank", "2.0.0", true) + "," +
         version_entry("com.yank", "1.5.0") + "}},";
  out += R"("com.gone":{"versions":{)" + version_entry("com.gone", "1.0.0", true) + "}}";
  return out + "}}";
}

// Holds everything the commands work on. Tests call ok() where an Ok answer is expected and run()
// where a refusal is, then compare the answer with saved() and the files in dir_.
class EnvironmentPackagesTest : public ::testing::Test {
 protected:
  // The template argument is the type a state is registered under, so the HTTP client is stored as
  // the interface and not as the curl class. The GUI config is not among these states: tests of
  // environment_repositories_info call manage_config() first.
  EnvironmentPackagesTest() {
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(std::make_shared<brumo_vpm::http::CurlHttpClient>());
    dispatcher_.states().manage<state::SettingsState>(settings_);
    dispatcher_.states().manage<state::PackagesState>(packages_);
    register_environment_packages(dispatcher_);
  }

  // The extra text is pasted right after the array, so it must bring its own leading comma, as in
  // ,"showPrereleasePackages":true.
  void write_settings(std::string_view user_repos, std::string_view extra = "") {
    dir_.write("settings.json", std::string(R"({"userRepos":)") + std::string(user_repos) + std::string(extra) + "}");
  }

  // The answers the next dialogs give, one a line ("cancel" cancels).
  void answer_dialogs(std::string_view answers) { dialogs_.answer(answers); }

  // Keeps package-list builds off the network: only the test's server is asked.
  void ignore_predefined() {
    dir_.write("brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  }

  // The file has to be written before the load, which reads it through io_ and gives the state to
  // register.
  void manage_config(std::string_view file) {
    dir_.write("brumo/gui-config.json", file);
    dispatcher_.states().manage<state::GuiConfigState>(state::GuiConfigState::load(io_));
  }

  // Turns "no such command" into a Rejected answer, so that a mistyped name shows up as a failed
  // comparison and not as an access to an empty optional.
  Answer run(std::string command, std::string args = "{}") {
    auto answer = call(dispatcher_, std::move(command), std::move(args));
    if (!answer) return Answer{Answer::Kind::Rejected, "\"not a command\""};
    return *answer;
  }

  // The command is copied into run() because the failure message still needs it. A wrong kind is
  // recorded without stopping the test, and the JSON is returned either way.
  std::string ok(std::string command, std::string args = "{}") {
    auto answer = run(command, std::move(args));
    EXPECT_EQ(answer.kind, Answer::Kind::Ok) << command << ": " << answer.json;
    return answer.json;
  }

  // The settings as saved, freshly read.
  brumo_vpm::environment::Settings saved() const { return *brumo_vpm::environment::Settings::load(*io_); }

  // The order of the members matters. The dialogs and io_ take their paths from dir_, and
  // settings_ takes its URLs from server_, so those two come first. The dispatcher comes last and
  // is destroyed first, while the folder, the server and the states its handlers use still exist.
  base::testing::TempDir dir_;
  platform::testing::DialogScript dialogs_{dir_ / "dialogs"};
  base::testing::HttpServer server_;
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_.path());
  // The predefined repositories live on the test's server too, so nothing
  // here reaches outside the machine.
  std::shared_ptr<state::SettingsState> settings_ =
      std::make_shared<state::SettingsState>(brumo_vpm::repository::PredefinedRepositoryUrls{
          *brumo_vpm::url::Url::parse(server_.url("/official")), *brumo_vpm::url::Url::parse(server_.url("/curated"))});
  std::shared_ptr<state::PackagesState> packages_ = std::make_shared<state::PackagesState>();
  Dispatcher dispatcher_{Dispatcher::Options{"1.0.0"}};
};

TEST_F(EnvironmentPackagesTest, RepositoriesInfoListsUserRepositoriesWithTheirPositions) {
  manage_config(R"({"guiHiddenRepositories":["com.ziruro.repos.curated","b"],"hideLocalUserPackages":true})");
  write_settings(R"([{"localPath":"Repos/a.json","name":"A","url":"https://EXAMPLE.com:443/a","id":"a"},
                     {"localPath":"Repos/none.json"},
                     {"localPath":"Repos/b.json","url":"https://example.com/b"}])",
                 R"(,"showPrereleasePackages":true)");
  // The index is the position in settings.json, not in the answer: the second entry has neither id
  // nor URL and is left out, yet the third keeps index 2. An entry without an id is identified by
  // its URL, which also stands in for a missing name. The first URL comes back normalized, with a
  // lower-case host and without the default port.
  EXPECT_EQ(ok("environment_repositories_info"),
            R"({"user_repositories":[{"index":0,"id":"a","url":"https://example.com/a","display_name":"A"},)"
            R"({"index":2,"id":"https://example.com/b","url":"https://example.com/b",)"
            R"("display_name":"https://example.com/b"}],)"
            R"("hidden_user_repositories":["com.ziruro.repos.curated","b"],"hide_local_user_packages":true,)"
            R"("show_prerelease_packages":true,"unreachable_repositories":[]})");
}

// The repositories the last download could not reach, named as the pages
// name them, and whether the package list still holds a copy of each.
TEST_F(EnvironmentPackagesTest, RepositoriesInfoNamesTheRepositoriesTheLastDownloadCouldNotReach) {
  manage_config("{}");
  server_.on("/curated", base::testing::HttpResponse::ok(R"({"name":"Curated","id":"com.ziruro.repos.curated"})"));
  server_.on("/up", base::testing::HttpResponse::ok(repository("com.up")));
  server_.on("/down", base::testing::HttpResponse::status_only(503));
  // The copy on disk calls itself "Down Listing" while the settings entry says "Down", so the
  // answer shows which of the two names is used.
  dir_.write("Repos/down.json",
             R"({"repo":{"name":"Down Listing","id":"com.down","url":")" + server_.url("/down") + R"("}})");
  // Doubled braces are literal ones in a fmt format string. The local paths are absolute here,
  // unlike the relative ones in most other tests.
  write_settings(fmt::format(R"([{{"localPath":"{}","name":"Up","url":"{}","id":"com.up"}},
                                 {{"localPath":"{}","name":"Down","url":"{}","id":"com.down"}}])",
                             (dir_ / "Repos/up.json").string(), server_.url("/up"), (dir_ / "Repos/down.json").string(),
                             server_.url("/down")));
  // Asks the command anew each time it is called, so that it can be compared before and after each
  // download.
  const auto unreachable = [&] {
    return boost::json::parse(ok("environment_repositories_info")).at("unreachable_repositories");
  };
  // Nothing downloaded yet: nothing known to be out of reach.
  EXPECT_EQ(unreachable(), boost::json::array{});
  // Succeeds although two repositories fail: the official one has no route on the server and /down
  // answers 503. A failing repository is reported but does not fail the command.
  ok("environment_refetch_packages");
  // The official repository (not served) has no copy; the user's keeps its own.
  const auto listed = unreachable().as_array();
  // Serialized to strings so that a mismatch prints readably, and compared in no set order.
  std::vector<std::string> seen;
  for (const auto& repo : listed) seen.push_back(boost::json::serialize(repo));
  EXPECT_THAT(seen,
              ::testing::UnorderedElementsAre(
                  R"({"id":"com.ziruro.repos.official","display_name":"com.ziruro.repos.official","cached":false})",
                  R"({"id":"com.down","display_name":"Down","cached":true})"));

  server_.on("/official", base::testing::HttpResponse::ok(R"({"name":"Official","id":"com.ziruro.repos.official"})"));
  server_.on("/down", base::testing::HttpResponse::ok(repository("com.down")));
  // Each download replaces the previous result, so repositories that answer again disappear from
  // the list.
  ok("environment_refetch_packages");
  EXPECT_EQ(unreachable(), boost::json::array{});
}

TEST_F(EnvironmentPackagesTest, DownloadRepositoryAnswersEveryOutcome) {
  server_.on("/repo", base::testing::HttpResponse::ok(repository("com.served")));
  server_.on("/taken-id", base::testing::HttpResponse::ok(repository("known.id")));
  server_.on("/no-id", base::testing::HttpResponse::ok(repository("")));
  server_.on("/missing", base::testing::HttpResponse::status_only(404));
  // The one repository already known. Its URL and its id are each used below to provoke a
  // duplicate.
  write_settings(R"([{"localPath":"Repos/k.json","name":"Known","url":"https://example.com/known","id":"known.id"}])");

  struct Row {
    std::string url;
    std::string expected;  // the whole answer, or its start for Success
  };
  // Kept in a variable because it appears as the address asked for, as the id and as the url:
  // without an id of its own, the repository gets its URL as id.
  const std::string no_id = server_.url("/no-id");
  // The rows pass through the checks in turn. A word is no URL. The known URL matches after
  // normalizing, and the official one matches although the server has no route for it, so URLs are
  // compared before anything is downloaded. A taken id can be seen only after the download, and
  // the name reported is that of the existing entry.
  for (const Row& row : {
           Row{"word", R"({"type":"BadUrl"})"},
           Row{"https://EXAMPLE.com:443/known",
               R"({"type":"Duplicated","reason":"URLDuplicated","duplicated_name":"Known"})"},
           Row{server_.url("/official"),
               R"({"type":"Duplicated","reason":"URLDuplicated","duplicated_name":"com.ziruro.repos.official"})"},
           Row{server_.url("/taken-id"), R"({"type":"Duplicated","reason":"IDDuplicated","duplicated_name":"Known"})"},
           Row{server_.url("/repo"), R"({"type":"Success","value":{"display_name":"Served","id":"com.served",)"},
           Row{no_id,
               R"({"type":"Success","value":{"display_name":"Served","id":")" + no_id + R"(","url":")" + no_id + "\""},
       }) {
    SCOPED_TRACE(row.url);
    auto answer = ok("environment_download_repository", R"({"url":")" + row.url + R"(","headers":{}})");
    // Compares just as many characters as the row gives, so the Success rows need not spell out
    // the whole package list.
    EXPECT_EQ(answer.substr(0, row.expected.size()), row.expected);
  }

  auto missing = ok("environment_download_repository", R"({"url":")" + server_.url("/missing") + R"(","headers":{}})");
  // The rest of the message comes from the failed download, so only its start is fixed here.
  EXPECT_TRUE(missing.starts_with(R"({"type":"DownloadError","message":")")) << missing;

  // The preview: the prerelease on top, the yanked top version gives way, the
  // package with only yanked versions is missing.
  auto preview = ok("environment_download_repository", R"({"url":")" + server_.url("/repo") + R"(","headers":{}})");
  // 1.1.0-beta.1 is shown rather than the stable 1.0.0: the preview takes the highest version,
  // prereleases included.
  EXPECT_NE(
      preview.find(
          R"("name":"com.pre","display_name":null,"description":null,"keywords":[],"version":{"major":1,"minor":1,"patch":0,"pre":"beta.1")"),
      std::string::npos)
      << preview;
  // 2.0.0 is yanked, so the next one down, 1.5.0, stands for the package.
  EXPECT_NE(
      preview.find(
          R"("name":"com.yank","display_name":null,"description":null,"keywords":[],"version":{"major":1,"minor":5,"patch":0,"pre":"")"),
      std::string::npos);
  EXPECT_EQ(preview.find("com.gone"), std::string::npos);
  // A preview stores nothing, so not even the folder for cached repositories appears.
  EXPECT_FALSE(fs::exists(dir_ / "Repos"));
}

TEST_F(EnvironmentPackagesTest, DownloadRepositoryComparesAnIgnoredPredefinedRepositoryByIdOnly) {
  // The served id differs from the official one, so once the address is free no id clash is left
  // to report.
  server_.on("/official", base::testing::HttpResponse::ok(repository("com.served")));
  write_settings("[]");
  const std::string args = R"({"url":")" + server_.url("/official") + R"(","headers":{}})";
  struct Row {
    const char* brumo_settings;
    const char* answer_starts;
  };
  const Row rows[] = {
      {"{}", R"({"type":"Duplicated","reason":"URLDuplicated")"},
      // Ignored, its address is free; only its id would still count.
      {R"({"ignoreOfficialRepository":true})",
       R"({"type":"Success","value":{"display_name":"Served","id":"com.served")"},
  };
  // Bound by reference, so the address of the row can be compared with the start of the array;
  // that skips the wait in the first round, when no snapshot has been read yet.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.brumo_settings);
    dir_.write("brumo/settings.json", row.brumo_settings);
    // Past the snapshot the previous row's call read.
    if (&row != rows) std::this_thread::sleep_for(state::SettingsState::kFreshFor);
    auto answer = ok("environment_download_repository", args);
    EXPECT_TRUE(answer.starts_with(row.answer_starts)) << answer;
  }
}

TEST_F(EnvironmentPackagesTest, AddRepositorySavesItsEntryAndDropsThePackageList) {
  // The route itself checks the header, so each request for this repository has to carry it,
  // including those made later to build the package list.
  server_.on("/repo", [](const base::testing::HttpRequest& request) {
    EXPECT_EQ(request.header("X-Token").value_or(""), "secret");
    return base::testing::HttpResponse::ok(repository("com.served"));
  });
  write_settings("[]");
  ignore_predefined();
  dir_.write("Repos/.keep", "");
  // Fills the package list first. Without this the later null check would pass even if adding a
  // repository left the list alone.
  ASSERT_TRUE(packages_->refetch(saved(), io_, std::make_shared<brumo_vpm::http::CurlHttpClient>()));

  // A bad URL is an ordinary Ok answer that the page can show, whereas adding a known repository
  // further down is Rejected.
  EXPECT_EQ(ok("environment_add_repository", R"({"url":"word","headers":{}})"), R"("BadUrl")");
  const std::string args = R"({"url":")" + server_.url("/repo") + R"(","headers":{"X-Token":"secret"}})";
  EXPECT_EQ(ok("environment_add_repository", args), R"("Success")");
  // The stored list was built without the new repository, so adding one must drop it.
  EXPECT_EQ(packages_->get_cached(), nullptr);
  auto after = saved();
  ASSERT_EQ(after.vpm.user_repos.size(), 1u);
  EXPECT_EQ(after.vpm.user_repos[0].id, "com.served");
  // Works for a relative and an absolute local path alike, since joining an absolute path replaces
  // the folder in front of it.
  EXPECT_TRUE(fs::is_regular_file(dir_.path() / after.vpm.user_repos[0].local_path));

  auto again = run("environment_add_repository", args);
  EXPECT_EQ(again.kind, Answer::Kind::Rejected);
  EXPECT_EQ(again.json, R"({"type":"Unrecoverable","message":"already repository added"})");
  // The refused second attempt must not leave a second entry behind.
  EXPECT_EQ(saved().vpm.user_repos.size(), 1u);

  // The next package list holds the new repository.
  auto list = ok("environment_packages");
  EXPECT_NE(list.find(R"("Remote":{"id":"com.served","display_name":"Served"})"), std::string::npos) << list;
  // Refreshes may still be running after the answer; they have to end before the fixture's server
  // and folder go away.
  packages_->wait_for_refreshes();
}

// A repository URL may carry a user name and password; whatever becomes of
// its download, adding it and refreshing the package list, they stay out of
// the log.
TEST_F(EnvironmentPackagesTest, RepositoryDownloadsLogNoCredentials) {
  server_.on("/repo", base::testing::HttpResponse::ok(repository("com.served")));
  server_.on("/missing", base::testing::HttpResponse::status_only(404));
  // Redirects to another scheme, so the download fails after a first response and by another path
  // than the 404.
  server_.on("/moved", base::testing::HttpResponse::redirect(302, "ftp://elsewhere.example/"));
  server_.on("/broken", base::testing::HttpResponse::ok("{not json"));
  write_settings("[]");
  ignore_predefined();
  // Starts here so that it covers every command and download of the test.
  base::ScopedLogCapture log;
  const std::string secret = "hunter2";
  const std::string base = "http://someone:" + secret + "@127.0.0.1:" + std::to_string(server_.port());
  // A missing page, a refused redirect, a body that is no JSON and a good repository. The good one
  // comes last and is the only one to be saved.
  for (const char* path : {"/missing", "/moved", "/broken", "/repo"}) {
    SCOPED_TRACE(path);
    const std::string args = R"({"url":")" + base + path + R"(","headers":{}})";
    (void)run("environment_download_repository", args);
    (void)run("environment_add_repository", args);
  }
  // Shows that the address with the password works and that the three failures stored nothing. The
  // refetch below needs this entry.
  ASSERT_EQ(saved().vpm.user_repos.size(), 1u);
  (void)run("environment_add_repository", R"({"url":")" + base + R"(/repo","headers":{}})");
  // Now the saved repository fails as well, which covers the messages of a package list download.
  // The refetch still returns true, since one failing repository does not make it fail.
  server_.on("/repo", base::testing::HttpResponse::status_only(500));
  ASSERT_TRUE(packages_->refetch(saved(), io_, std::make_shared<brumo_vpm::http::CurlHttpClient>()));

  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  // Without this count the loop would also pass on an empty log, or on one that hid the repository
  // altogether.
  std::size_t naming_the_host = 0;
  for (const auto& entry : log.sink().entries()) {
    EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.target << ": " << entry.message;
    if (entry.message.find(host) != std::string::npos) ++naming_the_host;
  }
  EXPECT_GT(naming_the_host, 0u) << "the failures are logged with the repository named";
}

TEST_F(EnvironmentPackagesTest, RemoveRepositoryChecksThePositionAndDeletesOnlyItsOwnCache) {
  // A second folder, so that the entry's absolute path leads out of the data folder entirely.
  base::testing::TempDir elsewhere;
  const fs::path outside = elsewhere.write("precious.json", "keep");
  dir_.write("outside.json", "keep");
  dir_.write("Repos/a.json", "{}");
  // Four entries: a cache file inside "Repos", an absolute path elsewhere, a path that begins with
  // "Repos" but climbs out of it, and one with neither id nor URL.
  write_settings(R"([{"localPath":"Repos/a.json","url":"https://example.com/a","id":"a"},
                     {"localPath":")" +
                 outside.string() + R"(","url":"https://example.com/abs","id":"abs"},
                     {"localPath":"Repos/../outside.json","url":"https://example.com/up"},
                     {"localPath":"Repos/none.json"}])");

  struct Refused {
    std::string args;
    std::string message;
  };
  // With four entries, index 4 is the first one out of range. Ids are compared case-sensitively,
  // so "A" does not match "a". An entry with neither id nor URL has nothing to match and is
  // reported as None. The backslashes in the second message are there because the answer holds the
  // quotes in JSON-escaped form.
  for (const Refused& row : {
           Refused{R"({"index":4,"expectedId":"x"})",
                   "Repository index 4 out of range (expected id x). settings.json was likely modified externally; "
                   "please refresh."},
           Refused{R"({"index":0,"expectedId":"A"})",
                   "Repository at index 0 changed (expected id A, found Some(\\\"a\\\")). settings.json was likely "
                   "modified externally; please refresh."},
           Refused{R"({"index":3,"expectedId":"x"})",
                   "Repository at index 3 changed (expected id x, found None). settings.json was likely modified "
                   "externally; please refresh."},
       }) {
    SCOPED_TRACE(row.args);
    auto answer = run("environment_remove_repository", row.args);
    EXPECT_EQ(answer.kind, Answer::Kind::Rejected);
    EXPECT_EQ(answer.json, R"({"type":"Unrecoverable","message":")" + row.message + "\"}");
  }
  // A refusal removes nothing, not even when the index itself is valid.
  EXPECT_EQ(saved().vpm.user_repos.size(), 4u);

  // An entry without id is named by its URL; files outside "Repos" stay.
  EXPECT_EQ(ok("environment_remove_repository", R"({"index":2,"expectedId":"https://example.com/up"})"), "null");
  // The removals go from index 2 down to 0, so that none shifts the position of an entry still to
  // be removed.
  EXPECT_EQ(ok("environment_remove_repository", R"({"index":1,"expectedId":"abs"})"), "null");
  EXPECT_TRUE(fs::exists(outside));
  // "Repos/../outside.json" names this file. A check on the leading text of the path alone would
  // have deleted it.
  EXPECT_TRUE(fs::exists(dir_ / "outside.json"));
  EXPECT_EQ(ok("environment_remove_repository", R"({"index":0,"expectedId":"a"})"), "null");
  EXPECT_FALSE(fs::exists(dir_ / "Repos/a.json"));
  auto after = saved();
  ASSERT_EQ(after.vpm.user_repos.size(), 1u);
  EXPECT_EQ(after.vpm.user_repos[0].local_path, "Repos/none.json");
}

TEST_F(EnvironmentPackagesTest, ReorderRepositories) {
  write_settings(R"([{"localPath":"a","id":"a"},{"localPath":"b","id":"b"},{"localPath":"c","id":"c"}])");
  // Joins the saved ids into a short word such as "cab". Every entry needs an id, as it is
  // dereferenced without a check.
  auto order = [&] {
    std::string out;
    for (const auto& repo : saved().vpm.user_repos) out += *repo.id;
    return out;
  };
  struct Row {
    std::string repos;
    std::string order;  // afterwards
    bool accepted;
  };
  // Each row starts from the order the previous one left. The entries named go to the front in the
  // order given, and the others follow as they were. From "abc", naming c at 2 gives "cab"; from
  // there, naming b at 2 twice and c at 0 gives "bca", the repeat being ignored. In the last row
  // index 1 holds c and not x, so the whole request is refused and nothing moves.
  for (const Row& row : {
           Row{"[]", "abc", true},
           Row{R"([{"id":"c","index":2}])", "cab", true},
           Row{R"([{"id":"b","index":2},{"id":"b","index":2},{"id":"c","index":0}])", "bca", true},
           Row{R"([{"id":"b","index":0},{"id":"x","index":1}])", "bca", false},
       }) {
    SCOPED_TRACE(row.repos);
    auto answer = run("environment_reorder_repositories", R"({"repos":)" + row.repos + "}");
    EXPECT_EQ(answer.kind, row.accepted ? Answer::Kind::Ok : Answer::Kind::Rejected) << answer.json;
    EXPECT_EQ(order(), row.order);
  }
}

TEST_F(EnvironmentPackagesTest, UserPackagesAreListedAndRemovedByFolder) {
  write_settings("[]");
  EXPECT_EQ(ok("environment_get_user_packages"), "[]");
  std::this_thread::sleep_for(state::SettingsState::kFreshFor);  // the next call reads the file again
  // The file starts with a UTF-8 byte order mark, which must not keep the package from being read.
  const fs::path good =
      dir_.write("pkgs/good/package.json", "\xEF\xBB\xBF{\"name\":\"com.good\",\"version\":\"1.0.0\"}").parent_path();
  const fs::path blank = dir_.write("pkgs/blank/package.json", "   ").parent_path();
  const fs::path broken = dir_.write("pkgs/broken/package.json", "{").parent_path();
  const fs::path other =
      dir_.write("pkgs/other/package.json", R"({"name":"com.other","version":"2.0.0"})").parent_path();
  // The good folder is listed twice, first and last, so that the removal below has two entries to
  // find.
  write_settings("[]", R"(,"userPackageFolders":[")" + good.string() + R"(",")" + blank.string() + R"(",")" +
                           broken.string() + R"(",")" + other.string() + R"(",")" + good.string() + "\"]");

  auto list = ok("environment_get_user_packages");
  EXPECT_TRUE(list.starts_with(R"([{"path":")" + good.string() + R"(","package":{"name":"com.good")")) << list;
  EXPECT_NE(list.find("com.other"), std::string::npos);
  // A folder whose package.json is blank or broken is left out of the answer without failing it.
  // Its entry stays in the settings, as the check after the removal shows.
  EXPECT_EQ(list.find("blank"), std::string::npos);
  EXPECT_EQ(list.find("broken"), std::string::npos);

  // A trailing separator names the same folder; both listings of it go.
  EXPECT_EQ(ok("environment_remove_user_packages", R"({"path":")" + good.string() + R"(/"})"), "null");
  EXPECT_EQ(saved().vpm.user_package_folders, (std::vector<fs::path>{blank, broken, other}));
  // Removing a folder that is not listed is no error and leaves the three entries alone.
  EXPECT_EQ(ok("environment_remove_user_packages", R"({"path":"/not/listed"})"), "null");
  EXPECT_EQ(saved().vpm.user_package_folders.size(), 3u);
}

TEST_F(EnvironmentPackagesTest, ClearPackageCacheRemovesOnlyTheArchives) {
  write_settings("[]");
  ignore_predefined();
  EXPECT_EQ(run("environment_clear_package_cache").kind, Answer::Kind::Rejected);  // no "Repos"
  // An archive and its checksum file in a subfolder are to go. The other two each miss one part of
  // the pattern: one lacks the "brumo-" prefix, the other the .zip ending.
  dir_.write("Repos/sub/brumo-a.zip.sha256", "");
  dir_.write("Repos/sub/brumo-a.zip", "");
  dir_.write("Repos/other.zip", "");
  dir_.write("Repos/brumo-a.json", "");
  // Gives the command a stored list to drop, so that the null check after it means something.
  ASSERT_TRUE(packages_->refetch(saved(), io_, std::make_shared<brumo_vpm::http::CurlHttpClient>()));
  EXPECT_EQ(ok("environment_clear_package_cache"), "null");
  EXPECT_EQ(packages_->get_cached(), nullptr);
  EXPECT_FALSE(fs::exists(dir_ / "Repos/sub/brumo-a.zip.sha256"));
  EXPECT_FALSE(fs::exists(dir_ / "Repos/sub/brumo-a.zip"));
  EXPECT_TRUE(fs::exists(dir_ / "Repos/other.zip"));
  EXPECT_TRUE(fs::exists(dir_ / "Repos/brumo-a.json"));
}

TEST_F(EnvironmentPackagesTest, RefetchThenPackagesAnswersTheStoredList) {
  write_settings("[]");
  ignore_predefined();
  EXPECT_EQ(ok("environment_refetch_packages"), "null");
  // Remembered to tell the stored list from an equal one: both would be answered as "[]", so the
  // JSON alone could not show a rebuild.
  auto stored = packages_->get_cached();
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(ok("environment_packages"), "[]");
  EXPECT_EQ(packages_->get_cached(), stored);  // not rebuilt
}

TEST_F(EnvironmentPackagesTest, ExportedListsArePickedBackAsTheSameRepositories) {
  // The second entry has no URL and therefore cannot be exported. The first has a header value
  // with a space in it, which has to survive the way through the text file.
  write_settings(R"([{"localPath":"a","url":"https://example.com/a","headers":{"Authorization":"Bearer x y"}},
                     {"localPath":"none"},
                     {"localPath":"b","url":"https://example.com/b?x=1","id":"b"}])");
  base::testing::TempDir out;
  // Longer than the export, so that remains of the old text would show if the file were
  // overwritten without being cut.
  const fs::path target = out.write("repositories.txt", "old content that is much longer than the new one\n");
  // The answers are used up in order: the export is cancelled and then saved, and the pick is
  // cancelled and then opens the same file.
  answer_dialogs("cancel\n" + target.string() + "\ncancel\n" + target.string() + "\n");
  EXPECT_EQ(ok("environment_export_repositories"), "null");  // cancelled
  EXPECT_EQ(out.read("repositories.txt"), "old content that is much longer than the new one\n");
  EXPECT_EQ(ok("environment_export_repositories"), "null");
  EXPECT_EQ(out.read("repositories.txt").find("old content"), std::string::npos);
  EXPECT_EQ(std::distance(fs::directory_iterator(out.path()), fs::directory_iterator()), 1);  // no temporary left

  EXPECT_EQ(ok("environment_import_repository_pick"), R"({"type":"NoFilePicked"})");
  // Two repositories come back from three entries. The id "b" is not part of the answer; just the
  // URL and the headers are.
  EXPECT_EQ(ok("environment_import_repository_pick"),
            R"({"type":"ParsedRepositories","repositories":[)"
            R"({"url":"https://example.com/a","headers":{"Authorization":"Bearer x y"}},)"
            R"({"url":"https://example.com/b?x=1","headers":{}}],"unparsable_lines":[]})");
}

TEST_F(EnvironmentPackagesTest, PickedListsThatAreNotTextAreRefused) {
  const fs::path empty = dir_.write("empty.txt", "");
  // The byte 0xFF never occurs in valid UTF-8, and it sits in a line that otherwise looks like a
  // URL.
  const fs::path binary = dir_.write("binary.txt", "https://example.com/\xff\n");
  const fs::path mixed = dir_.write("mixed.txt", "not a url # note\nhttps://example.com/r\n");
  answer_dialogs(empty.string() + "\n" + binary.string() + "\n" + mixed.string() + "\n");
  // An empty file is a valid list without entries, which is not the same as having picked no file.
  EXPECT_EQ(ok("environment_import_repository_pick"),
            R"({"type":"ParsedRepositories","repositories":[],"unparsable_lines":[]})");
  // One invalid byte refuses the whole file; it is not reported as an unparsable line.
  auto refused = run("environment_import_repository_pick");
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  EXPECT_EQ(refused.json, R"({"type":"Unrecoverable","message":"stream did not contain valid UTF-8"})");
  // The text from "#" on is dropped along with the space before it, so "not a url # note" is
  // reported as "not a url". The good line after it is still read.
  EXPECT_EQ(ok("environment_import_repository_pick"),
            R"({"type":"ParsedRepositories","repositories":[{"url":"https://example.com/r","headers":{}}],)"
            R"("unparsable_lines":["not a url"]})");
}

// A list is read only from a regular file of a list's size: a FIFO or a
// device chosen is never opened to wait on or read without end, and a huge
// file is refused unread.
TEST_F(EnvironmentPackagesTest, PickedListsThatAreNoRegularFileOrTooLargeAreNotRead) {
  base::testing::make_fifo(dir_ / "pipe.txt");
  const fs::path large = dir_.write("large.txt", "");
  // Sets the length without writing the content: 16 * 1024 * 1024 + 1 = 16777217 bytes, one more
  // than the limit, which itself is still allowed.
  fs::resize_file(large, 16 * 1024 * 1024 + 1);
  answer_dialogs((dir_ / "pipe.txt").string() + "\n/dev/zero\n" + large.string() + "\n");
  // The FIFO has no writer, so a command that opened it to read would wait here. It and the device
  // are answered as if nothing had been picked.
  EXPECT_EQ(ok("environment_import_repository_pick"), R"({"type":"NoFilePicked"})");
  EXPECT_EQ(ok("environment_import_repository_pick"), R"({"type":"NoFilePicked"})");
  auto refused = run("environment_import_repository_pick");
  EXPECT_EQ(refused.kind, Answer::Kind::Rejected);
  // The raw string needs its own delimiter x, because the message contains a parenthesis followed
  // by a quote, which would end a plain one.
  EXPECT_EQ(refused.json, R"({"type":"Unrecoverable","message":")" + large.string() +
                              R"x(: the file is too large (16777217 bytes, at most 16777216)"})x");
}

TEST_F(EnvironmentPackagesTest, ImportAddIsAllOrNothing) {
  server_.on("/one", base::testing::HttpResponse::ok(repository("com.one")));
  server_.on("/two", base::testing::HttpResponse::ok(repository("com.two")));
  // Takes the id that /two serves, though under another URL, so the clash shows only after the
  // download.
  write_settings(R"([{"localPath":"Repos/k.json","url":"https://example.com/k","id":"com.two"}])");
  ignore_predefined();
  EXPECT_EQ(ok("environment_import_add_repositories", R"({"repositories":[]})"), "null");

  // The new repository comes first and the clashing one second, so adding them one by one would
  // already have saved the first when the second is refused.
  const std::string both = R"({"repositories":[{"url":")" + server_.url("/one") + R"(","headers":{}},{"url":")" +
                           server_.url("/two") + R"(","headers":{}}]})";
  auto refused = run("environment_import_add_repositories", both);
  EXPECT_EQ(refused.json, R"({"type":"Unrecoverable","message":"already repository added"})");
  EXPECT_EQ(saved().vpm.user_repos.size(), 1u);

  // The same repository alone is accepted, which shows that its companion was what stopped it
  // before. Its header has to end up in the saved entry.
  const std::string one = R"({"repositories":[{"url":")" + server_.url("/one") + R"(","headers":{"X-A":"1"}}]})";
  EXPECT_EQ(ok("environment_import_add_repositories", one), "null");
  auto after = saved();
  ASSERT_EQ(after.vpm.user_repos.size(), 2u);
  EXPECT_EQ(after.vpm.user_repos[1].id, "com.one");
  EXPECT_EQ(after.vpm.user_repos[1].headers.size(), 1u);
}

TEST_F(EnvironmentPackagesTest, ImportDownloadReportsEveryRepositoryInListOrder) {
  // Both serve the same id under different names, so the later one in the list has to be reported
  // as a duplicate of the earlier one.
  server_.on("/first", base::testing::HttpResponse::ok(repository("com.same", "First")));
  server_.on("/again", base::testing::HttpResponse::ok(repository("com.same", "Again")));
  server_.on("/missing", base::testing::HttpResponse::status_only(404));
  server_.on("/theirs", base::testing::HttpResponse::ok(repository("known.id")));
  write_settings(R"([{"localPath":"Repos/k.json","name":"Known","url":"https://example.com/known","id":"known.id"}])");
  // The events may arrive on another thread than the test's, so both the forwarder and the checks
  // take this lock.
  std::mutex mutex;
  std::vector<std::string> events;
  // Set before the command is called, so that no early event is missed.
  dispatcher_.events().set_forwarder([&](std::string_view event, std::string_view payload) {
    std::lock_guard lock(mutex);
    events.push_back(std::string(event) + " " + std::string(payload));
  });

  auto descriptor = [&](std::string url) { return R"({"url":")" + url + R"(","headers":{}})"; };
  // The order sent is missing, first, known, again, theirs. The results have to keep it, whichever
  // download ends first.
  const std::string args = R"({"channel":"imp","repositories":[)" + descriptor(server_.url("/missing")) + "," +
                           descriptor(server_.url("/first")) + "," + descriptor("https://example.com/known") + "," +
                           descriptor(server_.url("/again")) + "," + descriptor(server_.url("/theirs")) + "]}";
  // The answer says only that the work has begun; the results follow as events on the channel.
  EXPECT_EQ(ok("environment_import_download_repositories", args), R"({"type":"Started"})");
  // The lock is taken anew for each look and released in between, so the forwarder can add events
  // while the test waits.
  base::testing::eventually([&] {
    std::lock_guard lock(mutex);
    return !events.empty() && events.back().starts_with("imp:finished");
  });
  std::lock_guard lock(mutex);
  // One progress event for each of the five repositories, even those that fail or are duplicates,
  // and one for the end.
  ASSERT_EQ(events.size(), 6u);
  // Progress counts the repositories done and does not name them, so it runs from 1 to 5 in any
  // order of completion.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i], "imp:progress " + std::to_string(i + 1));
  const std::string& finished = events[5];
  ASSERT_TRUE(finished.starts_with(R"(imp:finished {"type":"Success","value":[[{"url":")")) << finished;
  // Gives npos for text that is not there. That is the largest value of its type, so an absent
  // entry fails the comparison with the one after it; just the last, theirs, needs a check of its
  // own.
  auto position = [&](std::string_view text) { return finished.find(text); };
  const auto missing = position(R"({"type":"DownloadError")");
  const auto first = position(R"({"type":"Success","value":{"display_name":"First","id":"com.same")");
  const auto known = position(R"({"type":"Duplicated","reason":"URLDuplicated","duplicated_name":"Known"})");
  // The clash is with a repository of the same request, which has not been saved anywhere, so the
  // list is compared with itself and not just with the settings.
  const auto again = position(R"({"type":"Duplicated","reason":"IDDuplicated","duplicated_name":"First"})");
  const auto theirs = position(R"({"type":"Duplicated","reason":"IDDuplicated","duplicated_name":"Known"})");
  ASSERT_NE(theirs, std::string::npos) << finished;
  EXPECT_LT(missing, first);
  EXPECT_LT(first, known);
  EXPECT_LT(known, again);
  EXPECT_LT(again, theirs);
  EXPECT_FALSE(fs::exists(dir_ / "Repos"));
}

// One dialog for several folders; each row is one selection, its folders
// separated by tabs, and the list it leaves. A selection is added whole or
// not at all.
TEST_F(EnvironmentPackagesTest, AddUserPackageWithPicker) {
  // Writes a valid package into a folder of its own and returns the folder, which is what the
  // dialog hands out.
  auto package = [&](std::string name) {
    return dir_.write("pkgs/" + name + "/package.json", R"({"name":"com.)" + name + R"(","version":"1.0.0"})")
        .parent_path();
  };
  const fs::path good = package("good");
  const fs::path second = package("second");
  const fs::path third = package("third");
  const fs::path empty = dir_.write("pkgs/empty/readme", "").parent_path();
  const fs::path broken = dir_.write("pkgs/broken/package.json", "{").parent_path();
  // A folder whose name is not valid UTF-8.
  const std::string not_text = (dir_ / "pkgs/\xff").string();
  fs::create_directories(not_text);  // the program takes no folder that is not there
  struct Row {
    std::string selection;
    std::string_view answer;
    std::vector<fs::path> listed;
  };
  // The rows share one settings file, so the listed column builds up. A folder picked twice in one
  // selection, once with a trailing slash, counts as already added, and nothing is kept. The
  // second folder is refused twice next to another one; that it can still be added in the last row
  // shows that those selections left nothing behind.
  const std::vector<Row> rows = {
      {"cancel", R"("NoFolderSelected")", {}},
      {empty.string(), R"("InvalidSelection")", {}},
      {good.string() + "\t" + empty.string(), R"("InvalidSelection")", {}},
      {good.string() + "\t" + not_text, R"("InvalidSelection")", {}},
      {good.string() + "\t" + good.string() + "/", R"("AlreadyAdded")", {}},
      {good.string(), R"("Successful")", {good}},
      {good.string() + "/", R"("AlreadyAdded")", {good}},
      {second.string() + "\t" + good.string(), R"("AlreadyAdded")", {good}},
      {second.string() + "\t" + broken.string(), R"("InvalidSelection")", {good}},
      {second.string() + "\t" + third.string(), R"("Successful")", {good, second, third}},
  };
  write_settings("[]");
  // All answers are queued before the first call, one line for each row, and each call uses up the
  // next.
  std::string answers;
  for (const auto& row : rows) answers += row.selection + "\n";
  answer_dialogs(answers);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.selection);
    EXPECT_EQ(ok("environment_add_user_package_with_picker"), row.answer);
    EXPECT_EQ(saved().vpm.user_package_folders, row.listed);
  }
  // Exactly one dialog was opened for each row, so a refused selection does not make the command
  // ask again.
  EXPECT_EQ(dialogs_.questions(), std::vector<std::string>(rows.size(), "pick_folders\t\t\t\t"));
}

}  // namespace
}  // namespace quelb::commands
