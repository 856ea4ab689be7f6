/*
 * Exercises file access against real temporary folders: how paths resolve below a root, what a
 * project's access refuses, whole-file replacement, folder operations and the choice of the
 * default data folder. Many tests loop over a table of rows, with SCOPED_TRACE telling which row
 * failed. Whole-file writes are seen from two sides: base::ScopedDurableFaults is called at the
 * writer's steps while they happen, and FaultyEnvironmentIo wraps a DefaultEnvironmentIo to log
 * steps or make one fail. After a write the tests look at the disk again, at the target's content
 * as well as at leftover temporary files and records.
 */
#include "core/io/environment_io.hpp"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

#include "base/durable_file.hpp"
#include "base/log.hpp"
#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/scoped_env.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::io {
namespace {

namespace fs = std::filesystem;
using testing::FaultyEnvironmentIo;
using testing::IoOp;

// Sorted because directory_iterator gives no fixed order and the results are compared with literal
// lists. The iterator throws when the folder does not exist, so a missing folder is not mistaken
// for an empty one.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Gives calls with different value types one return type, so that they fit in one table. The error
// is passed on whole, since kind and message are checked there.
template <class T>
IoResult<void> drop(IoResult<T> result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// Joining follows the rules of std::filesystem's operator/: an absolute path replaces the root,
// and an empty one yields the root with a trailing slash, "/data/D/". A ".." is kept as written,
// so "Repos/../x" is not shortened to "x". The project access differs only in refusing absolute
// paths.
TEST(ResolveTest, DefaultAndProjectRoots) {
  DefaultEnvironmentIo data("/data/D");
  ProjectFolderIo project("proj");
  struct Row {
    const EnvironmentIo* io;
    const char* path;
    const char* resolved;  // nullptr: refused
  } rows[] = {
      {&data, "settings.json", "/data/D/settings.json"},
      {&data, "/e/pkgs/a/package.json", "/e/pkgs/a/package.json"},
      {&data, "", "/data/D/"},
      {&data, "Repos/../x", "/data/D/Repos/../x"},
      {&project, "Packages/vpm-manifest.json", "proj/Packages/vpm-manifest.json"},
      {&project, "Packages/../x.txt", "proj/Packages/../x.txt"},
      {&project, "/etc/passwd", nullptr},
      {&project, "//server/share", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto resolved = row.io->resolve(row.path);
    if (row.resolved == nullptr) {
      // ASSERT leaves the test here, because error() may be read only when the result holds no
      // value.
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().kind(), IoErrorKind::InvalidInput);
      EXPECT_EQ(resolved.error().message(), "absolute path is not allowed");
    } else {
      ASSERT_TRUE(resolved) << resolved.error().describe();
      EXPECT_EQ(resolved->string(), row.resolved);
    }
  }
}

// Under POSIX rules a form such as "C:\Windows\win.ini" is an ordinary relative name, so the
// Windows rule is asked directly. Being absolute is not the measure: "D:x" is relative to the
// current folder of drive D, and "\x" to the root of the current drive, yet joining either would
// drop the project folder.
TEST(ProjectFolderIoTest, WindowsFormsThatLeaveTheFolder) {
  struct Row {
    const char* path;
    bool leaves;
  } rows[] = {
      {"Packages\\x.json", false},
      {"Packages/../x", false},
      {".\\a", false},
      {"", false},
      {"C:\\Windows\\win.ini", true},
      {"C:/a", true},
      {"\\x", true},
      {"/x", true},
      {"D:x", true},
      {"D:", true},
      {"\\\\server\\share", true},
      {"\\\\?\\C:\\a", true},
      {"\\\\.\\COM1", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(leaves_folder_on_windows(row.path), row.leaves);
  }
}

TEST(ProjectFolderIoTest, EveryOperationRefusesAbsolutePathsWithoutTouchingFiles) {
  base::testing::TempDir dir;
  dir.write("outside/file.txt", "keep");
  // The file and folder outside exist, so a call that let the absolute path through would have
  // something to read, overwrite or delete, and the checks after the loop would show it.
  dir.write("proj/inside.txt", "in");
  ProjectFolderIo io(dir / "proj");
  const fs::path outside = dir / "outside/file.txt";
  const fs::path outside_folder = dir / "outside";
  // The calls are stored as closures and run only in the loop below. Rename has two rows because
  // either of its two paths can be the absolute one.
  std::pair<const char*, std::function<IoResult<void>()>> rows[] = {
      {"open", [&] { return drop(io.open(outside)); }},
      {"create_dir_all", [&] { return io.create_dir_all(dir / "outside/new"); }},
      {"create_dir", [&] { return io.create_dir(dir / "outside/new"); }},
      {"write", [&] { return io.write(outside, "x"); }},
      {"write_unsynced", [&] { return io.write_unsynced(outside, "x"); }},
      {"write_atomic", [&] { return io.write_atomic(outside, "x", FileSecrecy::Ordinary); }},
      {"remove_file", [&] { return io.remove_file(outside); }},
      {"remove_dir_all", [&] { return io.remove_dir_all(outside_folder); }},
      {"rename to absolute", [&] { return io.rename("inside.txt", dir / "outside/moved.txt"); }},
      {"rename from absolute", [&] { return io.rename(outside, "stolen.txt"); }},
      {"metadata", [&] { return drop(io.metadata(outside)); }},
      {"read_dir", [&] { return drop(io.read_dir(outside_folder)); }},
  };
  for (auto& [name, call] : rows) {
    SCOPED_TRACE(name);
    auto result = call();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidInput);
    EXPECT_EQ(result.error().message(), "absolute path is not allowed");
  }
  // An error alone does not prove that nothing happened first. The exact list of names also
  // catches a "new" folder or a "moved.txt" that a refused call might have left.
  EXPECT_EQ(dir.read("outside/file.txt"), "keep");
  EXPECT_EQ(folder_names(outside_folder), std::vector<std::string>{"file.txt"});
  EXPECT_EQ(dir.read("proj/inside.txt"), "in");
  // is_file answers with a plain bool and has no error to carry, so the refusal shows as false
  // although the file exists.
  EXPECT_FALSE(io.is_file(outside));
}

TEST(ProjectFolderIoTest, DotDotInsideRelativePathIsJoinedUnchanged) {
  base::testing::TempDir dir;
  dir.write("proj/x.txt", "x");
  // The ".." reaches the system unshortened and the system walks through Packages to resolve it,
  // so the open would fail if that folder were missing.
  fs::create_directories(dir / "proj/Packages");
  ProjectFolderIo io(dir / "proj");
  auto file = io.open("Packages/../x.txt");
  ASSERT_TRUE(file) << file.error().describe();
  // Larger than the one byte expected, so that surplus content would show in the count.
  char buffer[4];
  auto n = (*file)->read(buffer, sizeof buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string_view(buffer, *n), "x");
}

// The writer itself is tested in base; here what the file access adds: path
// resolution, the temporary file as a temporary entry of the data folder, and
// faults of the decorator reaching the writer's steps.
class WriteAtomicTest : public ::testing::Test {
 protected:
  // The data folder's names but for its folder of records, which must be empty.
  std::vector<std::string> names_besides_records() {
    std::vector<std::string> names;
    for (auto& name : folder_names(dir.path())) {
      if (name != "brumo") names.push_back(name);
    }
    std::error_code error;
    // The folder may not exist at all: is_empty then returns false and sets `error`, which the
    // right side of || accepts. Only a folder that exists and holds something fails.
    EXPECT_TRUE(fs::is_empty(dir / kUnfinishedFolder, error) || error) << "a record was left";
    return names;
  }

  // Must be declared before `io`, whose initializer reads the path. Members are destroyed in
  // reverse order, so the folder also outlives this fixture's hold on the file access.
  base::testing::TempDir dir;
  // Shared, because the decorator and the setting for project records are handed the same object
  // the tests use.
  std::shared_ptr<DefaultEnvironmentIo> io = std::make_shared<DefaultEnvironmentIo>(dir.path());
};

TEST_F(WriteAtomicTest, ResolvesBelowTheRootAndRefusesPathsWithoutFileName) {
  dir.write("settings.json", "old");
  ASSERT_TRUE(io->write_atomic("settings.json", "new", FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("settings.json"), "new");
  // An empty path, one ending in ".." and the bare root: none ends in a name that a file could be
  // given.
  for (const char* path : {"", "a/..", "/"}) {
    SCOPED_TRACE(path);
    auto result = io->write_atomic(path, "x", FileSecrecy::Ordinary);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidInput);
  }
  // Also shows that the three refused writes left no temporary file behind.
  EXPECT_EQ(names_besides_records(), std::vector<std::string>{"settings.json"});
}

// While it is written, the temporary file is named by a record of the data
// folder and carries the record's id, so that a start after a kill can prove
// it its own; once the write is done neither is left.
TEST_F(WriteAtomicTest, TheTemporaryFileIsATemporaryEntryOfTheDataFolder) {
  dir.write("settings.json", "old");
  // Collects the ids seen by the callback. Its expectations would pass unnoticed if the rename
  // step were never reported, so the size is checked after the write.
  std::vector<std::string> checked;
  {
    // The rename is the step at which temporary file and record can both be seen: the content is
    // written, and neither has been cleared away. Returning nullopt injects no fault and lets the
    // step go on. The enclosing block ends the watch before the results are checked.
    base::ScopedDurableFaults watch([&](base::DurableStepCall& call) -> std::optional<base::IoError> {
      if (call.step != base::DurableStep::Rename) return std::nullopt;
      const auto records = folder_names(dir / kUnfinishedFolder);
      EXPECT_EQ(records.size(), 1u);
      for (const auto& id : records) {
        EXPECT_EQ(call.file.filename().string(), "settings.json.temp." + id);
        // The record holds the path of the temporary file and nothing more, so the text is
        // compared whole, without even a line break. The extra parentheses around the first
        // iterator keep the line below from being parsed as a function declaration.
        std::ifstream record(dir / kUnfinishedFolder / id);
        std::string named((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
        EXPECT_EQ(named, call.file.string());
        checked.push_back(id);
      }
      return std::nullopt;
    });
    ASSERT_TRUE(io->write_atomic("settings.json", "new", FileSecrecy::Ordinary));
  }
  EXPECT_EQ(checked.size(), 1u);
  EXPECT_EQ(dir.read("settings.json"), "new");
  EXPECT_EQ(names_besides_records(), std::vector<std::string>{"settings.json"});
}

// A project's whole-file write is recorded in the data folder the program
// names, as the data folder's own are: a start after a kill removes what it
// left among the user's files. Without a data folder named, a plain sibling.
TEST_F(WriteAtomicTest, AProjectsTemporaryFileIsATemporaryEntryOfTheNamedDataFolder) {
  // A folder apart from the fixture's `dir`, so that a record in the data folder and a temporary
  // file in the project cannot be mistaken for each other.
  base::testing::TempDir project;
  project.write("Packages/vpm-manifest.json", "old");
  ProjectFolderIo project_io(project.path());
  struct Row {
    bool named;
    std::string_view temp_prefix;
  };
  // With a data folder the prefix is completed by the record's id; without one the text is already
  // the whole name, ending in "0".
  for (const Row row : {Row{true, "vpm-manifest.json.temp."}, Row{false, "vpm-manifest.json.temp.0"}}) {
    SCOPED_TRACE(row.named ? "a data folder named" : "none named");
    // This setting is not part of project_io: a free function changes it for project writes, so it
    // is cleared again below before the next row or test.
    set_project_write_records(row.named ? io : nullptr);
    std::vector<std::string> records;
    std::string temp;
    {
      base::ScopedDurableFaults watch([&](base::DurableStepCall& call) -> std::optional<base::IoError> {
        if (call.step != base::DurableStep::Rename) return std::nullopt;
        // For the row without a data folder this lists what the first row left. The listing throws
        // on a missing folder, so the order of the rows matters.
        records = folder_names(dir / kUnfinishedFolder);
        temp = call.file.filename().string();
        return std::nullopt;
      });
      ASSERT_TRUE(project_io.write_atomic("Packages/vpm-manifest.json", "new", FileSecrecy::Ordinary));
    }
    set_project_write_records(nullptr);
    EXPECT_EQ(records.size(), row.named ? 1u : 0u);
    // For a record named ID the file must be "vpm-manifest.json.temp.ID". at(0) throws when no
    // record was seen, where [0] would read past the end.
    EXPECT_EQ(temp, row.named ? std::string(row.temp_prefix) + records.at(0) : std::string(row.temp_prefix));
    EXPECT_EQ(project.read("Packages/vpm-manifest.json"), "new");
    EXPECT_EQ(folder_names(project / "Packages"), std::vector<std::string>{"vpm-manifest.json"});
    std::error_code error;
    EXPECT_TRUE(fs::is_empty(dir / kUnfinishedFolder, error) || error) << "a record was left";
  }
}

TEST_F(WriteAtomicTest, DecoratorSeesTheStepsInOrder) {
  FaultyEnvironmentIo faulty(io);
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(faulty.write_atomic("sub/../s.json", "x", FileSecrecy::Secret));
  // Stops before calls()[0] is read from an empty log. The 5 cut off below is the length of "open
  // ".
  ASSERT_FALSE(faulty.calls().empty());
  // "open <temp>": the temporary file's name carries its record's id.
  const std::string temp = faulty.calls()[0].substr(5);
  EXPECT_TRUE(temp.starts_with("sub/../s.json.temp.")) << temp;
  // The order carries the guarantee: content is synced before the rename, so the final name cannot
  // point at data that is not yet on disk, and the folder is synced after it to make the rename
  // itself last. Paths are logged as the caller gave them, ".." included.
  EXPECT_EQ(faulty.calls(), (std::vector<std::string>{"open " + temp, "write " + temp, "sync " + temp, "close " + temp,
                                                      "rename " + temp + " sub/../s.json", "sync_dir sub/../s.json"}));
}

// Settings saves and cache writes that fail at any step, the rename included,
// leave the old file and no temporary file behind.
TEST_F(WriteAtomicTest, FailureAtAnyStepDeletesTheTemporaryFileAndKeepsTheTarget) {
  // zero_writes stands for a write that reports success but takes no bytes. A writer that simply
  // retried the rest would never finish, so this must count as a failure too.
  struct Row {
    IoOp op;
    bool zero_writes;
  } rows[] = {{IoOp::Open, false},  {IoOp::Write, false},  {IoOp::SetMode, false}, {IoOp::Sync, false},
              {IoOp::Close, false}, {IoOp::Rename, false}, {IoOp::Write, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(to_string(row.op)) + (row.zero_writes ? " taking nothing" : ""));
    dir.write("s.json", "previous");
    fs::permissions(dir / "s.json", fs::perms(0644));  // not the temporary file's 0600: set_mode runs
    // A new decorator for each row, so that a fault set for one step does not carry over to the
    // next.
    FaultyEnvironmentIo faulty(io);
    if (row.zero_writes) faulty.limit_writes(0);
    else faulty.fail(row.op, IoError(IoErrorKind::Other, "injected"), "s.json.temp.");
    auto result = faulty.write_atomic("s.json", "new content", FileSecrecy::Ordinary);
    ASSERT_FALSE(result);
    // When nothing is taken, no error was injected and the writer reports one of its own, so the
    // text is compared only for the other rows.
    if (!row.zero_writes) {
      EXPECT_EQ(result.error().message(), "injected");
    }
    EXPECT_EQ(dir.read("s.json"), "previous");
    EXPECT_EQ(names_besides_records(), std::vector<std::string>{"s.json"});
  }
}

class FileAccessTest : public ::testing::Test {
 protected:
  base::testing::TempDir dir;
  DefaultEnvironmentIo io{dir.path()};
};

// Compares three ways to learn a type: is_file and is_dir follow links, the listing does not, and
// an entry built without a known type must agree with the listing. A link to a file is therefore a
// file for the first and only a link for the others; a pipe or socket sets no flag in either.
TEST_F(FileAccessTest, TypeFlagsOfMetadataAndListing) {
  dir.write("file.txt", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "file.txt", dir / "link-to-file");
  fs::create_directory_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  base::testing::make_fifo(dir / "pipe");
  base::testing::make_unix_socket(dir / "socket");
  struct Row {
    const char* name;
    bool is_file;  // metadata (links followed)
    bool is_dir;
    FileType listed;  // listing entry (links not followed)
  } rows[] = {
      {"file.txt", true, false, {.is_file = true}},
      {"folder", false, true, {.is_dir = true}},
      {"link-to-file", true, false, {.is_symlink = true}},
      {"link-to-folder", false, true, {.is_symlink = true}},
      {"dangling", false, false, {.is_symlink = true}},
      {"pipe", false, false, {}},
      {"socket", false, false, {}},
      {"missing", false, false, {}},
  };
  std::map<std::string, FileType> listed;
  auto listing = io.read_dir("");
  ASSERT_TRUE(listing);
  // next() has two layers: an empty optional ends the listing, while an entry that is present may
  // still hold an error.
  while (auto entry = (*listing)->next()) {
    ASSERT_TRUE(*entry);
    auto type = (*entry)->file_type();
    ASSERT_TRUE(type);
    listed[(*entry)->file_name()] = *type;
  }
  // Seven of the eight rows exist on disk; "missing" must not be listed.
  EXPECT_EQ(listed.size(), 7u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(io.is_file(row.name), row.is_file);
    EXPECT_EQ(io.is_dir(row.name), row.is_dir);
    // Asked first because operator[] would insert a default entry for "missing".
    if (listed.contains(row.name)) {
      EXPECT_EQ(listed[row.name], row.listed);
      // Where a listing does not tell the type, the entry asks the file system.
      auto asked = DirEntry(dir.path(), row.name, std::nullopt).file_type();
      ASSERT_TRUE(asked);
      EXPECT_EQ(*asked, row.listed);
    }
  }
}

TEST_F(FileAccessTest, CreateNewOnExistingFileFailsAndKeepsIt) {
  dir.write("a.txt", "keep");
  auto file = io.create_new("a.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind(), IoErrorKind::AlreadyExists);
  // Catches a create that truncates the file before it reports the error.
  EXPECT_EQ(dir.read("a.txt"), "keep");
}

TEST_F(FileAccessTest, FolderOperations) {
  dir.write("full/a/b.txt", "x");
  // create_dir_all accepts a folder that exists, while create_dir reports AlreadyExists, also when
  // a file holds the name.
  EXPECT_TRUE(io.create_dir_all("full/a"));
  EXPECT_TRUE(io.create_dir_all("new/deep/er"));
  EXPECT_TRUE(fs::is_directory(dir / "new/deep/er"));
  EXPECT_TRUE(io.create_dir("new/one"));
  auto again = io.create_dir("new/one");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), IoErrorKind::AlreadyExists);
  auto on_file = io.create_dir("full/a/b.txt");
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error().kind(), IoErrorKind::AlreadyExists);
  auto no_parent = io.create_dir("missing/child");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind(), IoErrorKind::NotFound);
  // Only the failure and the surviving content are checked, not the kind of error.
  auto not_empty = io.remove_dir("full");
  ASSERT_FALSE(not_empty);
  EXPECT_TRUE(fs::exists(dir / "full/a/b.txt"));
  EXPECT_TRUE(io.remove_dir_all("full"));
  EXPECT_FALSE(fs::exists(dir / "full"));
  // Removing a tree twice is an error, so a caller to whom a missing folder is fine has to let
  // NotFound pass.
  auto missing = io.remove_dir_all("full");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

TEST_F(FileAccessTest, RemoveDirAllRemovesALinkNotItsTarget) {
  dir.write("real/keep.txt", "x");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(io.remove_dir_all("link"));
  // symlink_status looks at the link itself. Plain exists would follow it, and call a link absent
  // if only its target had gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link")));
  EXPECT_EQ(dir.read("real/keep.txt"), "x");
}

TEST_F(FileAccessTest, WritesCreateAndTruncate) {
  dir.write("a.txt", "a much longer previous content");
  ASSERT_TRUE(io.write("a.txt", "short"));
  EXPECT_EQ(dir.read("a.txt"), "short");
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and be empty. Neither byte may be changed or dropped on the way to disk.
  ASSERT_TRUE(io.write_unsynced("b.txt", std::string("\0\xff", 2)));
  EXPECT_EQ(dir.read("b.txt"), std::string("\0\xff", 2));
}

TEST_F(FileAccessTest, WriteThatTakesNothingFails) {
  FaultyEnvironmentIo faulty(std::make_shared<DefaultEnvironmentIo>(dir.path()));
  faulty.limit_writes(0);
  EXPECT_FALSE(faulty.write("a.txt", "x"));
  EXPECT_TRUE(faulty.write("b.txt", ""));  // nothing to write is not a failure
}

TEST_F(FileAccessTest, RenameReplacesExistingFile) {
  dir.write("from.txt", "new");
  dir.write("to.txt", "old");
  ASSERT_TRUE(io.rename("from.txt", "to.txt"));
  EXPECT_EQ(dir.read("to.txt"), "new");
  EXPECT_FALSE(fs::exists(dir / "from.txt"));
}

using base::testing::ScopedEnv;

// XDG_DATA_HOME counts only when it is an absolute path; unset, empty and relative values all fall
// back to .local/share below HOME.
TEST(NewDefaultTest, DataFolderFollowsXdgDataHomeThenHome) {
  struct Row {
    const char* xdg;
    const char* home;
    const char* root;  // nullptr: not found
  } rows[] = {
      {"/x/data", "/home/u", "/x/data/DEZavuVereridAvudavodi"},
      {nullptr, "/home/u", "/home/u/.local/share/DEZavuVereridAvudavodi"},
      {"", "/home/u", "/home/u/.local/share/DEZavuVereridAvudavodi"},
      {"relative/data", "/home/u", "/home/u/.local/share/DEZavuVereridAvudavodi"},
      {nullptr, nullptr, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.xdg ? row.xdg : "(unset)") + " " + (row.home ? row.home : "(unset)"));
    // A null value stands for an unset variable. Both guards live for one row, so no row sees the
    // values of another.
    ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
    ScopedEnv home("HOME", row.home);
    base::ScopedLogCapture capture;
    auto io = DefaultEnvironmentIo::new_default();
    if (row.root == nullptr) {
      ASSERT_FALSE(io);
      EXPECT_EQ(io.error().message(), "LocalAppData not found");
      continue;
    }
    ASSERT_TRUE(io);
    EXPECT_EQ(io->root().string(), row.root);
    EXPECT_EQ(capture.sink().messages(base::LogLevel::Debug),
              std::vector<std::string>{std::string("initializing EnvironmentIo with config folder ") + row.root});
    // Choosing the folder must not create it.
    EXPECT_FALSE(fs::exists(row.root));
  }
}

}  // namespace
}  // namespace brumo_vpm::io
