/*
 * Drives the commands that store a project's Unity launch settings, open the editor, tell whether
 * it is running and run it for a migration, along with the splitter that cuts editor output into
 * lines. The command tests send JSON text through a dispatcher whose state lives in a temporary
 * directory, with shell scripts in place of Unity, and compare the JSON that comes back. A
 * launched editor is observed through a file its script leaves behind. A migration call answers
 * just that it started, so its outcome is read from events recorded under the channel named in the
 * request.
 */
#include "app/commands/project_unity.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/project_unity_output.hpp"
#include "app/commands/tests/call_helper.hpp"
#include "app/commands/tests/event_log.hpp"
#include "app/state/config.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using commands::Answer;
using commands::testing::call;

class ProjectUnityTest : public ::testing::Test {
 protected:
  // The dispatcher shares io_ and config_ with the fixture, so a default a test edits through
  // config_ is what the commands see.
  ProjectUnityTest() {
    fs::create_directories(dir_ / "data");
    dispatcher_.states().manage<brumo_vpm::io::DefaultEnvironmentIo>(io_);
    dispatcher_.states().manage<state::GuiConfigState>(config_);
    commands::register_project_unity(dispatcher_);
  }

  // A missing answer marks the test failed and comes back as Rejected with empty text, so callers
  // can go on without checking an optional.
  Answer answer(std::string command, std::string args) {
    auto answered = call(dispatcher_, command, std::move(args));
    EXPECT_TRUE(answered) << command;
    return answered ? *answered : Answer{Answer::Kind::Rejected, ""};
  }
  // The kind is checked without stopping, and the text is returned either way, so a caller's
  // comparison also shows what a refused command said. The command name is copied because the
  // failure message needs it after the call.
  std::string ok(std::string command, std::string args) {
    Answer got = answer(command, std::move(args));
    EXPECT_EQ(got.kind, Answer::Kind::Ok) << command << ": " << got.json;
    return got.json;
  }

  // A Unity project on disk, listed in the database.
  void add_project(std::string_view unity = "2022.3.22f1") {
    dir_.write("World/Packages/manifest.json", "{}");
    dir_.write("World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: " + std::string(unity) + "\n");
    auto project = brumo_vpm::unity_project::UnityProject::load(project_);
    // ASSERT_* returns from this helper alone: a failure here marks the test failed, but its body
    // still runs on.
    ASSERT_TRUE(project) << project.error().describe();
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
    ASSERT_TRUE(connection);
    ASSERT_TRUE(brumo_vpm::diz_db::add_project(*connection, *project));
    // Saved through io_ so that connections opened later by the commands find the record.
    ASSERT_TRUE(connection->save(*io_));
  }

  // A stand-in editor that writes its arguments, one a line, to `seen`.
  fs::path fake_unity() {
    // Written under another name and then moved, so a reader polling for `seen` cannot catch it
    // half written. Quoting "$@" keeps an argument such as `two words` on one line.
    return dir_.write_script("Editor/Unity",
                             "for a in \"$@\"; do echo \"$a\"; done > '" + (dir_ / "seen.tmp").string() + "'\nmv '" +
                                 (dir_ / "seen.tmp").string() + "' '" + (dir_ / "seen").string() + "'\n");
  }
  std::string arguments_seen() {
    // The script is a process of its own and may finish after the command has answered, hence the
    // wait. The fallback text turns up in the caller's failed comparison.
    if (!base::testing::eventually([&] { return fs::exists(dir_ / "seen"); })) return "(never started)";
    std::string seen = dir_.read("seen");
    // Removed so that a second launch in the same test is waited for afresh instead of being
    // answered with the first one's arguments.
    fs::remove(dir_ / "seen");
    return seen;
  }
  std::string open_args() {
    return R"({"projectPath":")" + project_.string() + R"(","unityPath":")" + fake_unity().string() + R"("})";
  }
  // `more` must begin with a comma: `,"args":[]` gives {"projectPath":"...","args":[]}. The path
  // is pasted in unescaped, so it must hold no quote or backslash.
  std::string project_arg(std::string more = "") const {
    return R"({"projectPath":")" + project_.string() + "\"" + more + "}";
  }

  // Declared first because the initializers of project_, io_ and config_ use it. Members are
  // destroyed in reverse order, so the directory also outlives the dispatcher and the state that
  // works in it.
  base::testing::TempDir dir_;
  fs::path project_ = dir_ / "World";
  std::shared_ptr<brumo_vpm::io::DefaultEnvironmentIo> io_ =
      std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir_ / "data");
  std::shared_ptr<state::GuiConfigState> config_ = state::GuiConfigState::load(io_);
  commands::Dispatcher dispatcher_{commands::Dispatcher::Options{"1.0.0"}};
};

TEST_F(ProjectUnityTest, LaunchSettingsAreStoredReadAndCleared) {
  add_project();
  struct Row {
    std::string command;
    std::string more;
    std::string answer;
  };
  // The rows run in order against one project, each getter checking what the setter before it
  // stored. Null clears a value, while an empty argument list is kept and reads back as [], not
  // null.
  for (const Row& row : {
           Row{"project_get_unity_path", "", "null"},
           Row{"project_set_unity_path", R"(,"unityPath":"/e/Unity")", "true"},
           Row{"project_get_unity_path", "", R"("/e/Unity")"},
           Row{"project_set_unity_path", R"(,"unityPath":null)", "true"},
           Row{"project_get_unity_path", "", "null"},
           Row{"project_get_custom_unity_args", "", "null"},
           Row{"project_set_custom_unity_args", R"(,"args":["-a","two words"])", "true"},
           Row{"project_get_custom_unity_args", "", R"(["-a","two words"])"},
           Row{"project_set_custom_unity_args", R"(,"args":[])", "true"},
           Row{"project_get_custom_unity_args", "", "[]"},
           Row{"project_set_custom_unity_args", R"(,"args":null)", "true"},
           Row{"project_get_custom_unity_args", "", "null"},
       }) {
    SCOPED_TRACE(row.command + row.more);
    EXPECT_EQ(ok(row.command, project_arg(row.more)), row.answer);
  }
}

TEST_F(ProjectUnityTest, AProjectNotListedReadsNullAndIsNotWritten) {
  add_project();
  const fs::path db = dir_ / "data/diz.liteDb";
  const auto before = fs::last_write_time(db);
  // Backdated by an hour so that a rewrite shows even where file times are coarse: a save would
  // stamp the file with the present, not `before - 1h`.
  fs::last_write_time(db, before - 1h);
  const std::string other = R"({"projectPath":")" + (dir_ / "Other").string() + "\"";
  EXPECT_EQ(ok("project_get_unity_path", other + "}"), "null");
  EXPECT_EQ(ok("project_set_unity_path", other + R"(,"unityPath":"/e/Unity"})"), "false");
  EXPECT_EQ(ok("project_set_custom_unity_args", other + R"(,"args":[]})"), "false");
  EXPECT_EQ(fs::last_write_time(db), before - 1h);
  // An unlisted absolute path gets an ordinary null or false; a relative path is refused outright.
  Answer relative = answer("project_get_unity_path", R"({"projectPath":"World"})");
  EXPECT_EQ(relative.kind, Answer::Kind::Rejected);
  EXPECT_NE(relative.json.find("project path must be absolute"), std::string::npos) << relative.json;
}

TEST_F(ProjectUnityTest, OpeningStartsTheEditorWithTheProjectsOwnOrTheDefaultArguments) {
  add_project();
  {
    // The block ends the edit before any command runs. save() is called on the moved edit, so it
    // must not be used afterwards.
    auto edit = config_->load_mut();
    edit->default_unity_arguments = std::vector<std::string>{"-default", "two words"};
    ASSERT_TRUE(std::move(edit).save());
  }
  const std::string p = project_.string();
  EXPECT_EQ(ok("project_open_unity", open_args()), "true");
  // The project has no arguments of its own yet, so the defaults follow the project path. Once it
  // has a list, even an empty one, the defaults are no longer added.
  EXPECT_EQ(arguments_seen(), "-projectPath\n" + p + "\n-default\ntwo words\n");

  EXPECT_EQ(ok("project_set_custom_unity_args", project_arg(R"(,"args":[])")), "true");
  EXPECT_EQ(ok("project_open_unity", open_args()), "true");
  EXPECT_EQ(arguments_seen(), "-projectPath\n" + p + "\n") << "an empty list means no arguments";

  // Characters a shell would act on must reach the editor as they are, and the spaces and
  // semicolon must not split the argument.
  EXPECT_EQ(ok("project_set_custom_unity_args", project_arg(R"(,"args":["$HOME; rm -rf x","%PATH%"])")), "true");
  EXPECT_EQ(ok("project_open_unity", open_args()), "true");
  EXPECT_EQ(arguments_seen(), "-projectPath\n" + p + "\n$HOME; rm -rf x\n%PATH%\n");
}

TEST_F(ProjectUnityTest, AnEditorHoldingTheLockFileMeansUnityIsRunning) {
  add_project();
  EXPECT_EQ(ok("project_is_unity_launching", project_arg()), "false") << "no lock file";
  const fs::path lock_file = dir_.write("World/Temp/UnityLockFile", "");
  // The file's presence is not enough: a lock file that no process holds does not count as a
  // running editor.
  EXPECT_EQ(ok("project_is_unity_launching", project_arg()), "false") << "held by nobody";

  int fd = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Zeroed so that l_start and l_len cover the whole file, empty as it is, and l_pid is 0 as the
  // F_OFD commands require.
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  // An open file description lock conflicts with other opens of the file even inside one process.
  // A plain F_SETLK lock belongs to the process, so a probe made from this same process would not
  // run into it.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
  EXPECT_EQ(ok("project_is_unity_launching", project_arg()), "true");
  EXPECT_EQ(ok("project_open_unity", open_args()), "false");
  ::close(fd);
  EXPECT_FALSE(fs::exists(dir_ / "seen")) << "no second editor";
}

TEST_F(ProjectUnityTest, OpeningAProjectNotListedStillStartsTheEditor) {
  const std::string other = (dir_ / "Other").string();
  EXPECT_EQ(
      ok("project_open_unity", R"({"projectPath":")" + other + R"(","unityPath":")" + fake_unity().string() + R"("})"),
      "true");
  // The project has no record and the defaults are untouched, so nothing follows the path.
  EXPECT_EQ(arguments_seen(), "-projectPath\n" + other + "\n");
  EXPECT_EQ(answer("project_open_unity", R"({"projectPath":"World","unityPath":"/e/Unity"})").kind,
            Answer::Kind::Rejected);
}

TEST(UnityOutputLines, SplitsAtLineFeedsInAnyChunkingAndCapsLongLines) {
  struct Row {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  // Ten bytes over the cap. The last row cuts this line at 30000, and substr throws when the start
  // lies past the end, so the cap must be at least 29990.
  const std::string long_line(commands::UnityOutputLines::kMaxLineBytes + 10, 'x');
  const std::string capped(commands::UnityOutputLines::kMaxLineBytes, 'x');
  // One carriage return before a line feed is dropped, even when a chunk boundary parts them:
  // "a\r" then "\nb\r\r\n" gives "a" and "b\r". One in mid-line stays. Bytes past the cap are
  // discarded rather than starting another line, so "next" follows the capped line directly.
  for (const Row& row : {
           Row{{"a\nb\r\nc"}, {"a", "b", "c"}},
           Row{{"a\r", "\nb\r\r\n"}, {"a", "b\r"}},
           Row{{"\n\n"}, {"", ""}},
           Row{{"a\rb\n"}, {"a\rb"}},
           Row{{""}, {}},
           Row{{long_line + "\r\nnext\n"}, {capped, "next"}},
           Row{{long_line.substr(0, 30000), long_line.substr(30000)}, {capped}},
       }) {
    // Each row needs at least one chunk for front(), which is why the empty case holds an empty
    // string. Twenty characters keep the long rows readable.
    SCOPED_TRACE(row.chunks.front().substr(0, 20));
    std::vector<std::string> lines;
    commands::UnityOutputLines splitter([&lines](std::string_view line) { lines.emplace_back(line); });
    for (const auto& chunk : row.chunks) splitter.feed(chunk);
    // Hands over a last line that had no line feed, such as "c" in the first row; with nothing
    // pending it adds no line.
    splitter.finish();
    EXPECT_EQ(lines, row.lines);
  }
  EXPECT_EQ(commands::unity_output_progress_text("  word\r"), "word");
  // 0xFF can never occur in UTF-8 and 0xC3 lacks the byte that should follow it, so each becomes a
  // replacement character.
  EXPECT_EQ(commands::unity_output_progress_text("\xff ok \xc3"), "\uFFFD ok \uFFFD");
}

class MigrationCallTest : public ProjectUnityTest {
 protected:
  // Writes the project's files without listing it in the database, then blocks until the call on
  // channel m:1 has ended. A second call in the same test needs another channel, as m:2 below.
  std::vector<std::string> migrate(std::string_view editor_script) {
    dir_.write("World/Packages/manifest.json", "{}");
    dir_.write("World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
    auto unity = dir_.write_script("Editor/Unity", editor_script);
    EXPECT_EQ(ok("project_call_unity_for_migration", R"({"channel":"m:1","projectPath":")" + project_.string() +
                                                         R"(","unityPath":")" + unity.string() + R"("})"),
              R"({"type":"Started"})");
    return events_.until_end("m:1");
  }

  base::ScopedLogCapture log_;
  // The base class has already built dispatcher_ when this is constructed, and destroys it after
  // this is gone.
  commands::testing::EventLog events_{dispatcher_.events(), "project_call_unity_for_migration"};
};

TEST_F(MigrationCallTest, EveryLineArrivesTrimmedBeforeTheFinishedEvent) {
  auto events = migrate(
      "for a in \"$@\"; do echo \"[$a]\"; done | tr -d '\\n'; echo\n"
      "printf '  word\\r\\n\\n   \\n'\nprintf 'bad \\377 byte\\n' >&2\nprintf 'after bad\\n' >&2\n"
      "printf 'no line feed'\n");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(m:1:finished {"type":"Success","value":{"type":"FinishedSuccessfully"}})");
  std::vector<std::string> progress(events.begin(), events.end() - 1);
  // Standard output and standard error may interleave in either order, so the lines are compared
  // sorted; the expected list must stay in byte order too. The finished event was left out above
  // because its place at the end is checked separately.
  std::sort(progress.begin(), progress.end());
  EXPECT_EQ(progress, (std::vector<std::string>{
                          R"(m:1:progress "")",
                          R"(m:1:progress "")",
                          R"(m:1:progress ")"
                          "[-quit][-batchmode][-ignorecompilererrors][-logFile][-][-projectPath][" +
                              project_.string() + R"(]")",
                          R"(m:1:progress "after bad")",
                          "m:1:progress \"bad \uFFFD byte\"",
                          R"(m:1:progress "no line feed")",
                          R"(m:1:progress "word")",
                      }));
  const auto debug = log_.sink().messages(base::LogLevel::Debug);
  // The log entry keeps the two leading spaces that the progress event has lost; the carriage
  // return is gone from both.
  EXPECT_NE(std::ranges::find(debug, "  word"), debug.end()) << "logged as it was read";
}

TEST_F(MigrationCallTest, ExitStatusAndStartFailureAreTheFinishedEvent) {
  // The outer Success says the editor was run to its end, the inner type how it exited. An editor
  // that cannot be started gives an outer Failed instead, yet the call still answers Started.
  EXPECT_EQ(migrate("exit 1\n").back(),
            R"(m:1:finished {"type":"Success","value":{"type":"ExistsWithNonZero","status":"exit code: 1"}})");
  dir_.write("World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  auto missing = ok("project_call_unity_for_migration", R"({"channel":"m:2","projectPath":")" + project_.string() +
                                                            R"(","unityPath":")" + (dir_ / "none").string() + R"("})");
  EXPECT_EQ(missing, R"({"type":"Started"})");
  auto events = events_.until_end("m:2");
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events.back().starts_with(R"(m:2:finished {"type":"Failed")")) << events.back();
}

TEST_F(MigrationCallTest, ACancelledCallLeavesTheEditorRunningAndKeepsDrainingItsOutput) {
  dir_.write("World/Packages/manifest.json", "{}");
  dir_.write("World/ProjectSettings/ProjectVersion.txt", "m_EditorVersion: 2022.3.22f1\n");
  // Prints far more than a pipe holds after the cancel, then says it is done
  // (its pid, in a file that appears whole).
  auto unity =
      dir_.write_script("Editor/Unity", "echo started\nwhile [ ! -e '" + (dir_ / "go").string() +
                                            "' ]; do sleep 0.05; done\n"
                                            "head -c 1000000 /dev/zero | tr '\\0' 'x'\n"
                                            "echo $$ > '" +
                                            (dir_ / "done.part").string() + "' && mv '" +
                                            (dir_ / "done.part").string() + "' '" + (dir_ / "done").string() + "'\n");
  EXPECT_EQ(ok("project_call_unity_for_migration", R"({"channel":"m:4","projectPath":")" + project_.string() +
                                                       R"(","unityPath":")" + unity.string() + R"("})"),
            R"({"type":"Started"})");
  // Cancelled once the editor runs and has spoken.
  ASSERT_TRUE(base::testing::eventually([&] { return !events_.all().empty(); }));
  // The test plays the page's part: a cancel is an event named after the channel.
  ASSERT_TRUE(dispatcher_.events().emit("m:4:cancel", "null"));
  auto events = events_.until_end("m:4");
  EXPECT_NE(std::ranges::find(events, "m:4:cancelled null"), events.end());
  // Lets the script go on only after the call has ended as cancelled. If nobody read the pipe any
  // more, its million bytes would block the script in mid-write and `done` would never appear.
  dir_.write("go", "");
  ASSERT_TRUE(base::testing::eventually([&] { return fs::exists(dir_ / "done"); })) << "the editor finished its work";
  const pid_t pid = static_cast<pid_t>(std::stol(dir_.read("done")));
  // Signal 0 delivers nothing and just checks that the process exists. An exited child that has
  // not been waited for still exists, so ESRCH shows that its exit status was collected.
  EXPECT_TRUE(base::testing::eventually([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; })) << "reaped";
  // Read afresh, since the list above was taken when the cancel ended the call.
  for (const auto& event : events_.all()) EXPECT_FALSE(event.starts_with("m:4:finished")) << event;
}

// The editor moves the project to another Unity version: by the end of the
// call the project's record, which the list answers from, holds the new
// version, and the page has been told.
TEST_F(MigrationCallTest, TheEditorsNewUnityVersionReachesTheProjectsListEntry) {
  // Listed under an older version than the one the script writes, so the record has to change for
  // the checks below to hold.
  add_project("2019.4.31f1");
  auto unity =
      dir_.write_script("Editor/Unity", "printf 'm_EditorVersion: 2022.3.22f1\\n' > '" +
                                            (project_ / "ProjectSettings/ProjectVersion.txt").string() + "'\n");
  EXPECT_EQ(ok("project_call_unity_for_migration", R"({"channel":"m:5","projectPath":")" + project_.string() +
                                                       R"(","unityPath":")" + unity.string() + R"("})"),
            R"({"type":"Started"})");
  const auto events = events_.until_end("m:5");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), R"(m:5:finished {"type":"Success","value":{"type":"FinishedSuccessfully"}})");
  const std::string told = R"(projects-updated {"path":")" + project_.string() +
                           R"(","is_valid":true,"project_type":"Unknown","unity":"2022.3.22f1","unity_revision":null})";
  // The finished event is last in this list, so finding the update here also shows that it came
  // earlier.
  EXPECT_NE(std::ranges::find(events, told), events.end()) << told;

  // A new connection reads back what was saved.
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(*io_);
  ASSERT_TRUE(connection);
  auto record = brumo_vpm::diz_db::get_project(*connection, project_.string());
  ASSERT_TRUE(record && *record);
  auto version = (*record)->unity_version();
  ASSERT_TRUE(version);
  EXPECT_EQ(version->to_string(), "2022.3.22f1");
}

TEST_F(MigrationCallTest, AFolderThatIsNoProjectIsRefusedWithoutEvents) {
  Answer got =
      answer("project_call_unity_for_migration",
             R"({"channel":"m:3","projectPath":")" + (dir_ / "nothing").string() + R"(","unityPath":"/e/Unity"})");
  // The refusal is the answer itself, unlike a missing editor, which is reported by an event after
  // Started.
  EXPECT_EQ(got.kind, Answer::Kind::Rejected);
  EXPECT_TRUE(events_.all().empty());
}

}  // namespace
}  // namespace quelb
