// The update check and the update download against an HTTP server in the test
// process, with installers signed by Debian's minisign (tests/fixtures).

#include "app/updater/updater.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <numeric>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/http/curl_http_client.hpp"

namespace quelb::updater {
namespace {

namespace fs = std::filesystem;
using base::testing::HttpResponse;

// Runs the check and the download through a real curl client against a local server, with the
// program's surroundings replaced by hooks. Each fixture test gets its own server, folders and
// configuration. A test first sets the server's answer, then calls check() or download(), and last
// looks at the result, the captured log, the progress events and what the hooks recorded about the
// started installer. The hooks read the fixture's members when they are called, so a test can
// change those between calls. The final test does without the fixture and starts a script through
// the program's own start hook.
std::string fixture(std::string_view name) {
  return base::testing::TempDir::read_file(fs::path(QUELB_SOURCE_DIR) / "app/updater/tests/fixtures" / name);
}

// The default platform fits the x86_64 set in the fixture's configuration; passing another one
// yields a manifest without an entry for this machine. The version is inserted as given, so a
// leading "v" reaches the parser.
std::string manifest(std::string_view version, std::string_view platform = "linux-x86_64",
                     std::string_view url = "https://u.example/i") {
  return R"({"version":")" + std::string(version) + R"(","notes":"Fixes","platforms":{")" + std::string(platform) +
         R"(":{"url":")" + std::string(url) + R"(","signature":")" +
         base::base64_encode(fixture("installer.sh.minisig")) +
         R"(","args":["--quiet","!peruser:--user","!machine:--all"]}}})";
}

// lstat looks at the path itself and does not follow a link. The mask keeps the set-id and sticky
// bits beside the permissions, so comparing with 0700 also rules those out.
mode_t mode_of(const fs::path& path) {
  struct stat info{};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Holds the server, the folders and a configuration whose hooks record calls instead of acting on
// the machine.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() {
    fs::create_directories(dir_ / "install");
    // Set explicitly because the mode of a new folder depends on the umask. Under umask 002 it
    // would be 0775, a folder others may write, and the status would be NotUpdatable.
    fs::permissions(dir_ / "install", fs::perms(0755));
    fs::create_directories(dir_ / "tmp");
    config_.current_version = "1.1.10";
    config_.stable_endpoint = server_.url("/stable.json");
    config_.beta_endpoint = server_.url("/beta.json");
    config_.public_key = base::base64_encode(fixture("release.pub"));
    config_.arch = "x86_64";
    config_.temporary_folder = dir_ / "tmp";
    // Only the path matters here: its parent is the folder compared with the install record. The
    // fixture creates no file at it.
    config_.executable = [this] { return base::IoResult<fs::path>(dir_ / "install/quelb"); };
    // Returns the member's value at the time of the call, which lets a test change the record
    // between two checks.
    config_.installed_folder = [this] { return recorded_; };
    // Content and modes are read while the hook runs, so the assertions do not depend on the file
    // still being there afterwards.
    config_.start_installer = [this](const fs::path& path, const std::vector<std::string>& args) {
      started_path_ = path;
      started_args_ = args;
      started_content_ = base::testing::TempDir::read_file(path);
      started_modes_ = {mode_of(path), mode_of(path.parent_path())};
      return base::IoResult<void>();
    };
    // Only counts, since a real exit would end the test process.
    config_.exit_program = [this] { ++exits_; };
  }

  // The result has three outcomes: an error when the check failed, an empty optional when there is
  // nothing newer, and a record when there is.
  UpdaterResult<std::optional<UpdateCheckRecord>> check(std::string_view channel = "stable") {
    return check_for_update(config_, config_.endpoint(channel), client_);
  }

  // Serves `body` as the installer and runs the download to its end.
  UpdaterResult<void> download(HttpResponse response, std::string signature = "") {
    // Set anew on every call, so a table of responses can go through the same path.
    server_.on("/installer", std::move(response));
    // An empty signature stands for the right one for installer.sh, so a test passes one only when
    // it wants another. The arguments carry both scopes, and the PerUser scope decides which of
    // them is passed on.
    SelectedPlatform platform{server_.url("/installer"),
                              signature.empty() ? base::base64_encode(fixture("installer.sh.minisig")) : signature,
                              {"--quiet", "!peruser:--user", "!machine:--all"},
                              client_,
                              InstallScope::PerUser};
    // The empty stop token can never be triggered, so this download ends only by itself. The event
    // text is copied, because the view need not outlive the callback.
    return download_and_install(config_, platform,
                                [this](std::string_view json) {
                                  // Guards the appends only; tests read progress_ without the lock
                                  // once the download has returned.
                                  std::lock_guard lock(mutex_);
                                  progress_.emplace_back(json);
                                },
                                {});
  }

  bool temporary_folder_is_empty() const { return fs::is_empty(dir_ / "tmp"); }

  // Declared first, so that capturing begins before the other members are built and ends after
  // they are destroyed.
  base::ScopedLogCapture log_;
  // Must stay above recorded_, whose initial value is built from this folder.
  base::testing::TempDir dir_;
  base::testing::HttpServer server_;
  std::shared_ptr<const brumo_vpm::http::HttpClient> client_ = std::make_shared<brumo_vpm::http::CurlHttpClient>();
  UpdaterConfig config_;
  std::optional<fs::path> recorded_ = dir_ / "install";
  std::optional<fs::path> started_path_;
  std::vector<std::string> started_args_;
  std::string started_content_;
  std::pair<mode_t, mode_t> started_modes_{};
  int exits_ = 0;
  std::mutex mutex_;
  std::vector<std::string> progress_;
};

TEST_F(UpdaterTest, ReadsTheStableManifestOnlyForStable) {
  // Only the exact word "stable" selects the stable endpoint. The empty name and "Stable" with a
  // capital fall to beta, as any other text does.
  for (std::string_view channel : {"stable", "beta", "", "Stable"}) {
    SCOPED_TRACE(channel);
    EXPECT_EQ(config_.endpoint(channel), channel == "stable" ? config_.stable_endpoint : config_.beta_endpoint);
  }
  // The override wins for both channels.
  config_.endpoint_override = "http://127.0.0.1:1/override.json";
  EXPECT_EQ(config_.endpoint("stable"), "http://127.0.0.1:1/override.json");
  EXPECT_EQ(config_.endpoint("beta"), "http://127.0.0.1:1/override.json");
}

TEST_F(UpdaterTest, AsksWithTheProgramsHeadersAndComparesVersions) {
  struct Row {
    std::string version;
    bool newer;
  };
  // Equal and lower versions are not offered. "1.1.10+1" is, because build metadata counts in the
  // order and ranks above the plain 1.1.10 that is installed.
  const Row rows[] = {
      {"1.1.10", false},       {"v1.1.10", false}, {"1.1.10-rc.1", false}, {"1.1.9", false},
      {"1.1.11-beta.1", true}, {"1.1.10+1", true}, {"v2.0.0", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.version);
    server_.on("/stable.json", HttpResponse::ok(manifest(row.version)));
    auto record = check();
    ASSERT_TRUE(record.has_value()) << record.error().message();
    // Has to stop the test on a mismatch, as the lines below dereference the record.
    ASSERT_EQ(record->has_value(), row.newer);
    if (row.newer) {
      EXPECT_EQ((*record)->current_version, "1.1.10");
      // The record holds the printed form, so "v2.0.0" is reported as 2.0.0.
      EXPECT_EQ((*record)->latest_version, ReleaseVersion::parse(row.version)->to_string());
      EXPECT_EQ((*record)->update_description, "Fixes");
      EXPECT_EQ((*record)->updater_status, UpdaterStatus::Updatable);
    }
  }
  const auto request = server_.requests_to("/stable.json").back();
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("X-Quelb-Version"), "1.1.10");
  EXPECT_EQ(request.header("X-Quelb-OS"), "linux");
  EXPECT_EQ(request.header("X-Quelb-Arch"), "x86_64");
}

TEST_F(UpdaterTest, NoContentMeansNoUpdateWhateverTheBody) {
  // The body offers a version that would count as newer, so only the status can lead to no update.
  HttpResponse response = HttpResponse::ok(manifest("9.0.0"));
  response.status = 204;
  server_.on("/stable.json", response);
  auto record = check();
  ASSERT_TRUE(record.has_value());
  EXPECT_FALSE(record->has_value());
  EXPECT_EQ(log_.sink().messages(base::LogLevel::Debug).back(), "no update available (204 No Content)");
}

TEST_F(UpdaterTest, FailuresOfTheCheck) {
  struct Row {
    const char* name;
    HttpResponse response;
    UpdaterError::Kind kind;
    std::string detail_start;
    std::vector<std::string> errors;
  };
  // An answer with a bad status is a Network error and is logged; a body that cannot be used is an
  // Http error and logs nothing at error level. The oversized body is a good manifest behind 2 <<
  // 20 = 2097152 blanks. Blanks before a JSON value are allowed, so its size is the only reason to
  // refuse it.
  const Row rows[] = {
      {"not found",
       HttpResponse::status_only(404),
       UpdaterError::Kind::Network,
       "update endpoint returned status 404 Not Found",
       {"update endpoint returned 404 Not Found"}},
      {"unknown status",
       HttpResponse::status_only(456),
       UpdaterError::Kind::Network,
       "update endpoint returned status 456 <unknown status code>",
       {"update endpoint returned 456 <unknown status code>"}},
      // Codes some proxies send have no standard phrase; a standard one has it.
      {"a proxy's own status",
       HttpResponse::status_only(599),
       UpdaterError::Kind::Network,
       "update endpoint returned status 599 <unknown status code>",
       {"update endpoint returned 599 <unknown status code>"}},
      {"a newer standard status",
       HttpResponse::status_only(425),
       UpdaterError::Kind::Network,
       "update endpoint returned status 425 Too Early",
       {"update endpoint returned 425 Too Early"}},
      {"not a manifest",
       HttpResponse::ok(R"({"version":"1.2"})"),
       UpdaterError::Kind::Http,
       "error decoding response body",
       {}},
      {"too large",
       HttpResponse::ok(std::string(2 << 20, ' ') + manifest("9.0.0")),
       UpdaterError::Kind::Http,
       "error decoding response body: ",
       {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The log is compared as a whole list, so messages of the row before must be gone.
    log_.sink().clear();
    server_.on("/stable.json", row.response);
    auto record = check();
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().kind, row.kind);
    EXPECT_TRUE(record.error().detail.starts_with(row.detail_start)) << record.error().detail;
    EXPECT_EQ(log_.sink().messages(base::LogLevel::Error), row.errors);
  }
  // Nothing is expected to listen on port 1, so no answer arrives at all. That counts as Http, not
  // Network, and it is logged.
  config_.stable_endpoint = "http://127.0.0.1:1/none.json";
  log_.sink().clear();
  auto unreachable = check();
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, UpdaterError::Kind::Http);
  EXPECT_TRUE(log_.sink().messages(base::LogLevel::Error).front().starts_with("failed to check for updates: "));
}

TEST_F(UpdaterTest, OnlyTheUsersOwnInstallCanUpdateItself) {
  server_.on("/stable.json", HttpResponse::ok(manifest("2.0.0")));
  fs::create_directories(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "install", dir_ / "link-to-install");
  struct Row {
    const char* name;
    std::optional<fs::path> recorded;
    fs::perms folder_mode;
    UpdaterStatus status;
  };
  // An update is Updatable here only if the recorded folder is the program's own and others cannot
  // write to it. Trailing separators and a link to the folder still count as the same place; a
  // different letter case does not. Mode 0775 lets the group write, which is enough to refuse.
  const Row rows[] = {
      {"recorded here", dir_ / "install", fs::perms(0755), UpdaterStatus::Updatable},
      {"recorded with a trailing separator", fs::path((dir_ / "install").string() + "//"), fs::perms(0755),
       UpdaterStatus::Updatable},
      {"recorded through a link", dir_ / "link-to-install", fs::perms(0755), UpdaterStatus::Updatable},
      {"no install record (a copied program)", std::nullopt, fs::perms(0755), UpdaterStatus::NotUpdatable},
      {"recorded elsewhere", dir_ / "elsewhere", fs::perms(0755), UpdaterStatus::NotUpdatable},
      {"recorded in other letter case", fs::path((dir_ / "INSTALL").string()), fs::perms(0755),
       UpdaterStatus::NotUpdatable},
      {"others may write the folder", dir_ / "install", fs::perms(0775), UpdaterStatus::NotUpdatable},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    recorded_ = row.recorded;
    fs::permissions(dir_ / "install", row.folder_mode);
    auto record = check();
    // The newer version is reported in every row; the status only says whether the program can
    // install it itself.
    ASSERT_TRUE(record.has_value() && record->has_value());
    EXPECT_EQ((*record)->updater_status, row.status);
    // The platform, needed for the download, is handed out only together with the Updatable
    // status.
    EXPECT_EQ((*record)->platform.has_value(), row.status == UpdaterStatus::Updatable);
  }
  server_.on("/stable.json", HttpResponse::ok(manifest("2.0.0", "windows-x86_64")));
  // The last row left the folder at 0775. Restoring mode and record makes the missing linux-x86_64
  // entry the only thing that stands in the way.
  fs::permissions(dir_ / "install", fs::perms(0755));
  recorded_ = dir_ / "install";
  EXPECT_EQ((*check())->updater_status, UpdaterStatus::NoPlatform);
}

TEST_F(UpdaterTest, DownloadsChecksAndStartsTheInstaller) {
  const std::string payload = fixture("installer.sh");
  HttpResponse response = HttpResponse::ok(payload);
  // A chunked answer declares no length, which is why the progress events below carry a null
  // total.
  response.chunked = true;
  response.chunk_size = 40;
  ASSERT_TRUE(download(response).has_value());

  EXPECT_EQ(started_content_, payload);
  // "!peruser:--user" passes as "--user" and "!machine:--all" is dropped, since the download runs
  // with the PerUser scope.
  EXPECT_EQ(started_args_, (std::vector<std::string>{"--quiet", "--user"}));
  // The file and the folder around it are open to the owner alone, and the file is executable.
  EXPECT_EQ(started_modes_, (std::pair<mode_t, mode_t>{0700, 0700}));
  // Two levels up is the temporary folder, so the installer lies in a folder of its own inside it.
  EXPECT_EQ(started_path_->parent_path().parent_path(), dir_ / "tmp");
  EXPECT_TRUE(started_path_->filename().string().starts_with("quelb_updater"));
  EXPECT_EQ(exits_, 1);
  EXPECT_EQ(server_.requests_to("/installer").back().header("Accept"), "application/octet-stream");

  ASSERT_GE(progress_.size(), 2u);
  EXPECT_EQ(progress_.back(), R"({"type":"DownloadComplete"})");
  std::uint64_t received = 0;
  // Covers all events but the last, which is the completion notice checked above.
  for (std::size_t i = 0; i + 1 < progress_.size(); ++i) {
    const auto& event = progress_[i];
    ASSERT_TRUE(event.starts_with(R"({"type":"DownloadProgress","received":)")) << event;
    EXPECT_TRUE(event.ends_with(R"(,"total":null})")) << event;  // chunked: no length
    // The searched text is 10 characters long, so the number starts right behind it and stoull
    // stops at the comma. Each event carries the bytes of its own piece, not a running total, so
    // their sum must give the payload's size.
    received += std::stoull(event.substr(event.find("received\":") + 10));
  }
  EXPECT_EQ(received, payload.size());
}

TEST_F(UpdaterTest, ReportsTheDeclaredTotal) {
  ASSERT_TRUE(download(HttpResponse::ok(fixture("installer.sh"))).has_value());
  EXPECT_TRUE(progress_.front().ends_with(",\"total\":" + std::to_string(fixture("installer.sh").size()) + "}"))
      << progress_.front();
  struct Row {
    std::string_view value;
    std::optional<std::uint64_t> total;
  };
  // A plus sign is accepted, but blanks, trailing letters and an empty value are not. The last
  // value is above 18446744073709551615, the largest 64-bit number, and gives no total instead of
  // a wrapped one.
  const Row rows[] = {{"1000", 1000},     {"+1000", 1000},      {"12abc", std::nullopt},
                      {"", std::nullopt}, {" 5", std::nullopt}, {"99999999999999999999", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(parse_content_length(row.value), row.total);
  }
}

TEST_F(UpdaterTest, FailedDownloadsStartNothingAndLeaveNothing) {
  const std::string payload = fixture("installer.sh");
  // Declares the full size but sends 50 bytes. The server's own length header is switched off so
  // that the false one is the only one sent.
  HttpResponse truncated =
      HttpResponse::ok(payload.substr(0, 50), {{"Content-Length", std::to_string(payload.size())}});
  truncated.omit_content_length = true;
  struct Row {
    const char* name;
    HttpResponse response;
    std::string signature;
    UpdaterError::Kind kind;
    std::string detail;
  };
  // A 304 fails like a 404, as neither brings an installer. The two signature rows deliver all
  // their bytes and are refused by the check, each with its own detail.
  const Row rows[] = {
      {"not found", HttpResponse::status_only(404), "", UpdaterError::Kind::Network,
       "download request failed with status: 404 Not Found"},
      {"not modified", HttpResponse::status_only(304), "", UpdaterError::Kind::Network,
       "download request failed with status: 304 Not Modified"},
      {"changed installer", HttpResponse::ok(payload + "echo evil\n"), "", UpdaterError::Kind::Signature,
       std::string(kVerificationFailed)},
      {"another key's signature", HttpResponse::ok(payload), base::base64_encode(fixture("installer.sh.other.minisig")),
       UpdaterError::Kind::Signature, std::string(kOtherKey)},
      {"cut short", truncated, "", UpdaterError::Kind::Http, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    progress_.clear();
    auto result = download(row.response, row.signature);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, row.kind);
    // An empty detail marks a row whose text is not compared; only its kind is.
    if (!row.detail.empty()) {
      EXPECT_EQ(result.error().detail, row.detail);
    }
    // Progress may have been reported before the failure, but completion must not be announced for
    // a download that failed.
    for (const auto& event : progress_) EXPECT_NE(event, R"({"type":"DownloadComplete"})");
    EXPECT_FALSE(started_path_.has_value());
    EXPECT_TRUE(temporary_folder_is_empty());
  }
  // Looked at after all rows: a failed update must leave the program running.
  EXPECT_EQ(exits_, 0);
}

TEST_F(UpdaterTest, TheInstallerHasASizeLimit) {
  const std::string payload = fixture("installer.sh");
  // One byte below the payload's size, so the smallest possible excess is already refused.
  config_.max_installer_size = payload.size() - 1;
  // Declared too large: refused before any byte is read.
  EXPECT_EQ(download(HttpResponse::ok(payload)).error().kind, UpdaterError::Kind::Http);
  // No progress event shows that the declared length alone led to the refusal.
  EXPECT_TRUE(progress_.empty());
  // Not declared: refused once the limit is passed.
  HttpResponse chunked = HttpResponse::ok(payload);
  // Without a declared length the limit can only be noticed while the bytes are counted.
  chunked.chunked = true;
  EXPECT_EQ(download(chunked).error().kind, UpdaterError::Kind::Http);
  EXPECT_FALSE(started_path_.has_value());
  EXPECT_TRUE(temporary_folder_is_empty());
}

TEST_F(UpdaterTest, WithoutTheCheckAnySignatureIsTaken) {
  config_.skip_signature_check = true;
  // Neither the installer nor the signature text fits the fixtures, and the text would fail to
  // decode if it were looked at, yet the installer is started.
  ASSERT_TRUE(download(HttpResponse::ok("#!/bin/sh\n"), "not even base64").has_value());
  EXPECT_EQ(started_content_, "#!/bin/sh\n");
}

TEST_F(UpdaterTest, AStopEndsTheDownload) {
  HttpResponse slow = HttpResponse::ok(fixture("installer.sh"));
  slow.chunked = true;
  slow.chunk_size = 10;
  // Small, slow pieces keep the download unfinished when the first progress event asks for the
  // stop.
  slow.delay = std::chrono::milliseconds(100);
  server_.on("/installer", slow);
  std::stop_source stop;
  SelectedPlatform platform{server_.url("/installer"),
                            base::base64_encode(fixture("installer.sh.minisig")),
                            {},
                            client_,
                            InstallScope::PerUser};
  // The stop is requested from inside the progress callback, so it arrives after some data has
  // been written. Later requests on the same source have no effect.
  auto result =
      download_and_install(config_, platform, [&](std::string_view) { stop.request_stop(); }, stop.get_token());
  ASSERT_FALSE(result.has_value());
  EXPECT_FALSE(started_path_.has_value());
  EXPECT_TRUE(temporary_folder_is_empty());
}

// The installer outlives the program: it must not take along the program's
// sockets (those of the loopback server are not close-on-exec), or the port
// would take connections after the program ended and the installer could
// answer them.
TEST(Installer, StartsWithItsArgumentsAndNoneOfTheProgramsDescriptors) {
  base::testing::TempDir dir;
  // Opened without SOCK_CLOEXEC, so a plain fork and exec would pass it on to the installer.
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket, 0);
  // Linux shows an open socket under /proc as "socket:[inode]", so the inode number identifies
  // this very socket in the script's list.
  struct stat socket_stat{};
  ASSERT_EQ(::fstat(socket, &socket_stat), 0);
  // The script writes its arguments one per line, then the target of each descriptor it has open.
  // It writes to a ".part" file and renames it at the end, so the test never reads a half-written
  // list.
  auto installer =
      dir.write_script("installer",
                       "{ printf '%s\\n' \"$@\"; for fd in /proc/$$/fd/*; do readlink \"$fd\"; done; } > \"$0.part\"\n"
                       "mv \"$0.part\" \"$0.seen\"\n");
  // Uses the program's real start hook. The socket must still be open at this point, or the test
  // would prove nothing.
  auto started = UpdaterConfig::for_this_program("1.1.10").start_installer(installer, {"--quiet", "--user"});
  ::close(socket);
  ASSERT_TRUE(started) << started.error().describe();
  // The installer runs on its own after the start returns, so its output has to be waited for.
  ASSERT_TRUE(base::testing::eventually([&] { return fs::exists(dir / "installer.seen"); }));
  const std::string seen = dir.read("installer.seen");
  EXPECT_TRUE(seen.starts_with("--quiet\n--user\n")) << seen;
  // The arguments were found at the start of the text, so the script did run, and a missing inode
  // means the socket was not passed on.
  EXPECT_EQ(seen.find("socket:[" + std::to_string(socket_stat.st_ino) + "]"), std::string::npos) << seen;
}

}  // namespace
}  // namespace quelb::updater
