/*
 * Loads PackageCollection and UserPackageCollection from settings built in memory and checks which
 * packages they offer, in what order and with which warnings. The tests fill the fixture's
 * settings with cache files and package folders, then load them; load reads the disk alone, while
 * load_and_update also downloads when it is given a client. Trouble with one repository or package
 * folder does not fail the load: an unreachable repository is remembered, a bad folder is logged
 * and skipped. A Repos folder that cannot be created does fail it.
 */
#include "core/environment/package_collection.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/http/curl_http_client.hpp"

namespace brumo_vpm::environment {
namespace {

using base::LogLevel;
using base::testing::HttpResponse;
using base::testing::HttpServer;

// The packages text goes in as raw JSON, not as a quoted string; the doubled braces are literal
// ones to fmt. The id is always written because listing() dereferences it.
std::string cache_with(std::string_view id, std::string_view packages) {
  return fmt::format(R"({{"repo":{{"id":"{}","packages":{}}}}})", id, packages);
}

std::string manifest(std::string_view name, std::string_view version) {
  return fmt::format(R"({{"name":"{}","version":"{}"}})", name, version);
}

class PackageCollectionTest : public ::testing::Test {
 protected:
  // Both predefined repositories start switched off, so a test sees only what it adds; a test that
  // wants them resets settings.brumo.
  PackageCollectionTest() {
    settings.brumo.ignore_official_repository = true;
    settings.brumo.ignore_curated_repository = true;
  }

  // The entry gets no URL, so its packages can come from the cache file alone.
  void add_repo(std::string_view file, std::string_view content) {
    auto path = dir.write(std::string("Repos/") + std::string(file), content);
    UserRepoSetting entry;
    entry.local_path = path;
    settings.vpm.user_repos.push_back(entry);
  }
  // Creates the folder and lists it in the settings. With nullopt there is no package.json at all,
  // which differs from passing text that turns out blank.
  std::filesystem::path add_package_folder(std::string_view folder, std::optional<std::string> package_json) {
    auto path = dir / std::string(folder);
    std::filesystem::create_directories(path);
    if (package_json) dir.write(std::string(folder) + "/package.json", *package_json);
    settings.vpm.user_package_folders.push_back(path);
    return path;
  }

  // "name@version from source" for every package, in order.
  static std::vector<std::string> listing(const PackageCollection& collection) {
    std::vector<std::string> out;
    for (const auto& info : collect_all_packages(collection)) {
      // A package from a user folder has no remote(), and its local_folder() names the source
      // then. For a remote package the repository's id must be present.
      std::string source = info.remote() ? *info.remote()->repo.id() : info.local_folder()->filename().string();
      out.push_back(info.json->name + "@" + info.json->version.to_string() + " " + source);
    }
    return out;
  }

  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io{dir.path()};
  Settings settings;
  base::ScopedLogCapture capture;
};

TEST_F(PackageCollectionTest, RepositoriesInDocumentOrderThenUserPackages) {
  add_repo(
      "r.json",
      cache_with("repo.r", fmt::format(R"({{"b":{{"versions":{{"1.0.0":{}}}}},"a":{{"versions":{{"2.0.0":{}}}}}}})",
                                       manifest("b", "1.0.0"), manifest("a", "2.0.0"))));
  add_package_folder("user-b", manifest("b", "1.0.0"));
  auto collection = PackageCollection::load(settings, io);
  ASSERT_TRUE(collection) << collection.error().describe();
  EXPECT_EQ(listing(*collection), (std::vector<std::string>{"b@1.0.0 repo.r", "a@2.0.0 repo.r", "b@1.0.0 user-b"}));
}

TEST_F(PackageCollectionTest, SameVersionFromTwoRepositoriesIsListedTwice) {
  add_repo("r1.json",
           cache_with("one", fmt::format(R"({{"p":{{"versions":{{"1.0.0":{}}}}}}})", manifest("p", "1.0.0"))));
  add_repo("r2.json",
           cache_with("two", fmt::format(R"({{"p":{{"versions":{{"1.0.0":{}}}}}}})", manifest("p", "1.0.0"))));
  UserRepoSetting unavailable;
  // A cache that does not exist and has no URL to fetch it from adds no packages and does not fail
  // the load.
  unavailable.local_path = dir / "Repos/missing.json";
  settings.vpm.user_repos.push_back(unavailable);
  auto collection = PackageCollection::load(settings, io);
  ASSERT_TRUE(collection);
  auto all = listing(*collection);
  // Sorted so that the check does not depend on the order between the two repositories.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"p@1.0.0 one", "p@1.0.0 two"}));
}

TEST_F(PackageCollectionTest, FindByNameListsEveryPlaceThatOffersTheName) {
  add_repo(
      "r1.json",
      cache_with("one",
                 fmt::format(R"({{"p":{{"versions":{{"1.0.0":{},"2.0.0":{}}}}},"q":{{"versions":{{"1.0.0":{}}}}}}})",
                             manifest("p", "1.0.0"), manifest("p", "2.0.0"), manifest("q", "1.0.0"))));
  add_repo("r2.json",
           cache_with("two", fmt::format(R"({{"p":{{"versions":{{"3.0.0":{}}}}}}})", manifest("p", "3.0.0"))));
  add_package_folder("user-p", manifest("p", "4.0.0"));
  add_package_folder("user-u", manifest("u", "1.0.0"));
  auto loaded = PackageCollection::load(settings, io);
  ASSERT_TRUE(loaded);

  // A copy indexes its own repositories: it stays usable once the original is gone.
  auto collection = std::make_unique<PackageCollection>(*loaded);
  // Assigning an error destroys the collection that was copied, so an index still pointing into it
  // would dangle.
  loaded = std::unexpected(base::IoError(base::IoErrorKind::Other, "dropped"));
  PackageCollection moved = std::move(*collection);
  // The moved-from object goes too: the lookups below must rest on what moved itself owns.
  collection.reset();

  const auto* p = moved.find_by_name("p");
  ASSERT_NE(p, nullptr);
  std::vector<std::string> offered;
  // There is one place per repository, each with its own versions: p has two places, the first
  // repository giving two versions and the second one.
  for (const auto& place : p->repositories) {
    for (const auto& [version, manifest] : place.package->versions) {
      offered.push_back(*place.repository->repo.id() + ":" + version.to_string());
    }
  }
  for (const auto* user : p->user_packages)
    offered.push_back(user->folder.filename().string() + ":" + user->manifest.version.to_string());
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(offered, (std::vector<std::string>{"one:1.0.0", "one:2.0.0", "two:3.0.0", "user-p:4.0.0"}));
  ASSERT_NE(moved.find_by_name("u"), nullptr);
  // A name offered only by a user folder is still found, with an empty repository list.
  EXPECT_TRUE(moved.find_by_name("u")->repositories.empty());
  EXPECT_EQ(moved.find_by_name("P"), nullptr);
  EXPECT_EQ(moved.find_by_name("missing"), nullptr);
}

TEST_F(PackageCollectionTest, EmptyAndOfflineFirstStart) {
  auto empty = PackageCollection::load(settings, io);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(collect_all_packages(*empty).empty());

  // Switches the predefined repositories back on; they have no cache files in this new folder.
  settings.brumo = {};
  add_package_folder("mine", manifest("m", "0.1.0"));
  // A null client means offline: nothing is downloaded and the load still succeeds.
  auto offline = PackageCollection::load_and_update(settings, io, nullptr);
  ASSERT_TRUE(offline);
  EXPECT_EQ(listing(*offline), std::vector<std::string>{"m@0.1.0 mine"});
  for (const auto& [path, entry] : offline->repositories().entries())
    EXPECT_TRUE(std::holds_alternative<RemoteOnly>(entry));
  for (const auto& message : capture.sink().messages(LogLevel::Debug))
    EXPECT_FALSE(message.starts_with("updating repo"));
}

TEST_F(PackageCollectionTest, LoadAndUpdateDownloads) {
  HttpServer server;
  http::CurlHttpClient client;
  server.on("/r", HttpResponse::ok(fmt::format(R"({{"id":"remote","packages":{{"x":{{"versions":{{"1.0.0":{}}}}}}}}})",
                                               manifest("x", "1.0.0"))));
  UserRepoSetting entry;
  entry.local_path = dir / "Repos/r.json";
  entry.url = *url::Url::parse(server.url("/r"));
  settings.vpm.user_repos.push_back(entry);
  auto collection = PackageCollection::load_and_update(settings, io, &client);
  ASSERT_TRUE(collection);
  EXPECT_EQ(listing(*collection), std::vector<std::string>{"x@1.0.0 remote"});
  EXPECT_TRUE(std::filesystem::exists(dir / "Repos/r.json"));
}

// A collection keeps which repositories its download could not reach, in a
// copy too, and forgets them once a later download reaches them.
TEST_F(PackageCollectionTest, ACollectionKnowsWhichRepositoriesItsDownloadCouldNotReach) {
  HttpServer server;
  http::CurlHttpClient client;
  UserRepoSetting entry;
  entry.local_path = dir / "Repos/r.json";
  entry.url = *url::Url::parse(server.url("/r"));
  settings.vpm.user_repos.push_back(entry);
  const auto unreached = [](const PackageCollection& collection) {
    std::vector<std::string> names;
    for (const auto& repo : collection.unreachable()) names.push_back(repo.cache_path.filename().string());
    return names;
  };

  server.on("/r", HttpResponse::status_only(503));
  auto failed = PackageCollection::load_and_update(settings, io, &client);
  // A 503 from one repository does not fail the whole load; it shows up in unreachable() instead.
  ASSERT_TRUE(failed);
  EXPECT_EQ(unreached(*failed), std::vector<std::string>{"r.json"});
  EXPECT_EQ(unreached(PackageCollection(*failed)), std::vector<std::string>{"r.json"});
  // Read from the caches alone, nothing was tried.
  EXPECT_TRUE(PackageCollection::load(settings, io)->unreachable().empty());

  server.on("/r", HttpResponse::ok(R"({"id":"remote","packages":{}})"));
  // Updates the collection in place, and the outcome of this download replaces the earlier list of
  // unreached repositories.
  failed->update_remote_repos(io, client);
  EXPECT_TRUE(failed->unreachable().empty());
}

TEST_F(PackageCollectionTest, ReposFolderThatCannotBeCreatedFailsBothLoads) {
  // A plain file holding the name Repos keeps the folder from being created. The valid user
  // package added next does not rescue either load.
  dir.write("Repos", "a file");
  add_package_folder("mine", manifest("m", "0.1.0"));
  EXPECT_FALSE(PackageCollection::load(settings, io));
  EXPECT_FALSE(PackageCollection::load_and_update(settings, io, nullptr));
}

TEST_F(PackageCollectionTest, DebugForm) {
  add_repo("r.json",
           cache_with("repo.r", fmt::format(R"({{"p":{{"versions":{{"1.0.0":{}}}}}}})", manifest("p", "1.0.0"))));
  auto collection = PackageCollection::load(settings, io);
  auto all = collect_all_packages(*collection);
  ASSERT_EQ(all.size(), 1u);
  auto text = all[0].debug_string();
  EXPECT_TRUE(text.starts_with("PackageInfo { json: PackageManifest { name: \"p\"")) << text;
  EXPECT_TRUE(text.ends_with("source: Remote(\"repo.r\") }")) << text;
}

TEST_F(PackageCollectionTest, UserPackageFolders) {
  auto first = add_package_folder("first", manifest("a", "1.0.0"));
  auto missing_file = add_package_folder("no-file", std::nullopt);
  // Pushed directly, because add_package_folder would create the folder.
  settings.vpm.user_package_folders.push_back(dir / "does-not-exist/");
  auto blank = add_package_folder("blank", std::string(" \0 ", 3));
  auto newline = add_package_folder("newline", "\n");
  // A byte order mark is dropped before parsing, which leaves this text empty, and that is a
  // syntax error, not a blank file.
  auto bom_only = add_package_folder("bom-only", "\xEF\xBB\xBF");
  add_package_folder("bom", "\xEF\xBB\xBF" + manifest("b", "2.0.0"));
  auto unsafe = add_package_folder("unsafe", manifest("../escape", "1.0.0"));
  // A file is not a folder without package.json: the way to package.json is wrong.
  const auto a_file = dir / "a-file";
  dir.write("a-file", "not a folder");
  // Opening package.json below a plain file fails with "Not a directory", so the warning carries
  // that error instead of "not found".
  settings.vpm.user_package_folders.push_back(a_file);
  // A folder listed twice is loaded twice; nothing removes duplicates.
  settings.vpm.user_package_folders.push_back(first);
  auto users = UserPackageCollection::load(settings, io);
  std::vector<std::string> loaded;
  for (const auto& entry : users.entries())
    loaded.push_back(entry.folder.filename().string() + ":" + entry.manifest.name);
  EXPECT_EQ(loaded, (std::vector<std::string>{"first:a", "bom:b", "first:a"}));
  // Warnings follow the folder order of the settings, and a bad folder does not stop the ones
  // after it from loading.
  EXPECT_EQ(capture.sink().messages(LogLevel::Warn),
            (std::vector<std::string>{
                "package.json not found in " + missing_file.string(),
                "package.json not found in " + (dir / "does-not-exist/").string(),
                "package.json not found in " + blank.string(),
                "Failed to load package.json in " + newline.string() + ": syntax error loading " +
                    (newline / "package.json").string() + ": EOF while parsing a value at line 2 column 0",
                "Failed to load package.json in " + bom_only.string() + ": syntax error loading " +
                    (bom_only / "package.json").string() + ": EOF while parsing a value at line 1 column 0",
                "Failed to load package.json in " + unsafe.string() +
                    ": invalid package name \"../escape\": not a single file or folder name",
                "Failed to load package.json in " + a_file.string() + ": open " + (a_file / "package.json").string() +
                    ": Not a directory (os error 20)",
            }));
  for (const auto& entry : capture.sink().entries()) {
    if (entry.level == LogLevel::Warn) {
      // The target is compared as exact text, so it must stay in step with the logging code,
      // spelling included.
      EXPECT_EQ(entry.target, "brumo_vpm::environment::uesr_package_collection");
    }
  }
}

}  // namespace
}  // namespace brumo_vpm::environment
