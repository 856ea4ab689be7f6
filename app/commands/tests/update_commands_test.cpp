// The update commands through the dispatcher: the check against an HTTP server
// in the test process, the stored record taken back by its number, and the
// streamed download with its events.

#include "app/commands/util_update.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "app/commands/tests/call_helper.hpp"
#include "app/state/config.hpp"
#include "app/state/updater.hpp"
#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/http/curl_http_client.hpp"

namespace quelb::commands {
namespace {

namespace fs = std::filesystem;
using base::testing::HttpResponse;
using testing::call;

// Reads from the source tree, so the tests need that tree in place when they run.
std::string fixture(std::string_view name) {
  return base::testing::TempDir::read_file(fs::path(QUELB_SOURCE_DIR) / "app/updater/tests/fixtures" / name);
}

// Wires the update commands to a local server, temporary folders and recording callbacks, so a
// whole update runs without replacing or ending the test process. A test first calls use_config,
// then sets the server's answers, then calls check and install. What the back end emits arrives in
// events_, and what it would have run arrives in started_ and started_args_.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  UpdateCommandsTest() {
    fs::create_directories(dir_ / "install");
    // The mode is set outright because a umask of 002 would give 0775, and a folder others may
    // write makes the copy NotUpdatable.
    fs::permissions(dir_ / "install", fs::perms(0755));
    fs::create_directories(dir_ / "tmp");
    auto config = std::make_shared<updater::UpdaterConfig>();
    // The manifests are measured against this: 1.1.10 counts as no update, 1.2.0 as a newer
    // release.
    config->current_version = "1.1.10";
    config->stable_endpoint = server_.url("/stable.json");
    config->beta_endpoint = server_.url("/beta.json");
    // The key is handed over as the base64 of the whole key file, the same wrapping manifest()
    // gives the signature.
    config->public_key = base::base64_encode(fixture("release.pub"));
    config->arch = "x86_64";
    config->temporary_folder = dir_ / "tmp";
    config->executable = [this] { return base::IoResult<fs::path>(dir_ / "install/quelb"); };
    // Naming a folder here is what makes the copy updatable. Tests replace this callback with one
    // returning nullopt to get a copy that cannot install.
    config->installed_folder = [this] { return std::optional<fs::path>(dir_ / "install"); };
    // The file is read at the moment of the call, since the download's temporary file need not
    // outlive it. Reporting success lets the stream end with Success.
    config->start_installer = [this](const fs::path& path, const std::vector<std::string>& args) {
      std::lock_guard lock(mutex_);
      started_.push_back(base::testing::TempDir::read_file(path));
      started_args_ = args;
      return base::IoResult<void>();
    };
    // Does nothing, so that a successful install does not end the test process.
    config->exit_program = [] {};
    // The dispatcher holds the same object, so a test that changes config_ later changes what the
    // commands see.
    config_ = config;
    dispatcher_.states().manage<updater::UpdaterConfig>(config);
    dispatcher_.states().manage<state::UpdaterState>(std::make_shared<state::UpdaterState>());
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(std::make_shared<brumo_vpm::http::CurlHttpClient>());
    // Events are kept as name, one space and payload, for example "update:1:cancelled null", and
    // the tests compare them in that form.
    dispatcher_.events().set_forwarder([this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(payload));
    });
    register_update_commands(dispatcher_);
  }
  // The forwarder uses mutex_ and events_, which are declared after dispatcher_ and therefore
  // destroyed before it. It is removed here while they still exist.
  ~UpdateCommandsTest() override { dispatcher_.events().set_forwarder(nullptr); }

  // The file has to be written before the state is loaded from it. A further call replaces the
  // state the commands use, which lets one test go through several configs.
  void use_config(std::string_view json) {
    dir_.write("data/brumo/gui-config.json", json);
    dispatcher_.states().manage<state::GuiConfigState>(
        state::GuiConfigState::load(std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data")));
  }

  // The only platform entry is linux-x86_64, which goes with the arch set in the fixture. The args
  // cover a plain argument and both conditional forms, of which a per-user install keeps the first
  // two and strips the "!peruser:" marker.
  std::string manifest(std::string_view version, std::string_view signature_fixture = "installer.sh.minisig") {
    return R"({"version":")" + std::string(version) + R"(","platforms":{"linux-x86_64":{"url":")" +
           server_.url("/installer") + R"(","signature":")" + base::base64_encode(fixture(signature_fixture)) +
           R"(","args":["--quiet","!peruser:--user","!machine:--all"]}}})";
  }

  Answer check() { return *call(dispatcher_, "util_check_for_update"); }
  // The version is the number of the stored record as check() answered it, not a release version.
  // The channel becomes the prefix of the events.
  Answer install(std::uint32_t version) {
    return *call(dispatcher_, "util_install_and_upgrade",
                 R"({"channel":"update:1","version":)" + std::to_string(version) + "}");
  }

  // Every event so far, once the stream on "update:1" has ended.
  std::vector<std::string> stream_events() {
    // The lock is taken anew for each poll, so the forwarder can add events in between. The result
    // of the wait is ignored: after a timeout the events so far are returned and the caller's
    // check of the last one fails.
    base::testing::eventually([&] {
      std::lock_guard lock(mutex_);
      return std::ranges::any_of(events_, [](const std::string& event) {
        return event.starts_with("update:1:finished") || event.starts_with("update:1:cancelled");
      });
    });
    std::lock_guard lock(mutex_);
    return events_;
  }

  base::ScopedLogCapture log_;
  base::testing::TempDir dir_;
  base::testing::HttpServer server_;
  std::shared_ptr<updater::UpdaterConfig> config_;
  Dispatcher dispatcher_{{.version = "1.1.10", .workers = 2}};
  // Guards events_, started_ and started_args_, which callbacks may fill from the dispatcher's
  // worker threads.
  std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<std::string> started_;
  std::vector<std::string> started_args_;
};

TEST_F(UpdateCommandsTest, AnswersNullOrTheStoredRecordUnderItsNumber) {
  use_config(R"({"releaseChannel":"stable"})");
  server_.on("/stable.json", HttpResponse::ok(manifest("1.1.10")));
  EXPECT_EQ(check().json, "null");

  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  // The first stored record has number 0, so the null answer before it used up no number.
  EXPECT_EQ(check().json,
            R"({"version":0,"current_version":"1.1.10","latest_version":"1.2.0","updater_status":"Updatable",)"
            R"("update_description":null,"updater_disabled_messages":null})");
  // Checking again stores a new record under the next number, even for the same release.
  EXPECT_TRUE(check().json.starts_with(R"({"version":1,)"));

  // Neither a release that is not newer nor a failed check touches the record.
  server_.on("/stable.json", HttpResponse::status_only(204));
  EXPECT_EQ(check().json, "null");
  server_.on("/stable.json", HttpResponse::status_only(404));
  // The front end gets only a general message. The status code goes to the log, which is checked
  // next.
  EXPECT_EQ(check().json, R"({"type":"Unrecoverable","message":"failed to load the latest release"})");
  const auto errors = log_.sink().messages(base::LogLevel::Error);
  EXPECT_NE(std::find(errors.begin(), errors.end(),
                      "updater error: network error: update endpoint returned status 404 Not Found"),
            errors.end());
  auto stored = dispatcher_.states().find<state::UpdaterState>()->take_response();
  ASSERT_TRUE(stored.has_value());
  // Still the record of the second successful check, after a 204 and a 404.
  EXPECT_EQ(stored->version, 1u);
}

TEST_F(UpdateCommandsTest, TheReleaseChannelChoosesTheManifest) {
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  server_.on("/beta.json", HttpResponse::ok(manifest("1.3.0-beta.1")));
  // The channel is matched by exact spelling: "Stable" with a capital gets the beta manifest.
  for (const auto& [channel, latest] :
       {std::pair{"stable", "1.2.0"}, {"beta", "1.3.0-beta.1"}, {"Stable", "1.3.0-beta.1"}}) {
    SCOPED_TRACE(channel);
    use_config(std::string(R"({"releaseChannel":")") + channel + "\"}");
    EXPECT_NE(check().json.find(std::string(R"("latest_version":")") + latest + "\""), std::string::npos);
  }
}

// The page's check at start asks only where the answer can be acted on: a
// copy that cannot replace itself sends no request then, and still tells the
// user who asks of a newer release that it cannot install.
TEST_F(UpdateCommandsTest, ACopyThatCannotUpdateItselfAsksNoServerAtStart) {
  use_config(R"({"releaseChannel":"stable"})");
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  struct Row {
    const char* name;
    bool installed_here;
    fs::perms folder_mode;
    const char* args;
    const char* status;  // nullptr: answered null without a request
  };
  const auto own = fs::perms(0755);
  // False, null and a missing argument all behave alike: the server is asked and the answer says
  // NotUpdatable. Only true suppresses the request, and only for a copy that cannot update itself.
  const Row rows[] = {
      {"installed by its installer, at start", true, own, R"({"onlyIfUpdatable":true})", "Updatable"},
      {"built from source, at start", false, own, R"({"onlyIfUpdatable":true})", nullptr},
      {"in a folder others may write, at start", true, fs::perms(0775), R"({"onlyIfUpdatable":true})", nullptr},
      {"built from source, asked by the user", false, own, R"({"onlyIfUpdatable":false})", "NotUpdatable"},
      {"built from source, asked without the argument", false, own, "{}", "NotUpdatable"},
      {"built from source, asked with null", false, own, R"({"onlyIfUpdatable":null})", "NotUpdatable"},
      {"in a folder others may write, asked by the user", true, fs::perms(0775), "{}", "NotUpdatable"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::permissions(dir_ / "install", row.folder_mode);
    const fs::path recorded = dir_ / "install";
    // The callback stays in config_ after its turn of the loop. Its reference is to an element of
    // rows, which lives until the end of the test.
    config_->installed_folder = [&row, recorded] {
      return row.installed_here ? std::optional<fs::path>(recorded) : std::nullopt;
    };
    // The server's request list grows over the rows, so each row is judged by the difference.
    const auto before = server_.requests_to("/stable.json").size();
    const auto answer = call(dispatcher_, "util_check_for_update", row.args)->json;
    if (row.status == nullptr) {
      EXPECT_EQ(answer, "null");
      EXPECT_EQ(server_.requests_to("/stable.json").size(), before);
    } else {
      EXPECT_NE(answer.find(std::string(R"("updater_status":")") + row.status + '"'), std::string::npos) << answer;
      EXPECT_EQ(server_.requests_to("/stable.json").size(), before + 1);
    }
  }
  fs::permissions(dir_ / "install", own);
}

TEST_F(UpdateCommandsTest, InstallingTakesTheRecordOnceAndOnlyByItsNumber) {
  // An empty config takes the stable channel, which is why only /stable.json needs an answer.
  use_config("{}");
  EXPECT_EQ(install(0).json, R"({"type":"Unrecoverable","message":"No update response found"})");
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  ASSERT_TRUE(check().json.starts_with(R"({"version":0,)"));
  // Any number other than the stored 0 would do.
  EXPECT_EQ(install(7).json, R"({"type":"Unrecoverable","message":"Update data version mismatch"})");
  // The mismatch used the record up.
  EXPECT_EQ(install(0).json, R"({"type":"Unrecoverable","message":"No update response found"})");
  // A copy that cannot replace itself has nothing to install.
  config_->installed_folder = [] { return std::optional<fs::path>(); };
  ASSERT_TRUE(check().json.find(R"("updater_status":"NotUpdatable")") != std::string::npos);
  // The number is 1 although the first record was used up, because numbering goes on and does not
  // start over.
  EXPECT_EQ(install(1).json,
            R"({"type":"Unrecoverable","message":"This copy of the program cannot install the update"})");
  std::lock_guard lock(mutex_);
  // These refusals are given in the command's own answer, so no stream is opened and no event is
  // sent.
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateCommandsTest, DownloadsWithProgressThenStartsTheInstaller) {
  use_config("{}");
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  const std::string installer = fixture("installer.sh");
  HttpResponse response = HttpResponse::ok(installer);
  // A chunked response carries no length, so the progress events report a total of null. Pieces of
  // 7 bytes are meant to give several of them.
  response.chunked = true;
  response.chunk_size = 7;
  server_.on("/installer", response);
  ASSERT_TRUE(check().json.starts_with(R"({"version":0,)"));
  EXPECT_EQ(install(0).json, R"({"type":"Started"})");
  const auto events = stream_events();
  // At least one progress event, then DownloadComplete and the finished event.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back(), R"(update:1:finished {"type":"Success","value":null})");
  EXPECT_EQ(events[events.size() - 2], R"(update:1:progress {"type":"DownloadComplete"})");
  std::uint64_t received = 0;
  // Leaves out the last two events, which were checked above. Each received value counts only the
  // bytes of its own event, so their sum has to equal the installer's size. std::stoull stops at
  // the comma after the digits.
  for (std::size_t i = 0; i + 2 < events.size(); ++i) {
    const std::string prefix = R"(update:1:progress {"type":"DownloadProgress","received":)";
    ASSERT_TRUE(events[i].starts_with(prefix)) << events[i];
    EXPECT_TRUE(events[i].ends_with(R"(,"total":null})")) << events[i];
    received += std::stoull(events[i].substr(prefix.size()));
  }
  EXPECT_EQ(received, installer.size());
  // Taken only after stream_events has returned, as that locks the same mutex, which is not
  // recursive.
  std::lock_guard lock(mutex_);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], installer);
  // "--user" came from "!peruser:--user", and the "!machine:" entry was left out.
  EXPECT_EQ(started_args_, (std::vector<std::string>{"--quiet", "--user"}));
}

TEST_F(UpdateCommandsTest, ABadSignatureFinishesAsFailedAndStartsNothing) {
  use_config("{}");
  // The signature belongs to other content, so the download itself succeeds and only the
  // verification fails.
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0", "installer.sh.other.minisig")));
  server_.on("/installer", HttpResponse::ok(fixture("installer.sh")));
  ASSERT_TRUE(check().json.starts_with(R"({"version":0,)"));
  // The command answers before the download is verified, so the failure can reach the caller only
  // as an event.
  EXPECT_EQ(install(0).json, R"({"type":"Started"})");
  const auto events = stream_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(
      events.back(),
      R"(update:1:finished {"type":"Failed","value":{"type":"Unrecoverable","message":"failed to load the latest release"}})");
  // DownloadComplete is sent only for a download that passed verification.
  for (const auto& event : events) EXPECT_EQ(event.find("DownloadComplete"), std::string::npos);
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(started_.empty());
  // Checked without waiting: the temporary file must be gone by the time the finished event is
  // sent.
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(UpdateCommandsTest, ACancelStopsTheDownload) {
  use_config("{}");
  server_.on("/stable.json", HttpResponse::ok(manifest("1.2.0")));
  HttpResponse slow = HttpResponse::ok(fixture("installer.sh"));
  slow.chunked = true;
  slow.chunk_size = 1;
  // One byte every 200 ms keeps the download running long enough for the cancel to arrive in the
  // middle of it.
  slow.delay = std::chrono::milliseconds(200);
  server_.on("/installer", slow);
  ASSERT_TRUE(check().json.starts_with(R"({"version":0,)"));
  EXPECT_EQ(install(0).json, R"({"type":"Started"})");
  // Sent by way of the event system, as the front end does it, and not as a command.
  ASSERT_TRUE(dispatcher_.events().emit("update:1:cancel", "null").has_value());
  auto events = stream_events();
  // The front end's own cancel event is forwarded after the back end answered it.
  std::erase(events, "update:1:cancel null");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "update:1:cancelled null");
  // A cancelled stream ends with one closing event, never with a finished one as well.
  for (const auto& event : events) EXPECT_FALSE(event.starts_with("update:1:finished")) << event;
  // The task ends after the cancel and leaves nothing behind.
  EXPECT_TRUE(base::testing::eventually([&] { return fs::is_empty(dir_ / "tmp"); }));
  std::lock_guard lock(mutex_);
  EXPECT_TRUE(started_.empty());
}

}  // namespace
}  // namespace quelb::commands
