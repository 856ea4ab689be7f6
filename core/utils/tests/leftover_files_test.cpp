/*
 * Checks the sweep that tidies up after runs that were killed. A run keeps a record in the data
 * folder of the temporary entry it is making, the folder it has renamed but not finished, or the
 * project it is changing. The tests stage such leftovers by hand or with a forked child, run
 * remove_unfinished_entries, and compare what it removed, what the user's folder holds and which
 * records remain. The recurring rule is that a user's files are touched only on proof, and that a
 * record is kept while its work is alive or its state cannot be known. Whatever a table row
 * returns from its setup must therefore outlive the sweep.
 */
#include "core/utils/leftover_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

// POSIX leaves this declaration to the program; it is passed on so that the spawned process gets
// the same environment.
extern char** environ;

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;
using base::testing::folder_tree;
using Tree = std::map<std::string, std::string>;
using io::kUnfinishedFolder;
using io::TemporaryEntry;

// Another process that has `file` open as its standard input and takes no
// lock; killed when dropped.
class ProcessWithFileOpen {
 public:
  explicit ProcessWithFileOpen(const fs::path& file) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The open happens in the child on descriptor 0, so this process never holds the file itself.
    posix_spawn_file_actions_addopen(&actions, 0, file.c_str(), O_RDONLY, 0);
    // The argument list takes pointers to non-const char, so the words live in writable arrays and
    // not in literals.
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {sleep, seconds, nullptr};
    // The file actions have run once the call returns: the file is open.
    if (::posix_spawnp(&pid_, "sleep", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProcessWithFileOpen() {
    // Without this guard a failed spawn would call kill with -1, which signals every process the
    // user may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A data folder and a user's folder beside it.
struct UserAndData {
  // Must come before `data`, whose path is built from it: members are initialised in the order
  // they are declared.
  base::testing::TempDir dir;
  io::DefaultEnvironmentIo data{dir / "data"};
  fs::path user() const { return dir / "user"; }
  fs::path records() const { return dir / "data" / kUnfinishedFolder; }
  // What a killed run leaves: its record, naming `entry`, that nothing holds.
  void leave_record(std::string_view id, const std::string& entry) const {
    // The record is an ordinary file holding only the entry's path. Nothing locks it, which makes
    // it look like that of a dead run.
    dir.write(fmt::format("data/{}/{}", kUnfinishedFolder, id), entry);
  }
};

// Serves both as the record's file name and as the tail of the temporary entry's name. That match
// is part of the proof the sweep asks for before it removes anything.
constexpr std::string_view kId = "0123456789abcdef";

TEST(LeftoverFiles, TheSweepRemovesOnlyWhatARecordOfADeadRunNamesAndProves) {
  struct Row {
    const char* what;
    // Makes what the row is about; answers what keeps it alive.
    std::function<std::shared_ptr<void>(UserAndData&)> make;
    // What the sweep removes, relative to the test's folder.
    std::vector<std::string> removed;
    // What stays outside the records, and of the records.
    Tree after;
    // Holds "(one)" where the record's name is made up at run time, so that only the number of
    // records can be checked.
    std::vector<std::string> records_after;
  };
  const std::string entry_name = ".Foo.quelb-" + std::string(kId);
  const auto entry = [entry_name](const UserAndData& f) { return (f.user() / entry_name).string(); };
  std::vector<Row> rows = {
      {"a file a killed run was writing",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         f.dir.write("user/" + entry_name, "half");
         f.leave_record(kId, entry(f));
         return nullptr;
       },
       {"user/" + entry_name},
       {{"user", "<dir>"}},
       {}},
      {"a tree a killed copy was building",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         // The tree goes as a whole, with its files and its empty folder, but the answer lists
         // only its root.
         f.dir.write("user/" + entry_name + "/Assets/a.txt", "a");
         fs::create_directories(f.user() / entry_name / "Library");
         f.leave_record(kId, entry(f));
         return nullptr;
       },
       {"user/" + entry_name},
       {{"user", "<dir>"}},
       {}},
      {"a record whose entry had been renamed to its final name",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         // The record still names the temporary path, which no longer exists, while its parent
         // folder does. So the entry is known to be gone: the record is dropped and Foo is left
         // alone.
         f.dir.write("user/Foo/Assets/a.txt", "a");
         f.leave_record(kId, entry(f));
         return nullptr;
       },
       {},
       {{"user", "<dir>"}, {"user/Foo", "<dir>"}, {"user/Foo/Assets", "<dir>"}, {"user/Foo/Assets/a.txt", "a"}},
       {}},
      {"a record cut short as it was written",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         // Neither text names a whole entry: one is empty, the other only the first five
         // characters of a path. Such records are dropped without touching anything else.
         f.leave_record(kId, "");
         f.leave_record("fedcba9876543210", f.user().string().substr(0, 5));
         return nullptr;
       },
       {},
       {},
       {}},
      {"a record naming what its id is not in",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         f.dir.write("user/MyNotes-2025-01-01T00-00-00.zip.temp.1", "mine");
         // The named file exists, but its name does not contain the record's id, so the record
         // proves nothing and only the record goes.
         f.leave_record(kId, (f.user() / "MyNotes-2025-01-01T00-00-00.zip.temp.1").string());
         return nullptr;
       },
       {},
       {{"user", "<dir>"}, {"user/MyNotes-2025-01-01T00-00-00.zip.temp.1", "mine"}},
       {}},
      {"files shaped like ours that no record names",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         // A fitting name is not enough without a record, not even for the file inside the data
         // folder.
         f.dir.write("user/MyNotes-2025-01-01T00-00-00.zip.temp.1", "mine");
         f.dir.write("user/.Bar.quelb-fedcba9876543210", "mine too");
         f.dir.write("data/Repos/com.x/brumo-com.x-1.0.0.part-fedcba9876543210.zip", "and this");
         return nullptr;
       },
       {},
       {{"user", "<dir>"},
        {"user/MyNotes-2025-01-01T00-00-00.zip.temp.1", "mine"},
        {"user/.Bar.quelb-fedcba9876543210", "mine too"},
        {"data/Repos", "<dir>"},
        {"data/Repos/com.x", "<dir>"},
        {"data/Repos/com.x/brumo-com.x-1.0.0.part-fedcba9876543210.zip", "and this"}},
       {}},
      {"a link its record names",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         f.dir.write("user/kept.txt", "kept");
         // The link is neither removed nor followed, so both it and its target must survive, while
         // the record goes.
         fs::create_symlink(f.user() / "kept.txt", f.user() / entry_name);
         f.leave_record(kId, entry(f));
         return nullptr;
       },
       {},
       {{"user", "<dir>"}, {"user/kept.txt", "kept"}, {"user/" + entry_name, "<link>"}},
       {}},
      {"files written whole inside a new project's folder, all cut",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         const fs::path project = f.user() / ("." + std::string("P.quelb-") + std::string(kId));
         fs::create_directories(project / "Packages");
         f.leave_record(kId, project.string());
         // Cut before each file was made: only its record tells of it.
         for (char n = '1'; n <= '8'; ++n) {
           // Gives fifteen zeros and a digit, "0000000000000001" up to "0000000000000008", the
           // same 16 characters as the other ids.
           const std::string id = std::string(15, '0') + n;
           // Nine records must all go in one sweep, whatever order they are read in. Once the
           // project folder has been removed, the parent of these eight entries is gone too, and
           // that must not be taken for the absent folder of the next row, which keeps its record.
           f.leave_record(id, (project / "Packages" / ("vpm-manifest.json.temp." + id)).string());
         }
         return nullptr;
       },
       {"user/.P.quelb-" + std::string(kId)},
       {{"user", "<dir>"}},
       {}},
      {"a record whose entry's folder is not there now",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user());
         // With the parent folder itself absent, the sweep cannot tell whether the entry is gone
         // or just out of reach, so the record has to stay.
         f.leave_record(kId, (f.dir / "unmounted" / entry_name).string());
         return nullptr;
       },
       {},
       {{"user", "<dir>"}},
       {std::string(kId)}},
      {"the entry of work still running",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user());
         // This is a real entry with a real record, both held by the returned object. Dropping it
         // before the sweep would turn the row into a different case.
         auto running = TemporaryEntry::beside(f.data, f.user() / "Foo", TemporaryEntry::Kind::Folder);
         EXPECT_TRUE(running) << running.error().message();
         return running ? std::make_shared<TemporaryEntry>(std::move(*running)) : nullptr;
       },
       {},
       {{"user", "<dir>"}},
       {"(one)"}},
      {"a record another process has open without a lock",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         f.dir.write("user/" + entry_name, "being written");
         f.leave_record(kId, entry(f));
         // That another process has the record open is enough to spare both the record and the
         // entry, even though no lock is taken.
         auto process = std::make_shared<ProcessWithFileOpen>(f.records() / kId);
         EXPECT_TRUE(process->started());
         return process;
       },
       {},
       {{"user", "<dir>"}, {"user/" + entry_name, "being written"}},
       {std::string(kId)}},
  };
  // Only root can give a file away.
  if (::geteuid() == 0) {
    rows.push_back({"an entry another user owns",
                    [&](UserAndData& f) -> std::shared_ptr<void> {
                      const auto path = f.dir.write("user/" + entry_name, "theirs");
                      // The sweep runs as root here and could delete the file, so what spares it
                      // has to be the check of its owner. The record is dropped all the same.
                      EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                      f.leave_record(kId, entry(f));
                      return nullptr;
                    },
                    {},
                    {{"user", "<dir>"}, {"user/" + entry_name, "theirs"}},
                    {}});
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    UserAndData f;
    // Declared after `f`, so it is destroyed first: the entry is released or the process killed
    // while the temporary folder still exists.
    const auto alive = row.make(f);
    auto removed = remove_unfinished_entries(f.data);
    std::vector<std::string> relative;
    for (const auto& path : removed) relative.push_back(path.lexically_relative(f.dir.path()).string());
    EXPECT_EQ(relative, row.removed);
    Tree after;
    for (const auto& [name, content] : folder_tree(f.dir.path())) {
      // Leaves out the data folder itself and the part of it where the records live, since those
      // are checked separately below. Other files under data stay in the comparison.
      if (name != "data" && !name.starts_with("data/brumo")) after[name] = content;
    }
    // This row's entry has a generated name that the table cannot spell out. The map is sorted, so
    // "user" comes first and the entry second; it is checked to be a folder and then taken out,
    // leaving what the row lists. The text has to match the row's description exactly.
    if (std::string(row.what) == "the entry of work still running") {
      ASSERT_EQ(after.size(), 2u);
      EXPECT_EQ(std::next(after.begin())->second, "<dir>");
      after.erase(std::next(after.begin()));
    }
    EXPECT_EQ(after, row.after);
    std::vector<std::string> records;
    for (const auto& [name, content] : folder_tree(f.records())) records.push_back(name);
    if (row.records_after == std::vector<std::string>{"(one)"}) {
      EXPECT_EQ(records.size(), 1u);
    } else {
      EXPECT_EQ(records, row.records_after);
    }
  }
}

TEST(LeftoverFiles, WhatTheSweepRemovesAmongAUsersFilesIsLoggedAtWarning) {
  base::ScopedLogCapture logs;
  UserAndData f;
  f.dir.write("user/.Foo.quelb-" + std::string(kId), "half");
  f.leave_record(kId, (f.user() / (".Foo.quelb-" + std::string(kId))).string());
  f.dir.write("data/Repos/x/brumo-x-1.0.0.part-fedcba9876543210.zip", "half");
  f.leave_record("fedcba9876543210", (f.dir / "data/Repos/x/brumo-x-1.0.0.part-fedcba9876543210.zip").string());
  EXPECT_EQ(remove_unfinished_entries(f.data).size(), 2u);
  const auto warned = logs.sink().messages(base::LogLevel::Warn);
  // Two entries were removed but only one warning is allowed: the one in the data folder is
  // reported at the lower level.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], fmt::format("removed {}, left by a run that ended early",
                                   (f.user() / (".Foo.quelb-" + std::string(kId))).string()));
  const auto told = logs.sink().messages(base::LogLevel::Info);
  EXPECT_NE(
      std::ranges::find(told, fmt::format("removed {}, left by a run that ended early",
                                          (f.dir / "data/Repos/x/brumo-x-1.0.0.part-fedcba9876543210.zip").string())),
      told.end());
}

// What a run killed once it had renamed its folder to `final_path` with
// `purpose` leaves: the folder under its final name, with a file in it, and
// the record, which no one holds. Answers the record's path.
fs::path leave_renamed_folder(const UserAndData& f, const fs::path& final_path, std::string_view purpose) {
  // A child process is needed because its death releases the record without any destructor
  // running. Dropping the entry in this process would not imitate a kill.
  const pid_t child = ::fork();
  if (child == 0) {
    auto entry = TemporaryEntry::beside(f.data, final_path, TemporaryEntry::Kind::Folder);
    // The differing exit codes show up in the parent's failure message and tell which step went
    // wrong. _exit also keeps the child from returning into the test runner as a second copy.
    if (!entry) ::_exit(1);
    // The stream is a temporary, so it is closed and its text written out at the end of this
    // statement; _exit would not flush it.
    std::ofstream(entry->path() / "Assets.txt") << "made";
    if (!entry->take_final_name(purpose)) ::_exit(2);
    ::_exit(0);  // as a kill: nothing undone, the record left
  }
  int status = 0;
  // Waiting also makes sure the child is gone, and with it its hold on the record, before a sweep
  // looks at it.
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const auto records = folder_tree(f.records());
  EXPECT_EQ(records.size(), 1u);
  // The record's name was generated in the child, so it is read back from the folder listing. An
  // empty path tells the caller that the setup failed.
  return records.empty() ? fs::path() : f.records() / records.begin()->first;
}

constexpr std::string_view kPurpose = "add to the list";

// A folder under its final name is handed to the finisher only while it is still the very folder
// the run renamed. A successful finish drops the record; a failed or missing finisher keeps it.
// Where the folder has been replaced or removed, or the record is damaged, the record goes and the
// user's files stay.
TEST(LeftoverFiles, AFolderAKilledRunHadRenamedIsFinishedOnlyWhileItIsProvedTheSame) {
  struct Row {
    const char* what;
    // Changes what the killed run left (the record's path given).
    std::function<void(UserAndData&, const fs::path& record)> then;
    // What the finisher answers; nullopt: no finisher.
    std::optional<bool> finisher_succeeds;
    // The final paths the finisher was handed, relative to the test's folder.
    std::vector<std::string> finished;
    // The user's folder afterwards, and whether the record stays.
    Tree user_after;
    bool record_stays;
    // Whether the sweep removes the folder under its temporary name.
    bool entry_removed = false;
  };
  const Tree ours = {{"Foo", "<dir>"}, {"Foo/Assets.txt", "made"}};
  const std::vector<Row> rows = {
      {"the folder as the run renamed it", [](UserAndData&, const fs::path&) {}, true, {"user/Foo"}, ours, false},
      {"the folder as the run renamed it, its finisher failing",
       [](UserAndData&, const fs::path&) {},
       false,
       {"user/Foo"},
       ours,
       true},
      {"the folder as the run renamed it, no finisher for its purpose",
       [](UserAndData&, const fs::path&) {},
       std::nullopt,
       {},
       ours,
       true},
      {"a folder the user made under that name since",
       [](UserAndData& f, const fs::path&) {
         // Same name, different folder: the name alone must not count as proof, so the finisher is
         // not called.
         fs::remove_all(f.user() / "Foo");
         f.dir.write("user/Foo/Mine.txt", "mine");
       },
       true,
       {},
       {{"Foo", "<dir>"}, {"Foo/Mine.txt", "mine"}},
       false},
      {"a file the user put under that name since",
       [](UserAndData& f, const fs::path&) {
         fs::remove_all(f.user() / "Foo");
         f.dir.write("user/Foo", "mine");
       },
       true,
       {},
       {{"Foo", "mine"}},
       false},
      {"the folder removed since",
       [](UserAndData& f, const fs::path&) { fs::remove_all(f.user() / "Foo"); },
       true,
       {},
       {},
       false},
      {"the folder given back its temporary name, the user's own folder at the final name",
       [](UserAndData& f, const fs::path& record) {
         // The record tells the temporary name. Once the folder is back under it, the folder
         // counts as an unfinished entry and is removed, while the user's own Foo is neither
         // finished nor touched.
         const auto entry = io::parse_entry_record(folder_tree(record.parent_path()).begin()->second).entry;
         fs::rename(f.user() / "Foo", entry);
         f.dir.write("user/Foo/Mine.txt", "mine");
       },
       true,
       {},
       {{"Foo", "<dir>"}, {"Foo/Mine.txt", "mine"}},
       false,
       true},
      {"a record whose note was cut short",
       [](UserAndData& f, const fs::path& record) {
         std::string bytes = folder_tree(record.parent_path()).begin()->second;
         // Dropping three bytes damages the end of the record. The folder may then be neither
         // finished nor removed, and only the record goes.
         bytes.resize(bytes.size() - 3);
         fs::remove(record);
         f.dir.write(record.lexically_relative(f.dir.path()).string(), bytes);
       },
       true,
       {},
       ours,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    UserAndData f;
    fs::create_directories(f.user());
    const fs::path record = leave_renamed_folder(f, f.user() / "Foo", kPurpose);
    ASSERT_FALSE(record.empty());
    row.then(f, record);
    std::vector<std::string> finished;
    FinishEntry finish;
    // Without a value `finish` stays an empty function, which stands for a caller that offers no
    // finisher.
    if (row.finisher_succeeds) {
      finish = [&](std::string_view purpose, const fs::path& folder) -> base::IoResult<void> {
        EXPECT_EQ(purpose, kPurpose);
        finished.push_back(folder.lexically_relative(f.dir.path()).string());
        if (!*row.finisher_succeeds) return base::io_error(base::IoErrorKind::Other, "the list could not be written");
        return {};
      };
    }
    // Finished folders are not part of the answer: it counts removed entries only, so it is 0
    // except in the row that gives the folder back its temporary name.
    EXPECT_EQ(remove_unfinished_entries(f.data, {}, finish).size(), row.entry_removed ? 1u : 0u);
    EXPECT_EQ(finished, row.finished);
    EXPECT_EQ(folder_tree(f.user()), row.user_after);
    EXPECT_EQ(fs::exists(record), row.record_stays);
  }
}

TEST(LeftoverFiles, AFolderFinishedAmongAUsersFilesIsLoggedAtWarning) {
  base::ScopedLogCapture logs;
  UserAndData f;
  fs::create_directories(f.user());
  ASSERT_FALSE(leave_renamed_folder(f, f.user() / "Foo", kPurpose).empty());
  (void)remove_unfinished_entries(f.data, {},
                                  [](std::string_view, const fs::path&) -> base::IoResult<void> { return {}; });
  // Comparing the whole list allows no second warning, and the one line has to name both the
  // folder and the purpose.
  EXPECT_EQ(logs.sink().messages(base::LogLevel::Warn),
            std::vector<std::string>{fmt::format("finished {} ({}), left by a run that ended early",
                                                 (f.user() / "Foo").string(), kPurpose)});
}

// What a package change left of itself in a project folder `project`: its
// record in the data folder (held while the answer lives, as by a change
// still running) and, with `journal`, its journal in the project.
std::shared_ptr<io::WorkRecord> leave_change(const UserAndData& f, const fs::path& project, bool journal,
                                             std::string_view id = "0f0e0d0c-0000-4000-8000-000000000000") {
  // The folder must exist by now, since its identity goes into the record. That identity later
  // tells the same project from another folder at the same path.
  auto identity = io::folder_identity(project);
  EXPECT_TRUE(identity) << project;
  if (!identity) return nullptr;
  auto record = io::WorkRecord::announce(f.data, {project, *identity, std::string(id), std::string(64, 'a')});
  EXPECT_TRUE(record) << record.error().describe();
  if (!record) return nullptr;
  if (journal) {
    const fs::path work = project / io::kProjectWorkFolder;
    // The journal is named after the record's id, and its line repeats the 64 characters given to
    // the record, so that the two belong together.
    f.dir.write((work / (std::string(id) + std::string(io::kJournalSuffix))).lexically_relative(f.dir.path()).string(),
                "{\"secret\":\"" + std::string(64, 'a') + "\"}\n");
  }
  // A caller that drops this pointer at once imitates a dead run: the record's file stays on disk
  // with nothing holding it.
  return std::make_shared<io::WorkRecord>(std::move(*record));
}

// The record stays in three cases: its journal is still in the same project, the project's parent
// folder is out of reach, or the change is still running. In the other rows it has no more use and
// goes.
TEST(LeftoverFiles, ThePackageChangesRecordStaysWhileItsJournalMayNeedFinishing) {
  struct Row {
    const char* what;
    // Makes the project and the change's record; answers what keeps it alive.
    std::function<std::shared_ptr<void>(UserAndData&)> make;
    // The user's folder afterwards, and how many records stay.
    Tree user_after;
    std::size_t records_after;
  };
  // Spelled out in full, so it has to agree with the work folder, id and suffix that leave_change
  // puts together.
  const std::string journal = "Temp/brumo/0f0e0d0c-0000-4000-8000-000000000000.journal";
  const std::string secret_line = "{\"secret\":\"" + std::string(64, 'a') + "\"}\n";
  const Tree with_journal = {{"P", "<dir>"},
                             {"P/Temp", "<dir>"},
                             {"P/Temp/brumo", "<dir>"},
                             {"P/" + journal, secret_line},
                             {"P/Assets", "<dir>"}};
  const std::vector<Row> rows = {
      {"its journal in the project, for the next open to finish",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "P/Assets");
         (void)leave_change(f, f.user() / "P", true);
         return nullptr;
       },
       with_journal, 1},
      {"a change cut before its journal was made, or after it was removed",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "P/Assets");
         // The empty work folder goes along with the record, and so does Temp once nothing is left
         // in it.
         fs::create_directories(f.user() / "P/Temp/brumo");
         (void)leave_change(f, f.user() / "P", false);
         return nullptr;
       },
       {{"P", "<dir>"}, {"P/Assets", "<dir>"}},
       0},
      {"the same, with Unity's own file in Temp",
       [](UserAndData& f) -> std::shared_ptr<void> {
         // One file of another program is enough to keep Temp; only the brumo folder inside it is
         // removed.
         f.dir.write("user/P/Temp/UnityLockfile", "");
         fs::create_directories(f.user() / "P/Temp/brumo");
         (void)leave_change(f, f.user() / "P", false);
         return nullptr;
       },
       {{"P", "<dir>"}, {"P/Temp", "<dir>"}, {"P/Temp/UnityLockfile", ""}},
       0},
      {"a project folder removed since",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "P");
         (void)leave_change(f, f.user() / "P", true);
         // The parent folder is still there, so the project is known to be gone and its record has
         // no more use.
         fs::remove_all(f.user() / "P");
         return nullptr;
       },
       {},
       0},
      {"a project folder whose drive is not there now",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "Drive/P");
         (void)leave_change(f, f.user() / "Drive/P", true);
         // Here the project's parent disappears as well. That looks like a missing drive, so the
         // record waits for its return.
         fs::rename(f.user() / "Drive", f.dir / "unmounted");
         return nullptr;
       },
       {},
       1},
      {"another folder where the project was, with a journal of that name",
       [&](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "P/Assets");
         (void)leave_change(f, f.user() / "P", true);
         // Moved and not deleted, so the old and the new folder exist side by side and cannot
         // share an identity. The journal in the new folder has the right name and content, but it
         // is left alone and the record goes.
         fs::rename(f.user() / "P", f.dir / "elsewhere");
         fs::create_directories(f.user() / "P/Assets");
         f.dir.write("user/P/" + journal, secret_line);
         return nullptr;
       },
       with_journal, 0},
      {"a change still running",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user() / "P/Assets");
         // Returning the record keeps it held during the sweep. The same project without a holder
         // loses its record in the second row.
         return leave_change(f, f.user() / "P", false);
       },
       {{"P", "<dir>"}, {"P/Assets", "<dir>"}},
       1},
      {"a change inside a new project not yet whole",
       [](UserAndData& f) -> std::shared_ptr<void> {
         const fs::path entry = f.user() / (".P.quelb-" + std::string(kId));
         fs::create_directories(entry / "Assets");
         // Two records are involved, one for the unfinished project and one for the change inside
         // it. Removing the project takes the journal with it, so neither record may remain.
         f.leave_record(kId, entry.string());
         (void)leave_change(f, entry, true);
         return nullptr;
       },
       {},
       0},
      {"a change's record cut short as it was written",
       [](UserAndData& f) -> std::shared_ptr<void> {
         fs::create_directories(f.user());
         // The length 16 covers a zero byte, the 7 letters of "journal", another zero and the 7
         // characters of "/home/P". It stops just before the closing zero, as a write cut short
         // would.
         f.leave_record(kId, std::string("\0journal\0/home/P\0", 16));
         return nullptr;
       },
       {},
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    UserAndData f;
    const auto alive = row.make(f);
    // Only the unfinished project counts as a removed entry; cleared work folders are not
    // reported. The row is recognised by the start of its description, so the two texts have to
    // stay in step.
    EXPECT_EQ(remove_unfinished_entries(f.data).size(), std::string(row.what).starts_with("a change inside") ? 1u : 0u);
    EXPECT_EQ(folder_tree(f.user()), row.user_after);
    EXPECT_EQ(folder_tree(f.records()).size(), row.records_after);
  }
}

}  // namespace
}  // namespace brumo_vpm::utils
