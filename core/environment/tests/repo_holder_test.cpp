/*
 * Drives the repository cache through a temporary directory, a local HTTP server and a curl
 * client, so that files, request headers and log output can be checked together. The usual path is
 * to fill `settings`, call `load()` to turn sources into entries keyed by cache path, call
 * `update_remote_repos` to download, and then inspect entries, files and log. An entry is either a
 * loaded cache, a URL still to be fetched, or nothing usable. Some tests bypass the settings and
 * run `load_source` or `update_cached_repo` on a single entry. The log sink accumulates, so tests
 * with a second phase clear it in between.
 */
#include "core/environment/repo_holder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/repository/predefined_repositories.hpp"

namespace brumo_vpm::environment {
namespace {

using base::LogLevel;
using base::testing::HttpRequest;
using base::testing::HttpResponse;
using base::testing::HttpServer;

enum class Kind { Loaded, RemoteOnly, Unavailable };

// Whatever is neither of the two tested alternatives falls through to `Unavailable`, so an
// alternative added to `RepoEntry` would be reported as that without a compile error.
Kind kind_of(const RepoEntry& entry) {
  if (std::holds_alternative<LocalCachedRepository>(entry)) return Kind::Loaded;
  if (std::holds_alternative<RemoteOnly>(entry)) return Kind::RemoteOnly;
  return Kind::Unavailable;
}

// Compares only the beginning, because some messages end in text that varies between runs, such as
// the elapsed time after "loading repo cache took ".
bool has_message(const base::CapturingLogSink& sink, LogLevel level, std::string_view start) {
  for (const auto& message : sink.messages(level)) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

class RepoHolderTest : public ::testing::Test {
 protected:
  // With both predefined repositories off, a test sees only the entries it adds and asks no public
  // server. Tests that need them reset `settings.brumo` or clear one of the flags before loading.
  RepoHolderTest() {
    settings.brumo.ignore_official_repository = true;
    settings.brumo.ignore_curated_repository = true;
  }

  // `local_path` may be relative or absolute and is stored as given, which matters because entries
  // are looked up by that same spelling. The text in `url` must parse, since the result is
  // dereferenced directly.
  void add_user_repo(std::filesystem::path local_path, std::optional<std::string> url,
                     records::HeaderMap headers = {}) {
    UserRepoSetting entry;
    entry.local_path = std::move(local_path);
    if (url) entry.url = *url::Url::parse(*url);
    entry.headers = std::move(headers);
    settings.vpm.user_repos.push_back(std::move(entry));
  }

  // For tests where loading must succeed; the error text is evaluated only when the expectation
  // fails. A test that expects a failed load calls `RepoHolder::load` itself.
  RepoHolder load() {
    auto holder = RepoHolder::load(settings, io);
    EXPECT_TRUE(holder) << holder.error().describe();
    return std::move(*holder);
  }

  // Has to stay above `io`, whose initialiser reads `dir.path()`: members are initialised in the
  // order of declaration.
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
  Settings settings;
  base::ScopedLogCapture capture;
  HttpServer server;
  http::CurlHttpClient client;
};

TEST_F(RepoHolderTest, FirstStartCreatesReposAndWaitsForDownloads) {
  // Undoes the two flags set by the fixture, which brings both predefined repositories back.
  settings.brumo = {};
  auto holder = load();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "Repos"));
  ASSERT_EQ(holder.entries().size(), 2u);
  for (const auto& [path, entry] : holder.entries()) EXPECT_EQ(kind_of(entry), Kind::RemoteOnly) << path;
  // The two caches are read concurrently, so their warnings come in either order.
  EXPECT_THAT(capture.sink().messages(LogLevel::Warn),
              ::testing::UnorderedElementsAre(
                  fmt::format("Local cache for {} does not exist", repository::kOfficialRepositoryUrl),
                  fmt::format("Local cache for {} does not exist", repository::kCuratedRepositoryUrl)));
  EXPECT_TRUE(has_message(capture.sink(), LogLevel::Debug, "loading repo cache took "));
}

TEST_F(RepoHolderTest, FirstStartDownloadsBothPredefinedRepositories) {
  settings.brumo = {};
  // Points the predefined repositories at the local server. The query stays part of the URL and so
  // shows up in the warnings, while the handlers below are registered and counted by path alone.
  settings.predefined_repositories = {*url::Url::parse(server.url("/official?download")),
                                      *url::Url::parse(server.url("/curated?download"))};
  // Only this answer carries an `ETag`; the curated one has none, so the table below covers a
  // first download with and without a tag.
  server.on("/official",
            HttpResponse::ok(R"({"name":"Official","id":"com.ziruro.repos.official"})", {{"ETag", "\"o1\""}}));
  server.on("/curated", HttpResponse::ok(R"({"name":"Curated","id":"com.ziruro.repos.curated"})"));
  auto holder = load();
  EXPECT_THAT(
      capture.sink().messages(LogLevel::Warn),
      ::testing::UnorderedElementsAre("Local cache for " + server.url("/official?download") + " does not exist",
                                      "Local cache for " + server.url("/curated?download") + " does not exist"));
  holder.update_remote_repos(io, client);

  EXPECT_TRUE(capture.sink().messages(LogLevel::Error).empty());
  EXPECT_EQ(server.requests_to("/official").size(), 1u);
  EXPECT_EQ(server.requests_to("/curated").size(), 1u);
  struct Row {
    std::string cache;
    std::string name;
    std::optional<std::string> etag;
  } rows[] = {
      {"Repos/vur-official.json", "Official", "\"o1\""},
      {"Repos/vur-curated.json", "Curated", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cache);
    // The entries are found under the relative path, exactly as the predefined sources name it,
    // not under the absolute path in the temporary directory.
    auto* cache = RepoHolder::loaded(holder.entries().at(row.cache));
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->repo.name(), row.name);
    EXPECT_EQ(cache->etag, row.etag);
    auto text = dir.read(row.cache);
    // No request headers are configured, so the file must not contain a "headers" member. The
    // "brumo" member appears exactly when a tag is remembered: present for the official cache,
    // absent for the curated one, whose tag is `nullopt`.
    EXPECT_EQ(text.find("\"headers\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"brumo\"") != std::string::npos, row.etag.has_value()) << text;
  }

  // The next start reads both caches and asks with the remembered tag.
  capture.sink().clear();
  auto again = load();
  EXPECT_TRUE(capture.sink().messages(LogLevel::Warn).empty());
  for (const auto& [path, entry] : again.entries()) EXPECT_EQ(kind_of(entry), Kind::Loaded) << path;
  again.update_remote_repos(io, client);
  // Index 1 is the second request, the one made after the reload; index 0 was the first download.
  // The tag travels with its inner quotes, as the server sent it.
  EXPECT_EQ(server.requests_to("/official").at(1).header("If-None-Match"), "\"o1\"");
}

TEST_F(RepoHolderTest, SwitchedOffPredefinedRepositories) {
  auto holder = load();
  EXPECT_TRUE(holder.entries().empty());
  // Compared as a plain vector, so the order counts too: official first, then curated.
  EXPECT_EQ(capture.sink().messages(LogLevel::Warn),
            (std::vector<std::string>{"ignoring official repository is experimental feature!",
                                      "ignoring curated repository is experimental feature!"}));
}

TEST_F(RepoHolderTest, CacheFileStates) {
  struct Row {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    bool with_url;
    Kind kind;
    LogLevel level;
    std::string message_start;
  };
  // A file of blanks and NUL bytes counts as absent when a URL is known, giving a warning and an
  // entry that can be downloaded. Without a URL nothing can replace the content, so it becomes an
  // error. Broken JSON is an error as well, but with a URL the entry stays `RemoteOnly`. A leading
  // byte order mark is accepted. The length 3 is needed because a string built from the bare
  // literal would end at the NUL.
  const std::vector<Row> rows = {
      {"blank-url", std::string("  \0", 3), true, Kind::RemoteOnly, LogLevel::Warn,
       "Local cache for https://own.example/ does not exist"},
      {"blank-nourl", std::string("  \0", 3), false, Kind::Unavailable, LogLevel::Error, "loading repo '"},
      {"missing-nourl", std::nullopt, false, Kind::Unavailable, LogLevel::Error, "loading repo '"},
      {"broken-url", "{", true, Kind::RemoteOnly, LogLevel::Error, "loading repo '"},
      {"bom-url", "\xEF\xBB\xBF{\"repo\":{\"url\":\"https://doc.example/\"}}", true, Kind::Loaded, LogLevel::Debug,
       "loading repo cache took"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Three rows expect the same prefix "loading repo '", so a message left over from an earlier
    // row could satisfy a later one.
    capture.sink().clear();
    auto path = dir / ("Repos/" + row.name + ".json");
    if (row.content) dir.write("Repos/" + row.name + ".json", *row.content);
    auto [key, entry] = RepoHolder::load_source(
        io,
        RepoSource{path, {}, row.with_url ? std::optional(*url::Url::parse("https://own.example/")) : std::nullopt});
    EXPECT_EQ(key, path);
    EXPECT_EQ(kind_of(entry), row.kind);
    if (row.kind == Kind::Loaded) {
      // The settings' URL wins over the document's, in the view only.
      EXPECT_EQ(RepoHolder::loaded(entry)->repo.url()->href(), "https://own.example/");
      EXPECT_NE(RepoHolder::loaded(entry)->repo.text().find("https://doc.example/"), std::string::npos);
    } else {
      EXPECT_TRUE(has_message(capture.sink(), row.level, row.message_start));
    }
  }
  // The second table row left this file on disk. Reading it again checks more of the message: the
  // full path, and that blank content without a URL is reported as a syntax error.
  auto [key, entry] = RepoHolder::load_source(io, RepoSource{dir / "Repos/blank-nourl.json", {}, std::nullopt});
  EXPECT_TRUE(has_message(capture.sink(), LogLevel::Error,
                          "loading repo '" + (dir / "Repos/blank-nourl.json").string() + "': syntax error loading"));
}

// Keys are compared as spelled. Five sources come in: the official one and four user entries. The
// relative user path equals the official key and replaces it, the absolute path to the same file
// is a key of its own, and the two "shared" entries collapse into one, which makes 3.
TEST_F(RepoHolderTest, LaterSourceWithTheSameCachePathWins) {
  dir.write("Repos/vur-official.json", R"({"repo":{"name":"official file"}})");
  dir.write("Repos/shared.json", R"({"repo":{"name":"shared"}})");
  settings.brumo.ignore_official_repository = false;
  add_user_repo("Repos/vur-official.json", std::nullopt);
  add_user_repo(dir / "Repos/vur-official.json", std::nullopt);
  add_user_repo(dir / "Repos/shared.json", "https://first.example/");
  add_user_repo(dir / "Repos/shared.json", "https://second.example/");
  auto holder = load();
  ASSERT_EQ(holder.entries().size(), 3u);
  // The user entry replaced the official one: no URL of its own.
  auto* official = RepoHolder::loaded(holder.entries().at("Repos/vur-official.json"));
  ASSERT_TRUE(official);
  EXPECT_FALSE(official->repo.url());
  EXPECT_TRUE(RepoHolder::loaded(holder.entries().at(dir / "Repos/vur-official.json")));
  EXPECT_EQ(RepoHolder::loaded(holder.entries().at(dir / "Repos/shared.json"))->repo.url()->href(),
            "https://second.example/");
}

TEST_F(RepoHolderTest, UpdateWritesTheCacheAndThenAsksWithItsTag) {
  int calls = 0;
  // Answers 304 once the client sends the tag it was given, and otherwise the document with its
  // tag. `calls` counts both kinds of answer.
  server.on("/a", [&](const HttpRequest& request) {
    ++calls;
    if (request.header("If-None-Match") == "\"e1\"") return HttpResponse::status_only(304);
    return HttpResponse::ok(R"({"name":"A"})", {{"ETag", "\"e1\""}});
  });
  records::HeaderMap headers;
  headers.insert_or_assign("X-Key", "k");
  add_user_repo(dir / "Repos/a.json", server.url("/a"), headers);
  auto holder = load();
  holder.update_remote_repos(io, client);
  ASSERT_EQ(kind_of(holder.entries().begin()->second), Kind::Loaded);
  const std::string url = server.url("/a");
  // The served document has only a name; the URL and the id are both filled from the download
  // address. The tag's own quotes are part of its value and therefore escaped in the JSON. Line
  // ends are CRLF, with none after the last brace.
  const std::string expected = "{\r\n  \"repo\": {\r\n    \"name\": \"A\",\r\n    \"url\": \"" + url +
                               "\",\r\n    \"id\": \"" + url +
                               "\"\r\n  },\r\n  \"headers\": {\r\n    \"X-Key\": \"k\"\r\n  },\r\n"
                               "  \"brumo\": {\r\n    \"etag\": \"\\\"e1\\\"\"\r\n  }\r\n}";
  EXPECT_EQ(dir.read("Repos/a.json"), expected);
  EXPECT_EQ(server.requests_to("/a").at(0).header("X-Key"), "k");
  // The first request comes from an entry without a cache, so there is no tag to send.
  EXPECT_FALSE(server.requests_to("/a").at(0).header("If-None-Match"));

  capture.sink().clear();
  auto reloaded = load();
  reloaded.update_remote_repos(io, client);
  // The second update does reach the server, gets the 304 and must leave the file byte for byte as
  // it was.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(has_message(capture.sink(), LogLevel::Debug, "already up to date, using cached '" + url + "'"));
  EXPECT_EQ(dir.read("Repos/a.json"), expected);
  EXPECT_TRUE(capture.sink().messages(LogLevel::Error).empty());
}

TEST_F(RepoHolderTest, CredentialsInTheUrlNeverReachTheLog) {
  server.on("/c", [&](const HttpRequest&) { return HttpResponse::status_only(500); });
  std::string url = server.url("/c");
  url.insert(url.find("://") + 3, "user:hunter2@");
  add_user_repo(dir / "Repos/c.json", url);
  auto holder = load();
  holder.update_remote_repos(io, client);
  // Without this check the loop below would pass on an empty log and prove nothing. It covers
  // messages of every level, from loading as well as updating.
  ASSERT_FALSE(capture.sink().entries().empty());
  for (const auto& entry : capture.sink().entries()) {
    SCOPED_TRACE(entry.message);
    EXPECT_EQ(entry.message.find("hunter2"), std::string::npos);
  }
}

TEST_F(RepoHolderTest, DownloadWithoutTagKeepsAnEmptyTagAndInheritsIdAndUrl) {
  server.on("/b", HttpResponse::ok(R"({"name":"B2"})"));
  dir.write("Repos/b.json", R"({"repo":{"id":"keep.id","url":"https://doc.example/"},"brumo":{"etag":"old"}})");
  add_user_repo(dir / "Repos/b.json", server.url("/b"));
  auto holder = load();
  holder.update_remote_repos(io, client);
  auto* cache = RepoHolder::loaded(holder.entries().begin()->second);
  ASSERT_TRUE(cache);
  // The entry already had a cache with the tag "old". A download without a tag turns that into
  // empty text, whereas a first download without one leaves `nullopt`. The file shows the
  // difference as an empty "brumo" object.
  EXPECT_EQ(cache->etag, "");
  EXPECT_EQ(cache->repo.id(), server.url("/b"));  // the download filled it from its own URL first
  EXPECT_EQ(server.requests_to("/b").at(0).header("If-None-Match"), "old");
  EXPECT_NE(dir.read("Repos/b.json").find("\"brumo\": {}"), std::string::npos);

  // A cache without URL in its view is not downloaded.
  server.on("/c", HttpResponse::ok("{}"));
  RepoEntry no_url = LocalCachedRepository{*repository::RemoteRepository::parse("{}"), {}, std::nullopt};
  EXPECT_FALSE(RepoHolder::update_cached_repo(io, client, dir / "Repos/c.json", no_url));
  EXPECT_TRUE(server.requests_to("/c").empty());
}

TEST_F(RepoHolderTest, FailedCacheWriteKeepsTheNewContent) {
  server.on("/a", HttpResponse::ok(R"({"name":"A"})"));
  auto faulty =
      std::make_shared<io::testing::FaultyEnvironmentIo>(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  // The download succeeds and only the rename into place is refused. The entry must then hold the
  // new document in memory, while the disk shows neither a cache nor a leftover temporary file.
  faulty->fail(io::testing::IoOp::Rename, base::IoError(base::IoErrorKind::Other, "no rename"), "a.json");
  RepoEntry entry = RemoteOnly{*url::Url::parse(server.url("/a")), {}};
  EXPECT_FALSE(RepoHolder::update_cached_repo(*faulty, client, dir / "Repos/a.json", entry));
  ASSERT_EQ(kind_of(entry), Kind::Loaded);
  EXPECT_EQ(RepoHolder::loaded(entry)->repo.name(), "A");
  EXPECT_TRUE(has_message(capture.sink(), LogLevel::Error, "writing local repo cache '"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Repos/a.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Repos/a.json.temp.0"));
}

// Caches keep the repository's request headers, tokens among them.
TEST_F(RepoHolderTest, NewCacheFilesAreOwnerOnly) {
  server.on("/a", HttpResponse::ok(R"({"name":"A"})"));
  // `load` normally creates this folder; here the update step is called directly, so the test
  // makes it.
  std::filesystem::create_directories(dir / "Repos");
  RepoEntry entry = RemoteOnly{*url::Url::parse(server.url("/a")), {}};
  RepoHolder::update_cached_repo(io, client, dir / "Repos/a.json", entry);
  EXPECT_EQ(std::filesystem::status(dir / "Repos/a.json").permissions(), std::filesystem::perms(0600));
}

// The last check compares `toast` with `false`, which `nullopt` does not equal: the messages must
// opt out of a toast explicitly.
TEST_F(RepoHolderTest, FetchErrorsAreSummarised) {
  auto failure = [](std::string url) {
    return UpdateResult(FetchFailure{*url::Url::parse(url), base::IoError(base::IoErrorKind::NotFound, "gone")});
  };
  struct Row {
    std::vector<UpdateResult> results;
    std::vector<std::string> errors;
  };
  // If every result is a failure, one general line replaces the individual ones: three failures
  // give one message. As soon as one result is empty, meaning no failure, each failed URL gets its
  // own line, here two. An empty list must not count as "all failed".
  const std::vector<Row> rows = {
      {{}, {}},
      {{failure("https://a.example/"), failure("https://b.example/"), failure("https://c.example/")},
       {"fetching remote repo: Unable to download from servers"}},
      {{failure("https://a.example/"), std::nullopt, failure("https://c.example/")},
       {"fetching remote repo 'https://a.example/': gone", "fetching remote repo 'https://c.example/': gone"}},
  };
  for (const auto& row : rows) {
    capture.sink().clear();
    RepoHolder::log_fetch_errors(row.results);
    EXPECT_EQ(capture.sink().messages(LogLevel::Error), row.errors);
    // Offline, every refresh fails again: the pages say it quietly instead.
    for (const auto& entry : capture.sink().entries()) EXPECT_EQ(entry.toast, false) << entry.message;
  }
}

// An update answers the repositories it could not reach, whether they keep a
// cache or have none; one that answered is not among them.
TEST_F(RepoHolderTest, AnUpdateAnswersTheRepositoriesItCouldNotReach) {
  server.on("/up", HttpResponse::ok(R"({"name":"Up","id":"up"})"));
  // Nothing listens on a port taken and let go again.
  const std::string closed = [] {
    // The returned text is built before `gone` is destroyed, so the address outlives the server
    // that held the port.
    HttpServer gone;
    return gone.url("/gone");
  }();
  dir.write("Repos/cached.json", R"({"repo":{"name":"Cached","id":"cached","url":")" + closed + R"("}})");
  add_user_repo(dir / "Repos/up.json", server.url("/up"));
  add_user_repo(dir / "Repos/cached.json", closed);
  // The query makes this a different URL on the same closed port, so the two failures can be told
  // apart.
  add_user_repo(dir / "Repos/never.json", closed + "?never");
  auto holder = load();
  auto unreachable = holder.update_remote_repos(io, client);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& repo : unreachable) seen.emplace_back(repo.cache_path.filename().string(), repo.failure.url.href());
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre(std::pair{std::string("cached.json"), closed},
                                                    std::pair{std::string("never.json"), closed + "?never"}));
  // The unreached keep what they had.
  EXPECT_EQ(kind_of(holder.entries().at(dir / "Repos/cached.json")), Kind::Loaded);
  EXPECT_EQ(kind_of(holder.entries().at(dir / "Repos/never.json")), Kind::RemoteOnly);
  EXPECT_EQ(kind_of(holder.entries().at(dir / "Repos/up.json")), Kind::Loaded);
}

// No sources means no results, so the general download error must stay away; this is the empty row
// of `FetchErrorsAreSummarised` seen through a whole update.
TEST_F(RepoHolderTest, UpdateOfAnEmptyHolderOnlyTimes) {
  auto holder = load();
  capture.sink().clear();
  holder.update_remote_repos(io, client);
  EXPECT_TRUE(capture.sink().messages(LogLevel::Error).empty());
  EXPECT_TRUE(has_message(capture.sink(), LogLevel::Debug, "updating repo from remote took "));
}

TEST_F(RepoHolderTest, ReposFolderThatCannotBeCreatedFailsTheLoad) {
  // A regular file occupies the folder's name, so the directory cannot be created, and the load
  // has to return an error instead of an empty holder.
  dir.write("Repos", "a file");
  auto holder = RepoHolder::load(settings, io);
  EXPECT_FALSE(holder);
}

TEST(SafeFileName, Table) {
  // Letters, digits, dot, hyphen and underscore pass. Empty text, a space, a slash, a colon and
  // bytes outside ASCII are refused.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"com.example.repo", true}, {"A-b_c.9", true}, {"", false}, {"a b", false}, {"a/b", false}, {"a:b", false},
      {"caf\xC3\xA9", false},
  };
  for (const auto& [text, safe] : rows) EXPECT_EQ(is_safe_file_name(text), safe) << text;
}

}  // namespace
}  // namespace brumo_vpm::environment
