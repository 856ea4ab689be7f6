#include "core/environment/package_installer.hpp"

#include <fcntl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/hash.hpp"
#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "base/unique_fd.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/io/writer_lock.hpp"
#include "core/utils/leftover_files.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::environment {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using base::testing::eventually;
using base::testing::folder_tree;
using base::testing::HttpResponse;
using base::testing::kPatience;
using Tree = std::map<std::string, std::string>;

constexpr const char* kArchiveName = "brumo-com.example.pkg-1.2.3.zip";

const std::string& package_zip() {
  static const std::string bytes = zip::testing::build_zip({
      {.name = "package.json", .data = R"({"name":"com.example.pkg","version":"1.2.3"})", .method = 8},
      {.name = "Runtime/", .data = ""},
      {.name = "Runtime/Thing.cs", .data = std::string(3000, 'x'), .method = 8},
  });
  return bytes;
}

const Tree kExtracted = {
    {"package.json", R"({"name":"com.example.pkg","version":"1.2.3"})"},
    {"Runtime", "<dir>"},
    {"Runtime/Thing.cs", std::string(3000, 'x')},
};

std::string sha256_hex(std::string_view bytes) { return base::to_hex(base::Sha256::of(bytes)); }

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A data folder with its cache, a project, a server with the package archive
// and the collection's view of one package version.
struct Installation {
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo data{dir / "data"};
  io::ProjectFolderIo project{dir / "project"};
  base::testing::HttpServer server;
  http::CurlHttpClient client;
  repository::LocalCachedRepository repository;
  records::PackageManifest manifest;
  std::stop_source abort;
  package_installer::InstallOptions options;

  // `extra` is added to the package.json members; `url_path` empty leaves out "url".
  explicit Installation(std::string extra = {}, std::string url_path = "/pkg.zip") {
    fs::create_directories(dir / "data");
    fs::create_directories(dir / "project");
    server.on("/pkg.zip", HttpResponse::ok(package_zip()));
    repository = *repository::LocalCachedRepository::deserialize(
        R"({"repo":{},"headers":{"X-Repo":"repo","X-Both":"from repo"}})");
    std::string json =
        R"({"name":"com.example.pkg","version":"1.2.3","headers":{"X-Both":"from package","x-both":"case"})";
    if (!url_path.empty()) json += R"(,"url":")" + server.url(url_path) + "\"";
    json += extra + "}";
    manifest = *records::LooseManifest::read(json);
  }

  PackageInfo info() const { return PackageInfo{&manifest, PackageInfo::Remote{&repository}}; }

  base::IoResult<void> install(const fs::path& target = "Temp/com.example.pkg", bool online = true) {
    return package_installer::install_package(data, online ? &client : nullptr, project, info(), target,
                                              abort.get_token(), options);
  }

  fs::path cache() const { return dir / "data/Repos/com.example.pkg"; }
  void put_cache(const std::string& archive, const std::string& digest_file) const {
    dir.write(std::string("data/Repos/com.example.pkg/") + kArchiveName, archive);
    dir.write(std::string("data/Repos/com.example.pkg/") + kArchiveName + ".sha256", digest_file);
  }
  Tree cache_tree() const { return folder_tree(cache()); }
  Tree target_tree(const fs::path& target = "Temp/com.example.pkg") const {
    return folder_tree(dir / "project" / target);
  }
  std::size_t downloads() const { return server.requests_to("/pkg.zip").size(); }
  // The part files of downloads under way (or left behind) in the package's cache folder.
  std::vector<std::string> part_files() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(cache(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("brumo-") && name.contains(".part-")) names.push_back(name);
    }
    return names;
  }
  // Whether each part file is held by its writer now, as the sweep would find it. A part file's name appears a moment
  // before its writer's lock; a sweep in that moment rightly removes it, and the writer takes another name.
  bool part_files_held() const {
    const auto names = part_files();
    return !names.empty() && std::ranges::all_of(names, [&](const std::string& name) {
      const fs::path path = cache() / name;
      base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!fd.valid()) return false;
      auto free = io::try_sweeper_lock(fd.get(), path);
      return free && !*free;
    });
  }
};

// Lets a held response body go when the test ends, however it ends, so that
// neither the installation's thread nor the server waits for ever.
struct Release {
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  ~Release() { promise.set_value(); }
};

std::string digest_line() { return sha256_hex(package_zip()) + " " + kArchiveName + "\n"; }

Tree cache_of(const std::string& archive, const std::string& digest_file) {
  return {{kArchiveName, archive}, {std::string(kArchiveName) + ".sha256", digest_file}};
}

class CapturedLog final : public base::LogSink {
 public:
  void write(const base::LogEntry& entry) override {
    std::lock_guard lock(mutex_);
    messages_.push_back(entry.message);
  }
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

TEST(PackageInstallerTest, ACacheMissDownloadsVerifiesCachesAndExtracts) {
  Installation f(R"(,"zipSHA256":")" + sha256_hex(package_zip()) + "\"");
  auto r = f.install();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(f.target_tree(), kExtracted);
  EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));

  // Repository headers first; a name in both keeps its place and takes the
  // package's value; names differing in case are two headers.
  const auto requests = f.server.requests_to("/pkg.zip");
  ASSERT_EQ(requests.size(), 1u);
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& [name, value] : requests[0].headers) {
    if (name.starts_with("X-") || name.starts_with("x-")) sent.emplace_back(name, value);
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"X-Repo", "repo"}, {"X-Both", "from package"}, {"x-both", "case"}}));
}

TEST(PackageInstallerTest, AVerifiedCacheNeedsNoNetwork) {
  Installation f;
  f.put_cache(package_zip(), digest_line());
  auto r = f.install("Temp/a", false);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(f.target_tree("Temp/a"), kExtracted);
  EXPECT_EQ(f.downloads(), 0u);
}

TEST(PackageInstallerTest, DigestFilesAreReadByTheirFirstSixtyFourBytes) {
  const std::string hex = sha256_hex(package_zip());
  struct Row {
    const char* what;
    std::string digest_file;
    bool hit;
  };
  const std::vector<Row> rows = {
      {"as written", digest_line(), true},
      {"upper case digits", upper(hex) + " " + kArchiveName + "\n", true},
      {"only the digits", hex, true},
      {"more lines after them", hex + " x\nanother line\n", true},
      {"63 bytes", hex.substr(0, 63), false},
      {"a character that is no digit", "g" + hex.substr(1), false},
      {"another archive's digest", sha256_hex("other") + "\n", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f;
    f.put_cache(package_zip(), row.digest_file);
    auto r = f.install();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(f.downloads(), row.hit ? 0u : 1u);
    EXPECT_EQ(f.target_tree(), kExtracted);
    // A download puts a digest file of its own beside the archive.
    EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), row.hit ? row.digest_file : digest_line()));
  }
}

TEST(PackageInstallerTest, OnlyAZipSha256OfSixtyFourDigitsCounts) {
  const std::string hex = sha256_hex(package_zip());
  const std::string other = sha256_hex("other");
  struct Row {
    const char* what;
    std::string zip_sha256;
    bool cache_used;  // with a cache that verifies against its digest file
    bool download_accepted;
  };
  const std::vector<Row> rows = {
      {"matching", hex, true, true},
      {"matching, upper case", upper(hex), true, true},
      {"odd length", other.substr(0, 63), true, true},
      {"66 digits", other + "ab", true, true},
      {"not hexadecimal", "z" + other.substr(1), true, true},
      {"another digest", other, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation cached(R"(,"zipSHA256":")" + row.zip_sha256 + "\"");
    cached.put_cache(package_zip(), digest_line());
    auto r = cached.install();
    EXPECT_EQ(cached.downloads(), row.cache_used ? 0u : 1u);
    EXPECT_EQ(r.has_value(), row.download_accepted || row.cache_used);

    Installation fresh(R"(,"zipSHA256":")" + row.zip_sha256 + "\"");
    auto d = fresh.install();
    EXPECT_EQ(fresh.downloads(), 1u);
    EXPECT_EQ(d.has_value(), row.download_accepted);
  }
}

TEST(PackageInstallerTest, ADownloadWithTheWrongDigestIsRejectedAndLeavesTheCacheAsItWas) {
  const std::string other = sha256_hex("other");
  Installation f(R"(,"zipSHA256":")" + other + "\"");
  // A cached archive that verifies against its digest file but not against
  // the published digest: a download is made, and rejected.
  f.put_cache("stale archive", sha256_hex("stale archive") + "\n");
  auto r = f.install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(r.error().message(),
            "Downloaded file for com.example.pkg@1.2.3 has an unexpected SHA256 hash. This may be the repository "
            "owner's fault, or the repository or package may be compromised.");
  EXPECT_EQ(f.downloads(), 1u);
  EXPECT_EQ(f.cache_tree(), cache_of("stale archive", sha256_hex("stale archive") + "\n"));
  EXPECT_FALSE(fs::exists(f.dir / "project/Temp"));
}

TEST(PackageInstallerTest, OfflineOrWithoutAUrlThereIsNothingToInstall) {
  struct Row {
    const char* what;
    std::string url_path;
    bool online;
    IoErrorKind kind;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"offline", "/pkg.zip", false, IoErrorKind::NotFound, "Offline mode"},
      {"no url", "", true, IoErrorKind::InvalidData, "URL field of the package.json in the repository empty"},
      {"offline and no url", "", false, IoErrorKind::InvalidData,
       "URL field of the package.json in the repository empty"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f({}, row.url_path);
    auto r = f.install("Temp/x", row.online);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), row.kind);
    EXPECT_EQ(r.error().message(), row.message);
    EXPECT_TRUE(fs::is_directory(f.cache()));  // the package's cache folder is made first
    EXPECT_EQ(f.cache_tree(), Tree{});
  }
}

TEST(PackageInstallerTest, AFailedDownloadLeavesNoArchiveAndTheNextOneStartsAfresh) {
  struct Row {
    const char* what;
    HttpResponse response;
  };
  HttpResponse cut = HttpResponse::ok(package_zip().substr(0, 100));
  cut.omit_content_length = true;
  cut.headers = {{"Content-Length", std::to_string(package_zip().size())}};
  const std::vector<Row> rows = {
      {"404", HttpResponse::status_only(404)},
      {"500", HttpResponse::status_only(500)},
      {"connection closed midway", cut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f;
    f.server.on("/pkg.zip", row.response);
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(f.cache_tree(), Tree{});
    f.server.on("/pkg.zip", HttpResponse::ok(package_zip()));
    auto again = f.install();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(f.downloads(), 2u);
    EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));
  }
}

// However long the server says its body is or lets it run, the download ends
// at the bound: nothing is kept in the cache and nothing reaches the project.
TEST(PackageInstallerTest, ADownloadBeyondTheBoundIsRefusedOrStoppedAndLeavesNothing) {
  const std::uint64_t size = package_zip().size();
  const auto response = [](std::function<void(HttpResponse&)> change) {
    HttpResponse r = HttpResponse::ok(package_zip());
    r.chunk_size = 64;
    change(r);
    return r;
  };
  struct Row {
    const char* what;
    HttpResponse response;
    std::uint64_t bound;
    bool fits;
  };
  const std::vector<Row> rows = {
      {"a declared terabyte, under the real bound", response([](HttpResponse& r) {
         r.omit_content_length = true;
         r.headers = {{"Content-Length", "1099511627776"}};
       }),
       package_installer::InstallOptions{}.max_archive_size, false},
      {"a declared length one byte beyond", response([](HttpResponse&) {}), size - 1, false},
      {"no length, closed after one byte too many", response([](HttpResponse& r) { r.omit_content_length = true; }),
       size - 1, false},
      {"chunked, one byte too many", response([](HttpResponse& r) { r.chunked = true; }), size - 1, false},
      {"chunked, with a length that lies", response([](HttpResponse& r) {
         r.chunked = true;
         r.headers = {{"Content-Length", "100"}};
       }),
       size - 1, false},
      {"exactly the bound, declared", response([](HttpResponse&) {}), size, true},
      {"exactly the bound, chunked", response([](HttpResponse& r) { r.chunked = true; }), size, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f;
    f.server.on("/pkg.zip", row.response);
    f.options.max_archive_size = row.bound;
    auto r = f.install();
    if (row.fits) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message(), fmt::format("The download of com.example.pkg@1.2.3 is larger than {} bytes, more "
                                               "than any package archive that can be installed",
                                               row.bound));
    EXPECT_EQ(f.cache_tree(), Tree{});
    EXPECT_EQ(folder_tree(f.dir / "project"), Tree{});
  }
}

TEST(PackageInstallerTest, AStopBeforeTheExtractionAbortsAndLeavesNothing) {
  Installation f;
  f.abort.request_stop();
  auto before = f.install();
  ASSERT_FALSE(before);
  EXPECT_EQ(before.error().kind(), IoErrorKind::Interrupted);
  EXPECT_EQ(before.error().message(), "Aborted");
  EXPECT_EQ(f.downloads(), 0u);
  EXPECT_FALSE(fs::exists(f.cache()));

  // Requested as the server answers: the download ends there, nothing is
  // cached and nothing extracted.
  Installation g;
  g.server.on("/pkg.zip", [&](const base::testing::HttpRequest&) {
    g.abort.request_stop();
    return HttpResponse::ok(package_zip());
  });
  auto during = g.install();
  ASSERT_FALSE(during);
  EXPECT_EQ(during.error().kind(), IoErrorKind::Interrupted);
  EXPECT_EQ(during.error().message(), "Aborted");
  EXPECT_EQ(g.cache_tree(), Tree{});
  EXPECT_FALSE(fs::exists(g.dir / "project/Temp"));
}

// A server that sends the head and then nothing holds the download for as
// long as it likes; a stop ends it at once and its part file goes, with the
// record that announced it. While it runs, its part file shows that its
// writer lives, and the start-up sweep passes it over.
TEST(PackageInstallerTest, AStopEndsADownloadThatReceivesNothingAndRemovesItsPartFile) {
  Installation f;
  std::future<base::IoResult<void>> installing;
  Release release;  // before the wait for the installation's end, however the test ends
  HttpResponse stalled = HttpResponse::ok(package_zip());
  stalled.hold_body = release.future;
  f.server.on("/pkg.zip", stalled);
  installing = std::async(std::launch::async, [&] { return f.install(); });
  ASSERT_TRUE(eventually([&] { return f.part_files().size() == 1 && f.part_files_held(); }));
  EXPECT_EQ(utils::remove_unfinished_entries(f.data), std::vector<fs::path>{});
  ASSERT_EQ(f.part_files().size(), 1u);
  // Its record names it, and its name carries the record's id.
  const Tree records = folder_tree(f.dir / "data" / io::kUnfinishedFolder);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.begin()->second, (f.cache() / f.part_files()[0]).string());
  EXPECT_EQ(f.part_files()[0], "brumo-com.example.pkg-1.2.3.part-" + records.begin()->first + ".zip");

  f.abort.request_stop();
  ASSERT_EQ(installing.wait_for(kPatience), std::future_status::ready) << "the download went on after the stop";
  auto r = installing.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::Interrupted);
  EXPECT_EQ(r.error().message(), "Aborted");
  EXPECT_EQ(f.cache_tree(), Tree{});
  EXPECT_FALSE(fs::exists(f.dir / "project/Temp"));
  EXPECT_EQ(folder_tree(f.dir / "data" / io::kUnfinishedFolder), Tree{});
}

// A stop that comes while the package is written into the project ends the
// writing there: the target goes, and so does the download, which never
// served as an archive.
TEST(PackageInstallerTest, AStopDuringTheExtractionRemovesTheTargetAndTheDownload) {
  Installation f;
  // One entry, written in many pieces.
  f.server.on("/pkg.zip", HttpResponse::ok(zip::testing::build_zip(
                              {{.name = "Runtime/Big.bin", .data = zip::testing::random_bytes(1 << 20, 3)}})));
  io::testing::FaultyEnvironmentIo project(std::make_shared<io::ProjectFolderIo>(f.dir / "project"));
  project.on(io::testing::IoOp::Write, [&] { f.abort.request_stop(); });
  auto r = package_installer::install_package(f.data, &f.client, project, f.info(), "Temp/com.example.pkg",
                                              f.abort.get_token());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::Interrupted);
  EXPECT_EQ(r.error().message(), "Aborted");
  EXPECT_FALSE(fs::exists(f.dir / "project/Temp/com.example.pkg"));
  EXPECT_EQ(f.cache_tree(), Tree{});
}

// A download enters the cache only once it has served as an archive. Whatever
// fails (a body that is no archive, even under its own published digest; an
// entry that cannot be written out) is removed at once: the next installation
// downloads again, and a hostile server cannot fill the cache with bodies that
// would fail every later installation too.
TEST(PackageInstallerTest, ADownloadThatFailsAsAnArchiveLeavesNothingInTheCache) {
  const std::string page = "<html><body>Not here</body></html>";
  struct Row {
    const char* what;
    std::string body;
    bool publish_its_digest;
    const char* message;
  };
  const std::vector<Row> rows = {
      {"no archive at all", page, false, "invalid zip archive: no end of central directory record"},
      {"no archive, under its own published digest", page, true,
       "invalid zip archive: no end of central directory record"},
      {"an entry leaving its folder",
       zip::testing::build_zip({{.name = "ok.txt", .data = "fine"}, {.name = "../../escape.txt", .data = "evil"}}),
       false, "directory traversal detected: ../../escape.txt"},
      {"an entry whose compressed bytes cannot be inflated",
       zip::testing::build_zip({{.name = "package.json", .data = "{}"},
                                {.name = "Runtime/Thing.cs",
                                 .data = "class Thing {}",
                                 .method = 8,
                                 .compressed = std::string("\x07\x00\x00\x00", 4)}}),
       false, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f(row.publish_its_digest ? R"(,"zipSHA256":")" + sha256_hex(row.body) + "\"" : std::string());
    f.server.on("/pkg.zip", HttpResponse::ok(row.body));
    auto r = f.install();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
    if (row.message) {
      EXPECT_EQ(r.error().message(), row.message);
    }
    EXPECT_EQ(f.cache_tree(), Tree{});
    EXPECT_FALSE(fs::exists(f.dir / "project/Temp/com.example.pkg"));
    EXPECT_FALSE(fs::exists(f.dir / "escape.txt"));

    f.manifest.zip_sha_256.reset();
    f.server.on("/pkg.zip", HttpResponse::ok(package_zip()));
    auto again = f.install();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(f.downloads(), 2u);
    EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));
  }
}

// What an earlier run kept before it checked its downloads: an archive that
// verifies against its digest file but is no archive. It fails once and goes.
TEST(PackageInstallerTest, ACachedArchiveThatIsNoArchiveGoesOnceItFails) {
  Installation f;
  f.put_cache("not an archive", sha256_hex("not an archive") + "\n");
  auto r = f.install("Temp/a");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid zip archive: no end of central directory record");
  EXPECT_EQ(f.downloads(), 0u);
  EXPECT_FALSE(fs::exists(f.cache() / kArchiveName));

  auto again = f.install("Temp/b");
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(f.downloads(), 1u);
  EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));
}

TEST(PackageInstallerTest, AFailedExtractionRemovesTheTarget) {
  Installation f;
  const std::string hostile =
      zip::testing::build_zip({{.name = "ok.txt", .data = "fine"}, {.name = "../../escape.txt", .data = "evil"}});
  f.server.on("/pkg.zip", HttpResponse::ok(hostile));
  auto r = f.install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "directory traversal detected: ../../escape.txt");
  EXPECT_EQ(folder_tree(f.dir / "project"), (Tree{{"Temp", "<dir>"}}));
  EXPECT_FALSE(fs::exists(f.dir / "escape.txt"));
}

TEST(PackageInstallerTest, InstallationsOfOneVersionAtOnceShareTheCacheSafely) {
  Installation f;
  HttpResponse slow = HttpResponse::ok(package_zip());
  // Slow enough that the downloads overlap.
  slow.chunk_size = 64;
  slow.delay = std::chrono::milliseconds(10);
  f.server.on("/pkg.zip", slow);
  constexpr int kInstalls = 6;
  std::vector<base::IoResult<void>> results(kInstalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kInstalls; ++i) {
    threads.emplace_back([&, i] { results[i] = f.install("Temp/p" + std::to_string(i)); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kInstalls; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().message();
    EXPECT_EQ(f.target_tree("Temp/p" + std::to_string(i)), kExtracted);
  }
  EXPECT_EQ(f.cache_tree(), cache_of(package_zip(), digest_line()));
}

TEST(PackageInstallerTest, DownloadLogsShowTheUrlWithoutCredentials) {
  Installation f;
  f.manifest.url = *url::Url::parse("http://user:secret@127.0.0.1:" + std::to_string(f.server.port()) + "/pkg.zip");
  auto log = std::make_shared<CapturedLog>();
  auto previous = base::set_log_sink(log);
  auto r = f.install();
  base::set_log_sink(previous);
  ASSERT_TRUE(r) << r.error().message();
  const auto messages = log->messages();
  const std::string url = "http://127.0.0.1:" + std::to_string(f.server.port()) + "/pkg.zip";
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Download started for " + url), messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "finished downloading " + url), messages.end());
  for (const auto& m : messages) EXPECT_EQ(m.find("secret"), std::string::npos) << m;
  ASSERT_EQ(f.server.requests_to("/pkg.zip").size(), 1u);
}

TEST(PackageInstallerTest, APackageNameThatIsNoFileNameIsRefused) {
  Installation f;
  f.manifest.name = "../../outside";
  auto r = f.install();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(folder_tree(f.dir / "data"), Tree{});
  EXPECT_EQ(f.downloads(), 0u);
}

TEST(PackageInstallerTest, AUserPackageIsCopied) {
  Installation f;
  f.dir.write("user/pkg/package.json", "{}");
  f.dir.write("user/pkg/Editor/.hidden", "h");
  const fs::path folder = f.dir / "user/pkg";
  const PackageInfo local{&f.manifest, PackageInfo::Local{&folder}};
  auto r = package_installer::install_package(f.data, nullptr, f.project, local, "Temp/local", f.abort.get_token());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(f.target_tree("Temp/local"), (Tree{{"package.json", "{}"}, {"Editor", "<dir>"}, {"Editor/.hidden", "h"}}));
  EXPECT_FALSE(fs::exists(f.dir / "data/Repos"));
}

// What a progress display hears of installations: each report as its
// package, its step and, while downloading, the bytes received of the
// declared length. A run of byte counts is kept as its first and its last,
// and the counts in between must not go back.
struct Heard {
  std::mutex mutex;
  std::vector<std::string> reports;
  bool counts_went_back = false;

  package_installer::InstallReporter reporter() {
    return [this](const records::PackageManifest& package, const package_installer::InstallReport& report) {
      using Step = package_installer::InstallReport::Step;
      const bool downloading = report.step == Step::Downloading;
      std::string line = fmt::format("{}@{} {}", package.name, package.version,
                                     downloading                       ? "Downloading"
                                     : report.step == Step::Installing ? "Installing"
                                                                       : "Finished");
      if (downloading) {
        line += fmt::format(" {} of {}", report.received, report.total ? std::to_string(*report.total) : "?");
      }
      std::lock_guard lock(mutex);
      if (downloading && report.received > 0 && !reports.empty() && reports.back().find(" of ") != std::string::npos) {
        if (reports.size() >= 2 && reports[reports.size() - 2].find(" of ") != std::string::npos) {
          counts_went_back = counts_went_back || received_in(reports.back()) > report.received;
          reports.back() = std::move(line);
          return;
        }
      }
      reports.push_back(std::move(line));
    };
  }

  static std::uint64_t received_in(const std::string& line) {
    const auto of = line.find(" of ");
    return std::stoull(line.substr(line.rfind(' ', of - 1) + 1, of));
  }
};

TEST(PackageInstallerTest, AnInstallationReportsItsDownloadedBytesThenItsInstallationThenItsEnd) {
  const std::string size = std::to_string(package_zip().size());
  struct Row {
    const char* what;
    std::function<void(Installation&)> arrange;
    bool succeeds;
    std::vector<std::string> heard;
  };
  const std::vector<Row> rows = {
      {"a download of declared length, in pieces",
       [](Installation& f) {
         auto response = HttpResponse::ok(package_zip());
         response.chunk_size = 100;
         f.server.on("/pkg.zip", response);
       },
       true,
       {"com.example.pkg@1.2.3 Downloading 0 of " + size, "com.example.pkg@1.2.3 Downloading " + size + " of " + size,
        "com.example.pkg@1.2.3 Installing", "com.example.pkg@1.2.3 Finished"}},
      {"a download of unknown length",
       [](Installation& f) {
         auto response = HttpResponse::ok(package_zip());
         response.chunked = true;
         response.chunk_size = 100;
         f.server.on("/pkg.zip", response);
       },
       true,
       {"com.example.pkg@1.2.3 Downloading 0 of ?", "com.example.pkg@1.2.3 Downloading " + size + " of ?",
        "com.example.pkg@1.2.3 Installing", "com.example.pkg@1.2.3 Finished"}},
      {"a verified cached archive",
       [](Installation& f) { f.put_cache(package_zip(), digest_line()); },
       true,
       {"com.example.pkg@1.2.3 Installing", "com.example.pkg@1.2.3 Finished"}},
      {"a download that is no archive",
       [](Installation& f) { f.server.on("/pkg.zip", HttpResponse::ok("not a zip")); },
       false,
       {"com.example.pkg@1.2.3 Downloading 0 of 9", "com.example.pkg@1.2.3 Downloading 9 of 9",
        "com.example.pkg@1.2.3 Installing"}},
      {"a download refused by the server",
       [](Installation& f) { f.server.on("/pkg.zip", HttpResponse::status_only(404)); },
       false,
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Installation f;
    row.arrange(f);
    Heard heard;
    f.options.report = heard.reporter();
    EXPECT_EQ(f.install().has_value(), row.succeeds);
    EXPECT_EQ(heard.reports, row.heard);
    EXPECT_FALSE(heard.counts_went_back);
  }
}

TEST(PackageInstallerTest, AUserPackageReportsItsCopyAndItsEnd) {
  Installation f;
  f.dir.write("user/pkg/package.json", "{}");
  const fs::path folder = f.dir / "user/pkg";
  const PackageInfo local{&f.manifest, PackageInfo::Local{&folder}};
  Heard heard;
  auto r = package_installer::install_package(f.data, nullptr, f.project, local, "Temp/local", f.abort.get_token(),
                                              {.report = heard.reporter()});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(heard.reports,
            (std::vector<std::string>{"com.example.pkg@1.2.3 Installing", "com.example.pkg@1.2.3 Finished"}));
}

}  // namespace
}  // namespace brumo_vpm::environment
