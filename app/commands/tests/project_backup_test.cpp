/*
 * Runs project_create_backup on real folders and follows the events it sends on its channel until
 * the backup ends. The command answers "Started" at once, while progress and the result arrive as
 * events, so a test waits for the end of the stream before it looks at the archive. The fixture
 * supplies the states the command needs, with HOME and the data folder inside a temporary folder.
 * The tests cover what goes into an archive, where it lands, and what remains after a failure or a
 * cancel.
 */
#include "app/commands/project_backup.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "app/backup/backup.hpp"
#include "app/commands/tests/call_helper.hpp"
#include "app/commands/tests/event_log.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/http/curl_http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/testing/archive_check.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using commands::Answer;
using commands::testing::call;

// The order of the members matters: home_ and io_ take their paths from dir_, config_ loads
// through io_, and events_ listens on the dispatcher. Destruction runs the other way, so the log
// goes before the dispatcher and the folder goes last.
class ProjectBackupTest : public ::testing::Test {
 protected:
  ProjectBackupTest() {
    // Made here for the files the commands store later; config_ was already loaded at this point,
    // before the folder existed.
    fs::create_directories(dir_ / "data");
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    dispatcher_.states().manage<state::SettingsState>(std::make_shared<state::SettingsState>());
    dispatcher_.states().manage<state::PackagesState>(std::make_shared<state::PackagesState>());
    dispatcher_.states().manage<brumo_vpm::http::HttpClient>(std::make_shared<brumo_vpm::http::CurlHttpClient>());
    commands::register_project_backup(dispatcher_);
  }

  // Saves through the shared config object that the dispatcher also holds, so the next backup sees
  // the new values. The format text is stored unchecked, in the case it is given.
  void set_format(std::string format, bool exclude_vpm_packages = false) {
    auto edit = config_->load_mut();
    edit->backup_format = std::move(format);
    edit->exclude_vpm_packages_from_backup = exclude_vpm_packages;
    ASSERT_TRUE(std::move(edit).save().has_value());
  }
  // Replaces the whole settings file, so other keys written earlier are lost. Call it before the
  // backup starts; without it the command falls back to the default folder under HOME.
  void set_backup_path(const fs::path& folder) {
    dir_.write("data/settings.json",
               boost::json::serialize(boost::json::object{{"projectBackupPath", folder.string()}}));
  }
  // Starts a backup on `channel`; the answer.
  Answer start(std::string_view channel, const fs::path& project) {
    auto got =
        call(dispatcher_, "project_create_backup",
             boost::json::serialize(boost::json::object{{"channel", channel}, {"projectPath", project.string()}}));
    EXPECT_TRUE(got);
    // A missing answer becomes a rejection, so the test reports a failure instead of dereferencing
    // nothing.
    return got ? *got : Answer{Answer::Kind::Rejected, "null"};
  }
  // Starts a backup and waits for its end. Events sent between the two calls are not lost, as
  // events_ has been listening since the fixture was built.
  std::vector<std::string> run(std::string_view channel, const fs::path& project) {
    auto started = start(channel, project);
    EXPECT_EQ(started.json, R"({"type":"Started"})");
    return events_.until_end(channel);
  }
  // The names in the one archive of `folder`, sorted.
  static std::vector<std::string> names_in_the_archive(const fs::path& folder) {
    const auto archives = files_in(folder);
    EXPECT_EQ(archives.size(), 1u);
    // A folder with no archive or with several gives an empty list after the failed check, so
    // archives[0] is not read out of range.
    if (archives.size() != 1) return {};
    auto entries = brumo_vpm::zip::testing::read_archive(archives[0]);
    EXPECT_TRUE(entries.has_value()) << entries.error().describe();
    std::vector<std::string> names;
    if (entries) {
      for (const auto& entry : *entries) names.push_back(*entry.entry.name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // With the error code, a folder that does not exist gives an empty list instead of an exception.
  // A test can therefore ask about a backup folder that was never made. The order is whatever the
  // file system gives.
  static std::vector<fs::path> files_in(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
  }

  base::testing::TempDir dir_;
  base::testing::ScopedEnv home_{"HOME", (dir_ / "home").string()};
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
  commands::testing::EventLog events_{dispatcher_.events(), "project_create_backup"};
};

// Without a backup folder in the settings, ~/QUELB/Backups is made, stored
// before the answer, and gets a complete archive; the format's letters are
// taken in any case.
TEST_F(ProjectBackupTest, ABackupLandsInTheDefaultFolderWithItsProgress) {
  dir_.write("My.Avatar/Assets/a.txt", "a");
  dir_.write("My.Avatar/Assets/b.txt", std::string(100000, 'b'));
  // The Library folder goes into the archive as an empty entry, but its contents do not. The total
  // is therefore 4: Assets/, a.txt, b.txt and Library/.
  dir_.write("My.Avatar/Library/ArtifactDB", "not taken");
  set_format("Zip-Best");
  base::ScopedLogCapture log;

  auto started = start("b:1", dir_ / "My.Avatar");
  EXPECT_EQ(started.json, R"({"type":"Started"})");
  const fs::path backups = dir_ / "home/QUELB/Backups";
  // Read before waiting for the events, which is what shows that the path is stored by the time
  // the command answers.
  auto settings = boost::json::parse(dir_.read("data/settings.json"));
  EXPECT_EQ(settings.at("projectBackupPath"), boost::json::value(backups.string()));
  auto events = events_.until_end("b:1");

  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(b:1:finished {"type":"Success","value":null})");
  EXPECT_EQ(events.front(), R"(b:1:progress {"total":4,"proceed":0,"last_proceed":"Collecting files"})");
  // The last event is the result, so the one before it is the last progress report. It repeats
  // proceed 4, as finishing the archive is not counted as another item.
  EXPECT_EQ(events[events.size() - 2], R"(b:1:progress {"total":4,"proceed":4,"last_proceed":"finalizing..."})");
  // Between the two stages, one report for each folder and file, in order.
  ASSERT_EQ(events.size(), 7u);
  // Seven events in all: "Collecting files" at index 0, the four items at 1 to 4, "finalizing..."
  // at 5 and the result at 6.
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(events[i].starts_with(R"(b:1:progress {"total":4,"proceed":)" + std::to_string(i) + ",")) << events[i];
  }
  const auto archives = files_in(backups);
  ASSERT_EQ(archives.size(), 1u);
  const std::string name = archives[0].filename().string();
  // The project's folder name is kept whole, so ".Avatar" is not cut off as if it were an
  // extension. The "20" is the start of the year.
  EXPECT_TRUE(name.starts_with("My.Avatar-20") && name.ends_with(".zip")) << name;
  EXPECT_EQ(brumo_vpm::zip::testing::tool_complaints(archives[0]), "");
  auto entries = brumo_vpm::zip::testing::read_archive(archives[0]);
  ASSERT_TRUE(entries.has_value()) << entries.error().describe();
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(*entry.entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Assets/", "Assets/a.txt", "Assets/b.txt", "Library/"}));
  const auto info = log.sink().messages(base::LogLevel::Info);
  // The setting was "Zip-Best", and the log shows the lower-case form.
  EXPECT_NE(std::ranges::find(info, "backup project: My.Avatar with zip-best"), info.end());
}

// "Exclude VPM Packages from backup" leaves out a package only where the
// user's repositories give its locked version back: a package the
// repository has moved on from stays in, as resolving the restored project
// could not install it again.
TEST_F(ProjectBackupTest, WithoutPackagesTheBackupKeepsThoseNoRepositoryGivesBack) {
  dir_.write("P/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  dir_.write("P/Packages/manifest.json", "{}");
  // Two locked packages make the two cases. The repository below offers tool 1.0.0, exactly the
  // locked version, so its folder is left out. For gestures it offers 1.3.0 while 1.2.0 is locked,
  // so that folder must stay.
  dir_.write("P/Packages/vpm-manifest.json", R"({"dependencies":{},"locked":{"com.example.tool":{"version":"1.0.0"},)"
                                             R"("com.example.gestures":{"version":"1.2.0"}}})");
  dir_.write("P/Packages/com.example.tool/package.json", R"({"name":"com.example.tool","version":"1.0.0"})");
  dir_.write("P/Packages/com.example.gestures/package.json", R"({"name":"com.example.gestures","version":"1.2.0"})");
  const fs::path repository = dir_.write(
      "data/Repos/offered.json",
      R"({"repo":{"id":"offered","packages":{)"
      R"("com.example.tool":{"versions":{"1.0.0":{"name":"com.example.tool","version":"1.0.0"}}},)"
      R"("com.example.gestures":{"versions":{"1.3.0":{"name":"com.example.gestures","version":"1.3.0"}}}}}})");
  // Turns off the two built-in repositories, so that the local file is the one source of packages.
  dir_.write("data/brumo/settings.json", R"({"ignoreOfficialRepository":true,"ignoreCuratedRepository":true})");
  dir_.write("data/settings.json",
             boost::json::serialize(boost::json::object{
                 {"projectBackupPath", (dir_ / "backups").string()},
                 {"userRepos", boost::json::array{boost::json::object{{"localPath", repository.string()}}}}}));
  set_format("default", true);

  auto events = run("b:7", dir_ / "P");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(b:7:finished {"type":"Success","value":null})");
  // Nothing of com.example.tool is left, not even an entry for its folder, while both manifests
  // stay so that a restored project still knows what it needs.
  EXPECT_EQ(names_in_the_archive(dir_ / "backups"),
            (std::vector<std::string>{"Packages/", "Packages/com.example.gestures/",
                                      "Packages/com.example.gestures/package.json", "Packages/manifest.json",
                                      "Packages/vpm-manifest.json", "ProjectSettings/",
                                      "ProjectSettings/ProjectVersion.txt"}));
}

TEST_F(ProjectBackupTest, AnEmptyProjectGivesAnArchiveWithoutEntries) {
  fs::create_directories(dir_ / "Empty");
  // None of these folders exists yet, so the backup has to create the parents as well.
  set_backup_path(dir_ / "deep/er/backups");
  auto events = run("b:2", dir_ / "Empty");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(b:2:finished {"type":"Success","value":null})");
  const auto archives = files_in(dir_ / "deep/er/backups");
  ASSERT_EQ(archives.size(), 1u);
  auto entries = brumo_vpm::zip::testing::read_archive(archives[0]);
  ASSERT_TRUE(entries.has_value()) << entries.error().describe();
  // An empty project is a success: the archive is written and can be read, with no entries in it.
  EXPECT_TRUE(entries->empty());
}

// Failures end the stream with Failed and leave nothing new in the backup
// folder; an archive that already has the name is not touched.
TEST_F(ProjectBackupTest, AFailingBackupLeavesNothingBehind) {
  dir_.write("P/Assets/a.txt", "a");
  set_backup_path(dir_ / "backups");
  // Every name the next seconds can give is taken.
  const std::time_t now = std::time(nullptr);
  // An archive's name holds its time to the second, and the backup may begin a little after this
  // loop. Five names, from now to now + 4, are taken so that a short delay still meets an existing
  // file.
  for (std::time_t t = now; t < now + 5; ++t) {
    std::tm local{};
    localtime_r(&t, &local);
    dir_.write("backups/" + backup::archive_file_name("P", local), "kept");
  }
  const auto before = files_in(dir_ / "backups");

  auto taken = run("b:3", dir_ / "P");
  ASSERT_FALSE(taken.empty());
  EXPECT_TRUE(taken.back().starts_with(R"(b:3:finished {"type":"Failed")")) << taken.back();
  EXPECT_EQ(files_in(dir_ / "backups").size(), before.size());
  // read() takes a path relative to the temporary folder, hence fs::relative. The unchanged text
  // shows that no archive was overwritten, which the count alone would not.
  for (const auto& file : before) EXPECT_EQ(dir_.read(fs::relative(file, dir_.path()).string()), "kept");

  // run() still expects "Started" here: a project that does not exist shows up as the result of
  // the stream, not as a refusal of the command.
  auto missing = run("b:4", dir_ / "Missing");
  ASSERT_FALSE(missing.empty());
  EXPECT_TRUE(missing.back().starts_with(R"(b:4:finished {"type":"Failed")")) << missing.back();
  EXPECT_EQ(files_in(dir_ / "backups").size(), before.size());
}

TEST_F(ProjectBackupTest, ABackupFolderThatCannotBeMadeIsALocalizableError) {
  dir_.write("P/Assets/a.txt", "a");
  // A plain file stands where a parent folder is needed, so creating "file/backups" fails whatever
  // rights the test runs with.
  dir_.write("file", "");
  set_backup_path(dir_ / "file/backups");
  auto events = run("b:5", dir_ / "P");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().starts_with(R"(b:5:finished {"type":"Failed","value":{"type":"Localizable")"))
      << events.back();
  EXPECT_NE(events.back().find("general:error:failed to create dir"), std::string::npos) << events.back();
}

TEST_F(ProjectBackupTest, ACancelledBackupLeavesNoArchiveAndLogsNoError) {
  base::ScopedLogCapture logs;
  // Enough to be still running when the cancel arrives.
  std::string noise(64 * 1024, '\0');
  // Spreads the bits of the index over the bytes, so the content is not one long run of zeros.
  // With 1500 files of 64 KiB each, about 94 MiB has to be read and packed, and the index added to
  // each file makes them differ.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  for (int i = 0; i < 1500; ++i) dir_.write("Big/Assets/f" + std::to_string(i), noise + std::to_string(i));
  set_backup_path(dir_ / "backups");
  auto started = start("b:6", dir_ / "Big");
  EXPECT_EQ(started.json, R"({"type":"Started"})");
  // The cancel travels over the same events as the progress, under the channel's own name. It is
  // sent right after "Started", while the files are still being collected or packed.
  ASSERT_TRUE(dispatcher_.events().emit("b:6:cancel", "null"));
  auto events = events_.until_end("b:6");
  EXPECT_NE(std::ranges::find(events, "b:6:cancelled null"), events.end());
  for (const auto& event : events) EXPECT_FALSE(event.starts_with("b:6:finished")) << event;
  // The task may still be winding down: wait until the dispatcher's call has ended.
  ASSERT_TRUE(base::testing::eventually([&] { return dispatcher_.events().listener_count("b:6:cancel") == 0; }));
  // Looked at only after the listener is gone, as the unfinished archive may still be there while
  // the task ends.
  EXPECT_TRUE(files_in(dir_ / "backups").empty());
  // An error would reach the user as a toast, as if the cancel had failed.
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Error), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelb
