// What downloads and backups leave when the program ends, headless and for
// real: a stop signal ends a download that receives nothing at once and
// removes its part file; after a kill the next start removes the part file
// and the backup under its temporary name; and that sweep keeps the part file
// of another program that still downloads.

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/platform/tests/child_process.hpp"
#include "app/server/tests/client.hpp"
#include "base/testing/http_server.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::leftovers_test {
namespace {

namespace fs = std::filesystem;
using base::testing::eventually;
using base::testing::HttpResponse;
using base::testing::kPatience;
using base::testing::TempDir;
using quelb::testing::ChildProcess;
namespace st = quelb::server::testing;

const char* kTestHooksProgram = QUELB_BINARY_DIR "/app/quelb_test_hooks";
constexpr const char* kPackage = "com.leftovers.slow";

// A repository with one package whose archive comes a byte at a time: far too
// slowly to ever end, yet fast enough that no read time-out ends it either.
class TricklingRepository {
 public:
  TricklingRepository() {
    HttpResponse trickle = HttpResponse::ok(std::string(1 << 20, 'z'));
    trickle.chunk_size = 1;
    trickle.delay = std::chrono::milliseconds(100);
    server_.on("/slow.zip", trickle);
    server_.on("/repository.json", HttpResponse::ok(document()));
  }

  std::string document() const {
    return R"({"id":"leftovers.repo","name":"Leftovers","url":")" + server_.url("/repository.json") +
           R"(","packages":{")" + kPackage + R"(":{"versions":{"1.0.0":{"name":")" + kPackage + R"(","url":")" +
           server_.url("/slow.zip") + R"(","version":"1.0.0"}}}}})";
  }
  std::string url(std::string_view path) const { return server_.url(path); }
  std::size_t downloads() const { return server_.requests_to("/slow.zip").size(); }

 private:
  base::testing::HttpServer server_;
};

// A home with a finished set-up whose only repository is the test's, a
// project that lacks its one locked package, and a backup folder.
class Home {
 public:
  explicit Home(const TricklingRepository& repository) {
    write("data/" + data_name() + "/brumo/settings.json",
          R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
    write("data/" + data_name() + "/brumo/gui-config.json", R"({"setupProcessProgress":31})");
    write("data/" + data_name() + "/settings.json",
          R"({"projectBackupPath":")" + (dir_ / "Backups").string() + R"(","userRepos":[{"localPath":")" +
              (data() / "Repos" / "leftovers.repo.json").string() + R"(","url":")" +
              repository.url("/repository.json") + R"(","id":"leftovers.repo","name":"Leftovers","headers":{}}]})");
    // As an earlier download left it: the package list has it from the start.
    write("data/" + data_name() + "/Repos/leftovers.repo.json", R"({"repo":)" + repository.document() + "}");
    write("Project/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    write("Project/Packages/manifest.json", R"({"dependencies":{}})");
    write("Project/Packages/vpm-manifest.json", std::string(R"({"dependencies":{")") + kPackage +
                                                    R"(":{"version":"1.0.0"}},"locked":{")" + kPackage +
                                                    R"(":{"version":"1.0.0","dependencies":{}}}})");
    write("Project/Assets/a.txt", "a");
  }

  static std::string data_name() { return std::string(brumo_vpm::io::kDataFolderName); }
  fs::path data() const { return dir_ / "data" / data_name(); }
  fs::path project() const { return dir_ / "Project"; }
  fs::path backups() const { return dir_ / "Backups"; }
  const TempDir& dir() const { return dir_; }

  // The environment of one program; programs with different run folders are
  // different instances sharing the data folder.
  std::map<std::string, std::string> env(const std::string& run) const {
    fs::create_directories(dir_ / run);
    fs::permissions(dir_ / run, fs::perms::owner_all);
    return {{"HOME", (dir_ / "home").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_RUNTIME_DIR", (dir_ / run).string()}};
  }

  // The part files of downloads of the package, under way or left behind.
  std::vector<std::string> part_files() const { return files_in(data() / "Repos" / kPackage, is_part); }
  // Backups under their temporary names.
  std::vector<std::string> temporary_backups() const { return files_in(backups(), is_temporary); }

 private:
  static bool is_part(const std::string& name) { return name.starts_with("brumo-") && name.contains(".part-"); }
  static bool is_temporary(const std::string& name) {
    return name.starts_with(".") && name.find(".zip.quelb-") != std::string::npos;
  }
  static std::vector<std::string> files_in(const fs::path& folder, bool (*keep)(const std::string&)) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string name = entry.path().filename().string();
      if (keep(name)) names.push_back(name);
    }
    return names;
  }
  void write(const std::string& relative, const std::string& text) const { dir_.write(relative, text); }

  TempDir dir_;
};

// The headless test-hooks program on a home, with a session.
class Program {
 public:
  Program(const Home& home, const std::string& run) : process_({kTestHooksProgram, "--headless"}, home.env(run)) {}

  bool connect() {
    auto line = process_.read_line(kPatience);
    std::smatch match;
    if (!line || !std::regex_match(*line, match, std::regex(R"(QUELB: http://127\.0\.0\.1:(\d+)(/auth\?token=.*))"))) {
      return false;
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    ws_.emplace(port, st::SignIn{st::token_of(match[2].str())}, "http://127.0.0.1:" + std::to_string(port));
    return ws_->signed_in();
  }

  // Sends a call; its answer is read by answer().
  void send(int id, std::string_view command, const std::string& args) {
    ws_->send(R"({"type":"invoke","id":)" + std::to_string(id) + R"(,"command":")" + std::string(command) +
              R"(","args":)" + args + "}");
  }
  std::optional<std::string> answer(int id) {
    const std::string marker = R"("id":)" + std::to_string(id) + ",";
    while (auto message = ws_->receive()) {
      if (message->find(marker) != std::string::npos) return message;
    }
    return std::nullopt;
  }

  // Works out the package the project lacks and starts installing it: its
  // download begins.
  void start_install(const Home& home) {
    const std::string project = R"({"projectPath":")" + home.project().string() + R"("})";
    send(1, "project_resolve", project);
    auto resolved = answer(1);
    ASSERT_TRUE(resolved);
    std::smatch version;
    if (!std::regex_search(*resolved, version, std::regex(R"("changes_version":(\d+))"))) {
      std::string log;
      for (const auto& e : fs::directory_iterator(home.data() / "brumo/gui-logs")) log += TempDir::read_file(e.path());
      FAIL() << *resolved << "\nthe program's log:\n" << log;
    }
    send(2, "project_apply_pending_changes",
         R"({"projectPath":")" + home.project().string() + R"(","changesVersion":)" + version[1].str() + "}");
  }

  bool logged(std::string_view text) {
    send(++next_id_, "util_get_log_entries", "{}");
    auto entries = answer(next_id_);
    return entries && entries->find(text) != std::string::npos;
  }

  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  std::optional<st::WsClient> ws_;
  int next_id_ = 100;
};

// The line each start logs once its sweep of what earlier runs left is done.
constexpr std::string_view kSweepDone = "files left by earlier runs removed: ";

TEST(ProgramLeftovers, AStopEndsADownloadAtOnceAndAnotherProgramsSweepKeepsItWhileItRuns) {
  TricklingRepository repository;
  Home home(repository);
  Program downloading(home, "run-a");
  ASSERT_TRUE(downloading.connect());
  downloading.start_install(home);
  ASSERT_TRUE(eventually([&] { return home.part_files().size() == 1; }));

  // Another program on the same data folder (another session's, say) sweeps
  // at its start while the download runs.
  {
    Program other(home, "run-b");
    ASSERT_TRUE(other.connect());
    ASSERT_TRUE(eventually([&] { return other.logged(std::string(kSweepDone) + "0"); }, kPatience,
                           std::chrono::milliseconds(50)));
    EXPECT_EQ(home.part_files().size(), 1u);
    other.process().signal(SIGTERM);
    EXPECT_EQ(other.process().wait_for(kPatience), 0);
  }

  // The body keeps coming, a byte at a time: only the stop can end the download.
  downloading.process().signal(SIGTERM);
  EXPECT_EQ(downloading.process().wait_for(kPatience), 0) << "the program still ran after the stop signal";
  EXPECT_EQ(home.part_files(), std::vector<std::string>{});
  EXPECT_EQ(repository.downloads(), 1u);
}

// Files that look like what a killed run leaves, yet that this program never
// wrote: the user's own, in the backup folder (here the home folder, as a
// user may set it) and in the package cache. The sweep keeps every one.
TEST(ProgramLeftovers, TheSweepKeepsFilesThatOnlyLookLikeLeftovers) {
  TricklingRepository repository;
  Home home(repository);
  const std::vector<fs::path> lookalikes = {
      home.backups() / "MyNotes-2025-01-01T00-00-00.zip.temp.1",
      home.backups() / "Project-2024-05-01T13-45-07.zip.temp.0",
      home.data() / "Repos" / kPackage / "brumo-com.leftovers.slow-1.0.0.part-0123456789abcdef.zip",
  };
  for (const auto& file : lookalikes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "mine";
  }
  Program program(home, "run");
  ASSERT_TRUE(program.connect());
  ASSERT_TRUE(
      eventually([&] { return program.logged(std::string(kSweepDone)); }, kPatience, std::chrono::milliseconds(50)));
  for (const auto& file : lookalikes) {
    SCOPED_TRACE(file.string());
    EXPECT_EQ(TempDir::read_file(file), "mine");
  }
  EXPECT_TRUE(program.logged(std::string(kSweepDone) + "0"));
}

TEST(ProgramLeftovers, AfterAKillTheNextStartRemovesWhatTheKilledRunWasWriting) {
  TricklingRepository repository;
  Home home(repository);
  {
    // Zeros take a while to compress even when they take no room on the disk:
    // the backup is still being written when the program is killed.
    std::ofstream big(home.project() / "Assets/big.bin");
    big.close();
    fs::resize_file(home.project() / "Assets/big.bin", std::uintmax_t{64} << 30);
  }
  Program killed(home, "run");
  ASSERT_TRUE(killed.connect());
  killed.start_install(home);
  killed.send(3, "project_create_backup", R"({"channel":"backup","projectPath":")" + home.project().string() + R"("})");
  ASSERT_TRUE(eventually([&] { return home.part_files().size() == 1 && home.temporary_backups().size() == 1; }));
  killed.process().signal(SIGKILL);
  ASSERT_EQ(killed.process().wait_for(kPatience), 128 + SIGKILL);
  ASSERT_EQ(home.part_files().size(), 1u);
  ASSERT_EQ(home.temporary_backups().size(), 1u);

  Program next(home, "run");
  ASSERT_TRUE(next.connect());
  ASSERT_TRUE(
      eventually([&] { return next.logged(std::string(kSweepDone) + "2"); }, kPatience, std::chrono::milliseconds(50)));
  EXPECT_EQ(home.part_files(), std::vector<std::string>{});
  EXPECT_EQ(home.temporary_backups(), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(home.project() / "Assets/big.bin"));
}

}  // namespace
}  // namespace quelb::leftovers_test
