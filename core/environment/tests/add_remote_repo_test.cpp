/*
 * Runs add_remote_repo against a local HTTP server and a temporary environment folder, then checks
 * the result, the entry appended to the settings and the files under Repos. An addition has two
 * steps: the call downloads the document, picks a file name and appends the entry, and keep() on
 * its result then gives the cache file that name. A caller saves the settings between the two, and
 * a result dropped before keep() leaves no cache. The fixture's helper runs both steps without a
 * real save, so tests about the gap or another folder call add_remote_repo themselves.
 */
#include "core/environment/add_remote_repo.hpp"

#include <gtest/gtest.h>

#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::environment {
namespace {

using ErrorKind = AddRepositoryError::Kind;
using base::testing::HttpResponse;
using base::testing::HttpServer;

class AddRemoteRepoTest : public ::testing::Test {
 protected:
  // An addition whose settings were saved: its cache is kept.
  std::expected<void, AddRepositoryError> add(std::string_view path, records::HeaderMap headers = {},
                                              std::optional<std::string> name = std::nullopt) {
    auto added = add_remote_repo(settings, *url::Url::parse(server.url(path)), std::move(name), headers, io, client);
    if (!added) return std::unexpected(added.error());
    // EXPECT_TRUE rather than ASSERT_TRUE, because the fatal macros return void and cannot be used
    // in a function that returns a value.
    EXPECT_TRUE(added->keep());
    return {};
  }
  // Needs the Repos folder to exist, since this form of directory_iterator throws when it cannot
  // open the folder. The names are sorted because the iteration order is unspecified.
  std::vector<std::string> repo_files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Repos"))
      names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool no_records() const {
    std::error_code error;
    // The left operand runs first and fills error, so a folder that was never created also counts
    // as holding no records.
    return std::filesystem::is_empty(dir / io::kUnfinishedFolder, error) || error;
  }

  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
  Settings settings;
  HttpServer server;
  http::CurlHttpClient client;
};

TEST_F(AddRemoteRepoTest, WritesTheCacheFileAndAppendsTheEntry) {
  settings.vpm.user_repos.push_back(
      new_user_repo_setting("old", std::nullopt, *url::Url::parse("https://old.example/"), {}));
  server.on("/repo", HttpResponse::ok(R"({"name":"Example","id":"com.example.repo"})", {{"ETag", "W/\"1\""}}));
  records::HeaderMap headers;
  headers.insert_or_assign("Authorization", "Bearer t");
  auto added = add("/repo", headers);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(server.requests_to("/repo").at(0).header("Authorization"), "Bearer t");
  // The comparison covers every byte: CRLF line ends, the address added to the server's document
  // as url, the request headers, and the ETag with its own quotes escaped for JSON.
  EXPECT_EQ(dir.read("Repos/com.example.repo.json"),
            "{\r\n  \"repo\": {\r\n    \"name\": \"Example\",\r\n    \"id\": \"com.example.repo\",\r\n    \"url\": \"" +
                server.url("/repo") +
                "\"\r\n  },\r\n  \"headers\": {\r\n    \"Authorization\": \"Bearer t\"\r\n  },\r\n"
                "  \"brumo\": {\r\n    \"etag\": \"W/\\\"1\\\"\"\r\n  }\r\n}");
  ASSERT_EQ(settings.vpm.user_repos.size(), 2u);
  const auto& entry = settings.vpm.user_repos.back();
  EXPECT_EQ(entry.local_path, dir / "Repos/com.example.repo.json");
  // No name was passed to add(), so the document's own name is used.
  EXPECT_EQ(entry.name, "Example");
  EXPECT_EQ(entry.id, "com.example.repo");
  EXPECT_EQ(entry.url->href(), server.url("/repo"));
  EXPECT_EQ(entry.headers, headers);
  EXPECT_EQ(repo_files(), std::vector<std::string>{"com.example.repo.json"});
  // It holds the Authorization header: owner only.
  EXPECT_EQ(std::filesystem::status(dir / "Repos/com.example.repo.json").permissions(), std::filesystem::perms(0600));
}

TEST_F(AddRemoteRepoTest, UnsafeOrTakenIdsGetAUuidName) {
  struct Row {
    std::string document;
    bool pre_existing;
  };
  const std::vector<Row> rows = {
      {R"({"name":"no id"})", false},
      {R"({"id":"has space"})", false},
      {R"({"id":""})", false},
      {R"({"id":"caf\u00e9"})", false},
      {R"({"id":"taken"})", true},
      // The names of the predefined caches, even before those exist.
      {R"({"id":"vur-official"})", false},
      {R"({"id":"vur-curated"})", false},
      {R"({"id":"VUR-official"})", false},
      {R"({"id":"vur-Curated"})", false},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.document);
    // Each row gets its own folder and settings, so a file or entry from one row cannot change the
    // name chosen in the next.
    base::testing::TempDir fresh;
    io::DefaultEnvironmentIo fresh_io(fresh.path());
    if (row.pre_existing) fresh.write("Repos/taken.json", "keep me");
    std::string path = "/r" + std::to_string(n++);
    server.on(path, HttpResponse::ok(row.document));
    Settings local;
    auto added = add_remote_repo(local, *url::Url::parse(server.url(path)), std::nullopt, {}, fresh_io, client);
    ASSERT_TRUE(added) << added.error().message();
    ASSERT_TRUE(added->keep());
    auto file = local.vpm.user_repos.at(0).local_path.filename().string();
    // A UUID in text form has 36 characters and .json has 5, so the name is 41 long; an id used as
    // it stands, such as taken.json with 10, would fail here.
    EXPECT_EQ(file.size(), 36u + 5u) << file;
    EXPECT_TRUE(std::filesystem::exists(fresh.path() / "Repos" / file));
    if (row.pre_existing) {
      EXPECT_EQ(fresh.read("Repos/taken.json"), "keep me");
    }
    auto text = fresh.read("Repos/" + file);
    // This addition sent no headers and the response was given no ETag, so both sections are left
    // out instead of being written empty.
    EXPECT_EQ(text.find("\"headers\""), std::string::npos);
    EXPECT_EQ(text.find("\"brumo\""), std::string::npos);
  }
  // Without an id of its own the repository is known by its URL.
  server.on("/noid", HttpResponse::ok("{}"));
  ASSERT_TRUE(add("/noid"));
  EXPECT_EQ(settings.vpm.user_repos.back().id, server.url("/noid"));
}

TEST_F(AddRemoteRepoTest, RefusalsAndFailuresWriteNothing) {
  server.on("/a", HttpResponse::ok(R"({"id":"same.id"})"));
  // The same id under a new URL: this one can be refused only by its id, which is known once the
  // document is downloaded.
  server.on("/b", HttpResponse::ok(R"({"id":"same.id"})"));
  server.on("/gone", HttpResponse::status_only(404));
  ASSERT_TRUE(add("/a"));
  auto files = repo_files();

  auto again = add("/a");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), ErrorKind::AlreadyAdded);
  EXPECT_EQ(again.error().message(), "already repository added");
  auto same_id = add("/b");
  ASSERT_FALSE(same_id);
  EXPECT_EQ(same_id.error().kind(), ErrorKind::AlreadyAdded);
  EXPECT_EQ(repo_files(), files);
  EXPECT_EQ(settings.vpm.user_repos.size(), 1u);

  base::testing::TempDir fresh;
  Settings local;
  auto failed = add_remote_repo(local, *url::Url::parse(server.url("/gone")), std::nullopt, {},
                                io::DefaultEnvironmentIo(fresh.path()), client);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
  EXPECT_EQ(failed.error().io_error()->kind(), base::IoErrorKind::NotFound);
  // Not even the Repos folder is created when the download fails.
  EXPECT_TRUE(std::filesystem::is_empty(fresh.path()));
  // This looks at the fixture's folder, where the two refused additions ran, not at fresh.
  EXPECT_TRUE(no_records());
  EXPECT_EQ(AddRepositoryError::offline_mode().message(), "you can't add remote repo in offline mode");
}

TEST_F(AddRemoteRepoTest, WriteFailureLeavesNoEntryAndNoFile) {
  server.on("/a", HttpResponse::ok(R"({"id":"x"})"));
  io::testing::FaultyEnvironmentIo faulty(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // The fault is tied to x.json, the name made from the id, so it strikes after the download has
  // succeeded and the name is chosen.
  faulty.fail(io::testing::IoOp::Sync, base::IoError(base::IoErrorKind::Other, "disk full"), "x.json");
  auto added = add_remote_repo(settings, *url::Url::parse(server.url("/a")), std::nullopt, {}, faulty, client);
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message(), "disk full");
  EXPECT_TRUE(settings.vpm.user_repos.empty());
  EXPECT_EQ(repo_files(), std::vector<std::string>{});
  EXPECT_TRUE(no_records());
}

// Until the settings that point at it are saved, the cache has no name that
// anything reads; when they cannot be saved it goes, and so does its record.
TEST_F(AddRemoteRepoTest, TheCacheTakesItsNameOnlyWhenKept) {
  server.on("/a", HttpResponse::ok(R"({"id":"x"})"));
  {
    // keep() is never called on this result, so the end of the block, which destroys it, discards
    // the cache.
    auto added = add_remote_repo(settings, *url::Url::parse(server.url("/a")), std::nullopt, {}, io, client);
    ASSERT_TRUE(added) << added.error().message();
    EXPECT_FALSE(std::filesystem::exists(dir / "Repos/x.json"));
    // The entry already holds the final path while no file is there yet.
    EXPECT_EQ(settings.vpm.user_repos.at(0).local_path, dir / "Repos/x.json");
  }
  EXPECT_EQ(repo_files(), std::vector<std::string>{});
  EXPECT_TRUE(no_records());
}

TEST_F(AddRemoteRepoTest, GivenNameWins) {
  server.on("/a", HttpResponse::ok(R"({"name":"own","id":"x"})"));
  ASSERT_TRUE(add("/a", {}, "given"));
  EXPECT_EQ(settings.vpm.user_repos.back().name, "given");
}

}  // namespace
}  // namespace brumo_vpm::environment
