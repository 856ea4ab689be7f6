/*
 * Runs the project list commands through a real dispatcher over a temporary environment, then
 * compares four views of each result: the JSON answer, the events sent, the database file and the
 * settings file. A fixture owns the environment, a clock turned by hand, and a log of events that
 * background work fills while the test thread reads it. Listing and copying answer before their
 * work is done, so those tests first wait for the refresh, for an event or for a record, and only
 * then look at files. Projects are put straight into the database, which lets a test tell what a
 * command wrote from what was there before. A second fixture builds on the first to start copies
 * and collect the events of one channel.
 */
#include "app/commands/environment_projects.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include "app/commands/tests/call_helper.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/testing/scripted_dialogs.hpp"
#include "app/state/settings.hpp"
#include "base/log.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"
#include "litedb/bson/date_time.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::testing::ScopedEnv;
using commands::Answer;
using commands::testing::call;

// Every event the hub sends, in order, as "name payload".
class EventLog {
 public:
  // The forwarder holds `this`, so the log must stay at its address while it is installed. Events
  // also come from background tasks, hence the lock around each access to the list.
  explicit EventLog(commands::EventHub& hub) : hub_(hub) {
    hub.set_forwarder([this](std::string_view event, std::string_view payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(payload));
      changed_.notify_all();
    });
  }
  // Takes the forwarder off before the mutex and the list it uses are destroyed.
  ~EventLog() { hub_.set_forwarder(nullptr); }
  // Gives a copy made under the lock, so a caller can loop over it while further events arrive.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Matches the whole name by adding the separating space, then cuts name and space off:
  // "c5:cancelled null" asked for as "c5:cancelled" gives "null".
  std::vector<std::string> named(std::string_view name) {
    std::vector<std::string> out;
    for (auto& event : all()) {
      if (event.starts_with(std::string(name) + " ")) out.push_back(event.substr(name.size() + 1));
    }
    return out;
  }
  // Waits until an event starting with one of `prefixes` has been sent.
  bool wait_for(std::initializer_list<std::string_view> prefixes) {
    // The predicate looks through everything logged since the last clear(), so an event that came
    // before this call counts too. When none arrives within the patience time the answer is false,
    // and the caller has to check it.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, base::testing::kPatience, [&] {
      return std::ranges::any_of(events_, [&](const std::string& e) {
        return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return e.starts_with(prefix); });
      });
    });
  }
  // Needed between rounds that use the same channel: the previous round's end event would
  // otherwise satisfy wait_for() at once.
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  commands::EventHub& hub_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The result carries its own quotes and escapes, so callers splice it into JSON text without
// adding quotes around it.
std::string json_text(const fs::path& path) { return boost::json::serialize(boost::json::value(path.string())); }

// Gives each test an environment of its own: data folder, settings, refresh and dispatcher. The
// helpers reach the database and settings through new connections and loads, so they see what has
// been saved and not what a command holds in memory.
class ProjectListCommandsTest : public ::testing::Test {
 protected:
  ProjectListCommandsTest() {
    fs::create_directories(dir_ / "data");
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<state::SettingsState>(std::make_shared<state::SettingsState>());
    dispatcher_.states().manage<project_list::ProjectListRefresh>(refresh_);
    commands::register_environment_projects(dispatcher_);
  }
  ~ProjectListCommandsTest() override {
    // A refresh may still be using the clock, the database and the dispatcher, so it has to end
    // before any member is destroyed. The dialogs are set for the whole process and would
    // otherwise carry over into the next test.
    refresh_->wait_for_refreshes();
    platform::set_dialogs(nullptr);
  }

  // A function that returns a value cannot use ASSERT, so a missing answer is recorded as a
  // failure and replaced by a rejection holding "null". Behind ok() that fails a second time, now
  // with the command's name.
  Answer answer(std::string command, std::string args = "{}") {
    auto got = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(got);
    return got ? *got : Answer{Answer::Kind::Rejected, "null"};
  }
  // Returns the raw JSON, so a string answer is compared with its quotes, as in R"("Successful")".
  std::string ok(std::string command, std::string args = "{}") {
    auto got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return got.json;
  }
  std::string rejected(std::string command, std::string args = "{}") {
    auto got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Rejected) << command << ": " << got.json;
    return got.json;
  }

  // A Unity project folder that loads.
  fs::path make_project(std::string_view relative, std::string_view unity = "2022.3.22f1") {
    // Every project gets the same revision, 887be4894c44, whatever Unity version is asked for; the
    // list test relies on that value. Tests make a folder that does not load by deleting these
    // files again.
    dir_.write(std::string(relative) + "/Packages/manifest.json", "{}");
    dir_.write(std::string(relative) + "/ProjectSettings/ProjectVersion.txt",
               fmt::format("m_EditorVersion: {0}\nm_EditorVersionWithRevision: {0} (887be4894c44)\n", unity));
    return dir_ / relative;
  }
  void add_to_database(const fs::path& project_folder) {
    // The folder must load at this moment, so a broken project has to be broken after it is added.
    // An ASSERT that fails here only leaves this helper; the calling test goes on.
    auto project = brumo_vpm::unity_project::UnityProject::load(project_folder);
    ASSERT_TRUE(project) << project.error().describe();
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(brumo_vpm::diz_db::add_project(*connection, *project));
    // Saved at once, because commands and helpers open connections of their own.
    ASSERT_TRUE(connection->save(*io_));
  }
  void use_fixture_database(std::string_view name) {
    // Replaces the whole database file, so call it before add_to_database() or the added records
    // are lost.
    fs::copy_file(fs::path(QUELB_LITEDB_FIXTURES) / name, dir_ / "data/diz.liteDb",
                  fs::copy_options::overwrite_existing);
  }
  std::vector<brumo_vpm::diz_db::ProjectRecord> records() {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    EXPECT_TRUE(connection);
    return connection ? brumo_vpm::diz_db::get_projects(*connection) : std::vector<brumo_vpm::diz_db::ProjectRecord>{};
  }
  std::vector<std::string> database_paths() {
    std::vector<std::string> paths;
    // A record without a path shows up as "(none)" instead of vanishing from the comparison.
    for (const auto& record : records()) paths.emplace_back(record.path().value_or("(none)"));
    return paths;
  }
  std::optional<brumo_vpm::diz_db::ProjectRecord> record_of(const fs::path& path) {
    for (auto& record : records()) {
      // Compares the stored text exactly, unlike the commands, which accept other spellings of a
      // path. Ask with the same path that was added.
      if (record.path() == path.string()) return record;
    }
    return std::nullopt;
  }
  std::vector<std::string> settings_projects() {
    auto settings = brumo_vpm::environment::Settings::load(*io_);
    EXPECT_TRUE(settings);
    // A settings file without a project list reads as an empty list, the same as one whose list is
    // empty.
    return settings ? settings->vpm.user_projects.value_or(std::vector<std::string>{}) : std::vector<std::string>{};
  }
  // The answers of the next folder pickers, one a line: folders separated by
  // tabs, or "cancel".
  void answer_pickers(std::string_view answers) {
    const fs::path file = dir_.write("answers.txt", answers);
    // The variable is set only until this function returns, so the dialogs have to be installed
    // inside this scope.
    ScopedEnv script("QUELB_TEST_DIALOG_ANSWERS", file.string());
    platform::testing::install_scripted_dialogs_from_environment();
  }

  // The order of these members matters. Each initialiser uses members above it: the data home and
  // io_ need dir_, refresh_ needs now_, events_ needs dispatcher_. Destruction runs the other way,
  // so the log leaves the hub before the dispatcher goes, and the folder is removed last.
  base::testing::TempDir dir_;
  // Puts the trash at xdg/Trash inside the temporary folder, so tests that trash a project never
  // touch the user's own.
  ScopedEnv data_home_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  // The time the refresh sees. It moves only when a test sets it, and it is atomic because the
  // refresh may read it while the test thread writes.
  std::atomic<project_list::Clock::time_point> now_{project_list::Clock::time_point{} + 1h};
  std::shared_ptr<project_list::ProjectListRefresh> refresh_ = std::make_shared<project_list::ProjectListRefresh>(
      project_list::ProjectListRefresh::Options{[this] { return now_.load(); }, 0ms, 4});
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
  EventLog events_{dispatcher_.events()};
};

// ---- The list ----

TEST_F(ProjectListCommandsTest, ListAnswersTheStoredRecordsAndRefreshesThemInTheBackground) {
  // The fixture file goes in first, since copying it overwrites the database. It brings 30
  // records; the two projects added next make 32, with World at index 30.
  use_fixture_database("projects-ordinal.liteDb");
  const fs::path world = make_project("World", "2022.3.6f1");
  add_to_database(world);
  dir_.write("NotAProject/readme.txt", "");
  add_to_database(make_project("NotAProject"));
  // The folder had to load to be added. Stripped of both subfolders it still exists but is no
  // project any more, which is the one case the refresh should log.
  fs::remove_all(dir_ / "NotAProject/ProjectSettings");
  fs::remove_all(dir_ / "NotAProject/Packages");
  base::ScopedLogCapture logs;

  const auto listed = boost::json::parse(ok("environment_projects")).as_array();
  // These checks cover the answer as it was before the refresh: is_exists already reflects the
  // disk, while is_valid is the stored value. So P1 is still "valid" though its folder is missing,
  // and World, never checked so far, has null.
  ASSERT_EQ(listed.size(), 32u);
  // A record the peer wrote: its dates as milliseconds since 1970, its
  // revision dropped since it was cached for another version.
  EXPECT_EQ(boost::json::serialize(listed[0]),
            R"({"name":"C:\\Users\\u\\Projects\\P1","path":"C:\\Users\\u\\Projects\\P1","project_type":"LegacySdk2",)"
            R"("unity":"2019.4.31f1","unity_revision":null,"last_modified":1714566660007,"created_at":1672556400013,)"
            R"("favorite":false,"is_exists":false,"is_valid":true})");
  const auto& ours = listed[30].as_object();
  EXPECT_EQ(ours.at("name"), "World");
  EXPECT_EQ(ours.at("path"), boost::json::value(world.string()));
  EXPECT_EQ(ours.at("unity"), "2022.3.6f1");
  EXPECT_EQ(ours.at("unity_revision"), "887be4894c44");
  EXPECT_EQ(ours.at("is_exists"), true);
  EXPECT_EQ(ours.at("is_valid"), nullptr);
  // The settings' list is rewritten from the database.
  EXPECT_EQ(settings_projects().size(), 32u);

  // The list was answered before the background work ended; the event and database checks below
  // need it finished.
  refresh_->wait_for_refreshes();
  const auto progress = events_.named("projects-update-in-progress");
  // One pair means one refresh, and every "projects-updated" event belongs to it: one for each of
  // the 32 records.
  EXPECT_EQ(progress, (std::vector<std::string>{"true", "false"}));
  const auto updated = events_.named("projects-updated");
  ASSERT_EQ(updated.size(), 32u);
  // The events are searched rather than indexed, so the order in which folders are checked does
  // not matter here.
  EXPECT_NE(std::ranges::find(updated, R"({"path":")" + world.string() +
                                           R"(","is_valid":true,"project_type":"Unknown","unity":"2022.3.6f1",)"
                                           R"("unity_revision":"887be4894c44"})"),
            updated.end());
  // For a missing folder the event carries an empty Unity version, yet the database keeps
  // 2019.4.31f1, as checked further down. Only the validity is taken over.
  EXPECT_NE(std::ranges::find(updated, R"({"path":"C:\\Users\\u\\Projects\\P1","is_valid":false,)"
                                       R"("project_type":"Unknown","unity":"","unity_revision":null})"),
            updated.end());
  // Only the folder that exists but does not load is logged, without a toast.
  std::vector<std::string> errors;
  for (const auto& entry : logs.sink().entries()) {
    if (entry.level != base::LogLevel::Error) continue;
    errors.push_back(entry.message);
    EXPECT_EQ(entry.toast, std::optional<bool>(false));
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Error updating project information of " + (dir_ / "NotAProject").string()))
      << errors[0];

  // What the refresh learned is in the database; the Unity version of a
  // folder that is gone stays as it was.
  EXPECT_EQ(record_of(world)->is_valid(), std::optional<bool>(true));
  EXPECT_EQ(record_of(dir_ / "NotAProject")->is_valid(), std::optional<bool>(false));
  const auto peer = records()[0];
  EXPECT_EQ(peer.is_valid(), std::optional<bool>(false));
  EXPECT_EQ(peer.unity_version()->to_string(), "2019.4.31f1");
  // The next answer shows it.
  now_ = now_.load() + 61s;
  std::map<std::string, boost::json::value> validity;
  const auto relisted = boost::json::parse(ok("environment_projects"));
  for (const auto& entry : relisted.as_array()) {
    validity[std::string(entry.at("path").as_string())] = entry.at("is_valid");
  }
  // The same two records held no checked result in the first answer; now they show what the
  // refresh stored.
  EXPECT_EQ(validity[world.string()], true);
  EXPECT_EQ(validity[(dir_ / "NotAProject").string()], false);
}

TEST(ProjectDates, MillisecondsSince1970AreSigned) {
  using litedb::bson::DateTime;
  struct Row {
    std::int64_t ticks;
    std::int64_t millis;
  };
  // A tick is 100 nanoseconds, so 10,000 make a millisecond. 12,345 ticks after 1970 are 1.2345 ms
  // and give 1; 10,000 ticks before it give -1. Tick 0 is the start of year 1 and the last row the
  // final millisecond of year 9999, so the result has to be signed and 64 bits wide.
  for (const Row row : {
           Row{DateTime::kUnixEpochTicks, 0},
           Row{DateTime::kUnixEpochTicks + 12'345, 1},
           Row{DateTime::kUnixEpochTicks - 10'000, -1},
           Row{0, -62'135'596'800'000},
           Row{DateTime::kMaxTicks, 253'402'300'799'999},
       }) {
    SCOPED_TRACE(row.ticks);
    EXPECT_EQ(commands::unix_millis(row.ticks), row.millis);
  }
}

// ---- Adding ----

TEST_F(ProjectListCommandsTest, ThePickerAddsTheChosenProjectsOnlyWhenAllAreNewAndLoad) {
  const fs::path a = make_project("A"), b = make_project("B"), listed = make_project("Listed");
  const fs::path plain = dir_.write("Plain/readme.txt", "").parent_path();
  add_to_database(listed);
  // Taken after Listed is stored, so the three refused calls can be checked to leave the file byte
  // for byte the same.
  const auto database_before = dir_.read("data/diz.liteDb");
  base::ScopedLogCapture logs;
  // Four answers, used up one by one by the four calls below: a cancel; two good projects with a
  // plain folder between them; two new ones with Listed spelled differently; and finally B and A.
  // One bad or known folder must refuse the whole selection, good ones included.
  answer_pickers("cancel\n" + a.string() + "\t" + plain.string() + "\t" + b.string() + "\n" + a.string() + "\t" +
                 b.string() + "\t" + dir_.path().string() + "//Listed/./\n" + b.string() + "\t" + a.string() + "\n");

  EXPECT_EQ(ok("environment_add_project_with_picker"), R"("NoFolderSelected")");
  EXPECT_EQ(ok("environment_add_project_with_picker"), R"("InvalidSelection")");
  const auto errors = logs.sink().entries();
  ASSERT_TRUE(std::ranges::any_of(errors, [](const base::LogEntry& e) {
    // The answer does not say which folder failed, so the reason goes to the log, without a toast.
    return e.level == base::LogLevel::Error && e.message.starts_with("Error loading project: ") &&
           e.toast == std::optional<bool>(false);
  }));
  EXPECT_EQ(ok("environment_add_project_with_picker"), R"("AlreadyAdded")");
  EXPECT_EQ(dir_.read("data/diz.liteDb"), database_before) << "nothing is written before the answer";
  EXPECT_FALSE(fs::exists(dir_ / "data/settings.json"));

  EXPECT_EQ(ok("environment_add_project_with_picker"), R"("Successful")");
  // Records follow the order of the selection, B before A, after the one already there. The
  // settings also gain Listed, which was only in the database, because their list is rebuilt from
  // it. That list is sorted first, as its order is not under test.
  EXPECT_EQ(database_paths(), (std::vector<std::string>{listed.string(), b.string(), a.string()}));
  auto in_settings = settings_projects();
  std::ranges::sort(in_settings);
  EXPECT_EQ(in_settings, (std::vector<std::string>{a.string(), b.string(), listed.string()}));
}

TEST_F(ProjectListCommandsTest, ThePickerComparesPathsByComponentsWithTheirCase) {
  // Two folders that differ only in case, so this test needs a file system that keeps them apart.
  const fs::path lower = make_project("proj/world");
  const fs::path upper = make_project("proj/World");
  add_to_database(lower);
  struct Row {
    std::string chosen;
    std::string answer;
  };
  const std::string base = dir_.path().string();
  // Trailing, doubled and "." separators do not make a new path; a different case does. The one
  // row that succeeds comes last, and the database ends with exactly two records.
  for (const Row& row : {Row{base + "/proj/world/", "AlreadyAdded"}, Row{base + "//proj///world", "AlreadyAdded"},
                         Row{base + "/./proj/world/.", "AlreadyAdded"}, Row{upper.string(), "Successful"}}) {
    SCOPED_TRACE(row.chosen);
    // Each round installs a fresh script of one line, so no answer is left over from the row
    // before.
    answer_pickers(row.chosen + "\n");
    EXPECT_EQ(ok("environment_add_project_with_picker"), "\"" + row.answer + "\"");
  }
  EXPECT_EQ(database_paths(), (std::vector<std::string>{lower.string(), upper.string()}));
}

// ---- Removing and marking ----

TEST_F(ProjectListCommandsTest, RemovingTakesTheRecordAndOnRequestMovesTheFolderToTheTrash) {
  const fs::path keep = make_project("Keep"), trash = make_project("Trash Me");
  add_to_database(keep);
  add_to_database(trash);
  const auto before = dir_.read("data/diz.liteDb");
  // The unknown path is sent with directory set to true: the lookup has to fail before anything is
  // trashed or written.
  EXPECT_NE(rejected("environment_remove_project_by_path",
                     R"({"projectPath":)" + json_text(dir_ / "Other") + R"(,"directory":true})")
                .find("project not found"),
            std::string::npos);
  EXPECT_EQ(dir_.read("data/diz.liteDb"), before);

  // With directory false only the record goes; the folder stays on disk.
  EXPECT_EQ(ok("environment_remove_project_by_path", R"({"projectPath":)" + json_text(keep) + R"(,"directory":false})"),
            "null");
  EXPECT_TRUE(fs::is_directory(keep));
  // The stored path is trashed, whatever form the argument took.
  EXPECT_EQ(ok("environment_remove_project_by_path",
               R"({"projectPath":)" + json_text(dir_.path() / "./Trash Me/") + R"(,"directory":true})"),
            "null");
  EXPECT_FALSE(fs::exists(trash));
  // The trash keeps the folder under files/ and a matching .trashinfo entry under info/. Both must
  // exist for a file manager to be able to restore it.
  EXPECT_TRUE(fs::is_regular_file(dir_ / "xdg/Trash/files/Trash Me/ProjectSettings/ProjectVersion.txt"));
  EXPECT_TRUE(fs::is_regular_file(dir_ / "xdg/Trash/info/Trash Me.trashinfo"));
  EXPECT_EQ(database_paths(), std::vector<std::string>{});
  EXPECT_EQ(settings_projects(), std::vector<std::string>{});
}

TEST_F(ProjectListCommandsTest, AFolderTheTrashCannotTakeIsToldToTheUserAndTheRecordStillGoes) {
  const fs::path project = make_project("Project");
  add_to_database(project);
  // A plain file where the trash folder should be makes it impossible to create anything below it,
  // so the move must fail.
  dir_.write("xdg/Trash", "a file where the trash belongs");
  base::ScopedLogCapture logs;
  // The command still answers Ok with null. The user learns of the leftover folder only from the
  // logged error, which therefore asks for a toast, unlike the errors of the list refresh.
  EXPECT_EQ(
      ok("environment_remove_project_by_path", R"({"projectPath":)" + json_text(project) + R"(,"directory":true})"),
      "null");
  EXPECT_TRUE(fs::is_directory(project));
  EXPECT_EQ(database_paths(), std::vector<std::string>{});
  std::vector<base::LogEntry> failures;
  for (const auto& entry : logs.sink().entries()) {
    if (entry.message.starts_with("failed to remove project directory: ")) failures.push_back(entry);
  }
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].level, base::LogLevel::Error);
  EXPECT_EQ(failures[0].toast, std::optional<bool>(true));
}

TEST_F(ProjectListCommandsTest, FavouritesAreStoredOnlyForListedProjects) {
  const fs::path project = make_project("Fav");
  add_to_database(project);
  const std::string args = R"({"projectPath":)" + json_text(project) + R"(,"favorite":true})";
  EXPECT_EQ(ok("environment_set_favorite_project", args), "null");
  // The same call twice: the value is set, not toggled, and setting it again is no error.
  EXPECT_EQ(ok("environment_set_favorite_project", args), "null");
  EXPECT_TRUE(record_of(project)->favorite());
  EXPECT_EQ(ok("environment_set_favorite_project", R"({"projectPath":)" + json_text(project) + R"(,"favorite":false})"),
            "null");
  EXPECT_FALSE(record_of(project)->favorite());
  EXPECT_NE(rejected("environment_set_favorite_project", R"({"projectPath":"/no/such","favorite":true})")
                .find("project not found"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "data/settings.json")) << "favourites leave the settings alone";
}

// ---- Copying ----

class ProjectCopyCommandsTest : public ProjectListCommandsTest {
 protected:
  // Calls a copy command on `channel` and answers the events up to its end.
  std::vector<std::string> copy(std::string_view command, std::string_view channel, const std::string& args) {
    // "Started" only says that the copy is under way; its outcome comes later as an event on the
    // channel. A refused copy never gets this far and has to be tested with rejected().
    EXPECT_EQ(ok(std::string(command), args), R"({"type":"Started"})");
    EXPECT_TRUE(events_.wait_for({std::string(channel) + ":finished", std::string(channel) + ":cancelled"}));
    std::vector<std::string> mine;
    for (auto& event : events_.all()) {
      // The colon keeps a channel such as "c1" from also matching "c10". Since the wait above
      // ended on the closing event, callers read the result from back(). Call events_.clear()
      // before using a channel again.
      if (event.starts_with(std::string(channel) + ":")) mine.push_back(event);
    }
    return mine;
  }
  static std::string copy_args(std::string_view channel, const fs::path& source, const fs::path& target) {
    // The channel is inserted without escaping, so keep to plain names; the paths bring their
    // quotes from json_text().
    return R"({"channel":")" + std::string(channel) + R"(","sourcePath":)" + json_text(source) + R"(,"newPath":)" +
           json_text(target) + "}";
  }
};

TEST_F(ProjectCopyCommandsTest, ACopyTakesTheWholeProjectAndIsListed) {
  const fs::path source = make_project("Projects/Foo");
  // Library must come along while Temp and .git must not, so each gets a file to look for in the
  // copy.
  dir_.write("Projects/Foo/Library/cache.bin", "lib");
  dir_.write("Projects/Foo/Temp/t", "");
  dir_.write("Projects/Foo/.git/HEAD", "");
  dir_.write("Projects/Foo/Assets/Scene.unity", "scene");
  const fs::path target = dir_ / "Projects/Foo-Copy";

  const auto events = copy("environment_copy_project", "c1", copy_args("c1", source, target));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(c1:finished {"type":"Success","value":)" + json_text(target) + "}");
  // One progress event for each folder and file of the copy, counted in order.
  ASSERT_GE(events.size(), 2u) << "at least one progress event";
  // The closing event is last, so the one before it is the final progress event, where proceed has
  // reached total.
  const auto last_progress = boost::json::parse(events[events.size() - 2].substr(std::string("c1:progress ").size()));
  EXPECT_EQ(last_progress.at("proceed"), last_progress.at("total"));
  // A total of N means N progress events plus the closing one. The loop then checks that proceed
  // runs 1, 2, ... N without gaps or repeats.
  ASSERT_EQ(events.size() - 1, last_progress.at("total").to_number<std::size_t>());
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    const auto progress = boost::json::parse(events[i].substr(std::string("c1:progress ").size()));
    EXPECT_EQ(progress.at("proceed").to_number<std::size_t>(), i + 1) << events[i];
  }
  EXPECT_EQ(dir_.read("Projects/Foo-Copy/Library/cache.bin"), "lib");
  EXPECT_EQ(dir_.read("Projects/Foo-Copy/Assets/Scene.unity"), "scene");
  EXPECT_FALSE(fs::exists(target / "Temp"));
  EXPECT_FALSE(fs::exists(target / ".git"));
  // The source was never added, so the copy is the only record.
  EXPECT_EQ(database_paths(), std::vector<std::string>{target.string()});
  EXPECT_EQ(settings_projects(), std::vector<std::string>{target.string()});
}

// A copy cut short at any moment must not pass for a whole one: until its
// last file is in, nothing stands under the copy's name.
TEST_F(ProjectCopyCommandsTest, NothingStandsUnderTheCopysNameUntilItIsWhole) {
  const fs::path source = make_project("Projects/Foo");
  // Spreads 40 files over four folders; number 39 lands in folder 3 (39 % 4), the one read back at
  // the end.
  for (int i = 0; i < 40; ++i) dir_.write(fmt::format("Projects/Foo/Assets/{}/{}.txt", i % 4, i), "content");
  const fs::path target = dir_ / "Projects/Foo-Copy";
  std::mutex mutex;
  std::vector<std::string> seen;  // progress events that found something under the name
  std::size_t progress_events = 0;
  // Takes the place of the fixture's log, so this test cannot wait for events and watches the
  // database instead. The check runs inside each progress event, while the copy is going on.
  dispatcher_.events().set_forwarder([&](std::string_view event, std::string_view payload) {
    if (event == "c6:progress") {
      std::lock_guard lock(mutex);
      ++progress_events;
      // symlink_status does not follow links, so even a link with no target under the name would
      // be noticed.
      if (fs::exists(fs::symlink_status(target))) seen.push_back(std::string(payload));
    }
  });
  EXPECT_EQ(ok("environment_copy_project", copy_args("c6", source, target)), R"({"type":"Started"})");
  ASSERT_TRUE(base::testing::eventually([&] { return !database_paths().empty(); }));
  // The forwarder refers to local variables and has to be off before they go out of scope.
  dispatcher_.events().set_forwarder(nullptr);
  std::lock_guard lock(mutex);
  // The 40 files and the folders around them each report progress, so the name was checked many
  // times during the copy.
  EXPECT_GT(progress_events, 40u);
  EXPECT_EQ(seen, std::vector<std::string>{});
  EXPECT_EQ(dir_.read("Projects/Foo-Copy/Assets/3/39.txt"), "content");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir_ / "Projects")) beside.push_back(entry.path().filename());
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"Foo", "Foo-Copy"})) << "nothing else is left beside the copy";
}

TEST_F(ProjectCopyCommandsTest, ATargetThatCannotBeMadeIsRefusedAtOnce) {
  const fs::path source = make_project("Projects/Foo");
  // Two targets that already exist, the source itself among them, and one whose parent is missing.
  // Parents are not created on the way, which the check on "missing" confirms.
  for (const fs::path& target : {source, dir_ / "Projects", dir_ / "missing/parent/Foo"}) {
    SCOPED_TRACE(target.string());
    EXPECT_NE(rejected("environment_copy_project", copy_args("c2", source, target))
                  .find("failed to create a new folder for migration"),
              std::string::npos);
  }
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  // The refusal is the command's own answer, so no event may be sent for it.
  EXPECT_TRUE(events_.all().empty());
}

TEST_F(ProjectCopyCommandsTest, AFailedCopyLeavesNoFolderBehindAndListsNothing) {
  const fs::path source = make_project("Projects/Foo");
  struct Row {
    std::string name;
    fs::path source;
    fs::path target;
  };
  // All three targets could be created, so each call answers "Started" and fails only later, in
  // its closing event. The plain folder gets furthest: it can be copied, but the result does not
  // load as a project.
  for (const Row& row : {Row{"inside its source", source, source / "Sub"},
                         Row{"missing source", dir_ / "Projects/None", dir_ / "Projects/None-Copy"},
                         Row{"not a project", dir_.write("Plain/readme.txt", "").parent_path(), dir_ / "Plain-Copy"}}) {
    SCOPED_TRACE(row.name);
    events_.clear();
    const auto events = copy("environment_copy_project", "c3", copy_args("c3", row.source, row.target));
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().starts_with(R"(c3:finished {"type":"Failed")")) << events.back();
    EXPECT_EQ(database_paths(), std::vector<std::string>{});
    // Not even a complete copy that is no project: a failure leaves the state before it.
    EXPECT_FALSE(fs::exists(row.target));
  }
  std::vector<std::string> beside;
  // Looks at the whole temporary folder, so a half-made copy under some other name would show up
  // too.
  for (const auto& entry : fs::directory_iterator(dir_.path())) beside.push_back(entry.path().filename());
  std::ranges::sort(beside);
  EXPECT_EQ(beside, (std::vector<std::string>{"Plain", "Projects", "data"}));
}

TEST_F(ProjectCopyCommandsTest, AMigrationCopyTakesTheFirstFreeName) {
  const fs::path source = make_project("Projects/Foo");
  struct Row {
    std::vector<std::string> taken;
    std::string expected;
  };
  // The third row has a gap: with the bare name and -2 taken, the answer is -1. The search takes
  // the first free number and does not count on from the highest.
  for (const Row& row :
       {Row{{}, "Foo-Migrated"}, Row{{"Foo-Migrated"}, "Foo-Migrated-1"},
        Row{{"Foo-Migrated", "Foo-Migrated-2"}, "Foo-Migrated-1"},
        Row{{"Foo-Migrated", "Foo-Migrated-1", "Foo-Migrated-2", "Foo-Migrated-3"}, "Foo-Migrated-4"}}) {
    SCOPED_TRACE(row.expected);
    for (const auto& name : row.taken) fs::create_directories(dir_ / "Projects" / name);
    events_.clear();
    // A trailing separator names the same folder.
    const auto events = copy("environment_copy_project_for_migration", "m1",
                             R"({"channel":"m1","sourcePath":)" + json_text(source.string() + "/") + "}");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(),
              R"(m1:finished {"type":"Success","value":)" + json_text(dir_ / "Projects" / row.expected) + "}");
    // Removes the copy and the taken names, so that each row starts from its own set. Records of
    // earlier copies stay in the database, which this test does not look at.
    for (const auto& entry : fs::directory_iterator(dir_ / "Projects")) {
      if (entry.path() != source) fs::remove_all(entry.path());
    }
  }
  // Takes the bare name and -1 to -99, a hundred names in all. The search gives up there and
  // refuses the copy; it does not go on to -100.
  for (int n = 0; n < 100; ++n) {
    fs::create_directories(dir_ / "Projects" /
                           (n == 0 ? std::string("Foo-Migrated") : fmt::format("Foo-Migrated-{}", n)));
  }
  EXPECT_NE(
      rejected("environment_copy_project_for_migration", R"({"channel":"m2","sourcePath":)" + json_text(source) + "}")
          .find("failed to create a new folder for migration"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "Projects/Foo-Migrated-100"));
}

TEST_F(ProjectCopyCommandsTest, ACancelledCopyRemovesItsFolderListsNothingAndLogsNoError) {
  base::ScopedLogCapture logs;
  const fs::path source = make_project("Projects/Big");
  // Enough files that the copy is still running when the cancel, sent after the first progress
  // event, reaches it.
  for (int i = 0; i < 4000; ++i) dir_.write(fmt::format("Projects/Big/Assets/{}/{}.txt", i % 40, i), "content");
  const fs::path target = dir_ / "Projects/Big-Copy";
  EXPECT_EQ(ok("environment_copy_project", copy_args("c4", source, target)), R"({"type":"Started"})");
  // Also accepts the end event, so a copy that fails before any progress does not hold up this
  // wait.
  ASSERT_TRUE(events_.wait_for({"c4:progress", "c4:finished"}));
  ASSERT_TRUE(dispatcher_.events().emit("c4:cancel", "null"));
  ASSERT_TRUE(events_.wait_for({"c4:cancelled"}));
  // The task ends on its own after the cancel; wait for the folder to go.
  EXPECT_TRUE(base::testing::eventually([&] { return !fs::exists(target); }));
  // A cancelled copy closes with "cancelled" in place of "finished"; a listener must not get both.
  for (const auto& event : events_.all()) EXPECT_FALSE(event.starts_with("c4:finished")) << event;
  EXPECT_EQ(database_paths(), std::vector<std::string>{});
  // The cancel listener goes when the call's task has ended.
  EXPECT_TRUE(base::testing::eventually([&] { return dispatcher_.events().listener_count("c4:cancel") == 0; }));
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Error), std::vector<std::string>{});
}

TEST_F(ProjectCopyCommandsTest, ACopyCancelledBeforeItStartsRemovesTheFolderMadeForIt) {
  const fs::path source = make_project("Projects/Foo");
  // Every worker busy, so the copy waits in the queue when its cancel arrives.
  // The latches belong to the handler: a worker woken by the release may
  // still be leaving its wait when this test ends, until the dispatcher goes.
  auto running = std::make_shared<std::latch>(16);
  auto release = std::make_shared<std::latch>(1);
  dispatcher_.register_handler("environment_language",
                               [running, release](commands::CommandContext&) -> commands::CommandResult {
                                 running->count_down();
                                 release->wait();
                                 return commands::Json::string("en");
                               });
  std::vector<commands::Call> blockers;
  for (int i = 0; i < 16; ++i) blockers.push_back(commands::Call{"environment_language", "{}", [](Answer) {}});
  for (auto& blocker : blockers) ASSERT_TRUE(dispatcher_.invoke(blocker));
  // Returns once all 16 handlers are running at the same time, so no worker is left for the copy.
  running->wait();

  const fs::path target = dir_ / "Projects/Foo-Copy";
  std::promise<Answer> answered;
  commands::Call copy{"environment_copy_project", copy_args("c5", source, target),
                      [&](Answer answer) { answered.set_value(std::move(answer)); }};
  ASSERT_TRUE(dispatcher_.invoke(copy));
  // The copy cannot have begun, as the workers are held until the next line. The cancel takes
  // effect only if its listener is already in place when invoke() returns.
  ASSERT_TRUE(dispatcher_.events().emit("c5:cancel", "null"));
  release->count_down();
  // The cancelled call is still answered with "Started". Waiting for the answer also keeps the
  // promise alive until the callback has used it.
  EXPECT_EQ(answered.get_future().get().json, R"({"type":"Started"})");
  // The cancel listener goes when the call's task has ended.
  ASSERT_TRUE(base::testing::eventually([&] { return dispatcher_.events().listener_count("c5:cancel") == 0; }));
  EXPECT_FALSE(fs::exists(target));
  // Exactly one "cancelled" event, with null as its payload, although no file was ever copied.
  EXPECT_EQ(events_.named("c5:cancelled"), std::vector<std::string>{"null"});
  EXPECT_EQ(database_paths(), std::vector<std::string>{});
}

}  // namespace
}  // namespace quelb
