// The environment's pieces together, as the application uses them: settings
// from their files, a repository added by URL and saved, the package
// collection loaded and refreshed from a server, and the repository list
// exported and read back.

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/environment/add_remote_repo.hpp"
#include "core/environment/package_collection.hpp"
#include "core/environment/settings.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/repository/repositories_file.hpp"

namespace brumo_vpm::environment {
namespace {

using base::testing::HttpRequest;
using base::testing::HttpResponse;
using base::testing::HttpServer;

std::string repository_document(std::string_view id, std::string_view version) {
  return fmt::format(R"({{"name":"Repo {0}","id":"{0}","packages":{{"com.{0}.pkg":{{"versions":{{"{1}":)"
                     R"({{"name":"com.{0}.pkg","version":"{1}"}}}}}}}}}})",
                     id, version);
}

TEST(EnvironmentFlow, AddSaveReloadAndRefresh) {
  base::ScopedLogCapture capture;
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io(dir.path());
  HttpServer server;
  http::CurlHttpClient client;
  // The handler captures this by reference, so assigning a new value later changes both the body
  // and the ETag the server sends.
  std::string version = "1.0.0";
  server.on("/index.json", [&](const HttpRequest& request) {
    if (request.header("If-None-Match") == "\"" + version + "\"") return HttpResponse::status_only(304);
    return HttpResponse::ok(repository_document("example", version), {{"ETag", "\"" + version + "\""}});
  });
  // With both predefined repositories off, the one added below is the only source, which the
  // counts of 1 rely on.
  dir.write("brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");

  auto settings = Settings::load(io);
  ASSERT_TRUE(settings) << settings.error().describe();
  records::HeaderMap headers;
  headers.insert_or_assign("X-Token", "secret value");
  auto url = *url::Url::parse(server.url("/index.json"));
  auto added = add_remote_repo(*settings, url, std::nullopt, headers, io, client);
  ASSERT_TRUE(added) << added.error().message();
  // Saving comes before keep(), so the cache takes its name only once the settings that point at
  // it are on disk; a failed save would end the test with the cache not kept.
  ASSERT_TRUE(settings->save(io));
  ASSERT_TRUE(added->keep());

  auto reloaded = Settings::load(io);
  ASSERT_TRUE(reloaded);
  ASSERT_EQ(reloaded->vpm.user_repos.size(), 1u);
  EXPECT_EQ(reloaded->vpm.user_repos[0].local_path, dir / "Repos/example.json");
  EXPECT_EQ(reloaded->vpm.user_repos[0].headers, headers);

  auto offline = PackageCollection::load(*reloaded, io);
  ASSERT_TRUE(offline);
  auto listed = collect_all_packages(*offline);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].json->version.to_string(), "1.0.0");
  EXPECT_EQ(listed[0].remote()->headers, headers);

  version = "1.1.0";
  auto refreshed = PackageCollection::load_and_update(*reloaded, io, &client);
  ASSERT_TRUE(refreshed);
  listed = collect_all_packages(*refreshed);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].json->version.to_string(), "1.1.0");
  auto requests = server.requests_to("/index.json");
  // One request came from the addition and one from the refresh: the load in between read the
  // cache alone.
  ASSERT_EQ(requests.size(), 2u);
  // The first ETag came back from the cache file, because reloaded was built from disk. By now it
  // no longer matches, so the server sent a full document instead of a 304.
  EXPECT_EQ(requests[1].header("If-None-Match"), "\"1.0.0\"");
  EXPECT_EQ(requests[1].header("X-Token"), "secret value");
  // The tag includes its own quotes, so they are stored escaped; the refresh rewrote the cache
  // file as well as the collection in memory.
  EXPECT_NE(dir.read("Repos/example.json").find("\"etag\": \"\\\"1.1.0\\\"\""), std::string::npos);

  auto exported = reloaded->export_repositories();
  auto imported = repositories_file::parse(exported);
  ASSERT_EQ(imported.repositories.size(), 1u);
  EXPECT_EQ(imported.repositories[0].url, url);
  EXPECT_EQ(imported.repositories[0].headers, headers);
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Error).empty());
}

}  // namespace
}  // namespace brumo_vpm::environment
