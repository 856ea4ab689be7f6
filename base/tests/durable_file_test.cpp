/*
 * Checks that a durable write either puts the whole new content in place or leaves the target as
 * it was. Fault hooks installed by ScopedDurableFaults are called at the steps of a write on the
 * same thread; a test uses them to record the steps, to shrink a write or to make a step fail. The
 * expected path is create_temp, write, set_mode, sync, close and rename, then sync_folder. After a
 * write the tests compare content, mode and the sorted folder listing, so a leftover temporary
 * file shows up as an extra name. Each test works in its own temporary folder.
 */
#include "base/durable_file.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "base/testing/wait.hpp"

namespace base {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no set order, so the names are sorted to let tests compare against a
// fixed list. Subfolders are listed by name but not entered.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask keeps the permission, set-id and sticky bits and drops the file type, so results
// compare directly with values such as 0640. A failed stat records a test failure and returns 0
// from the zeroed struct; an ASSERT could not be used here because the function returns a value.
mode_t mode_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The umask belongs to the whole process, so it must be put back at the end of the scope or later
// tests would create files with the wrong modes.
class ScopedUmask {
 public:
  // umask sets the new mask and returns the old one in a single call, which is the only way this
  // class learns what to restore.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

class DurableFileTest : public ::testing::Test {
 protected:
  // Inside namespace base, plain testing means base::testing. GoogleTest's own namespace therefore
  // needs the leading colons used for the base class above.
  testing::TempDir dir;
};

TEST_F(DurableFileTest, ReplacesContentByteExactlyAndLeavesOnlyTheTarget) {
  dir.write("settings.json", "old content that is longer");
  // The explicit length carries the bytes past the embedded NUL; built from the bare literal, the
  // string would end there. CRLF, a two-byte UTF-8 character and a NUL would each reveal a text
  // conversion on the way to disk.
  const std::string bytes("{\r\n  \"a\": \"\xC3\xA9\\u0000\"\r\n}\0tail", 27);
  ASSERT_TRUE(write_file_durably(dir / "settings.json", bytes, FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("settings.json"), bytes);
  ASSERT_TRUE(write_file_durably(dir / "empty", "", FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("empty"), "");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"empty", "settings.json"}));
}

// Descriptors of this process that still hold a file removed from `folder`.
int held_removed_files(const fs::path& folder) {
  // On Linux the link of an open descriptor whose file was removed or replaced reads as the old
  // path followed by " (deleted)". Matching the folder prefix leaves out unrelated descriptors of
  // the process.
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // Another thread may close a descriptor between the listing and this read. The error_code
    // overload turns that into a skipped entry instead of an exception.
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(folder.string()) && target.ends_with(" (deleted)")) ++held;
  }
  return held;
}

// A replaced file of many megabytes is given back on a thread of its own;
// the write returns with the new content in place and the old file's last
// descriptor is closed soon after, never kept.
TEST_F(DurableFileTest, ALargeReplacedFileIsLetGoAfterTheNewContentIsInPlace) {
  // 3 << 20 is 3145728 bytes, and the old and new content have equal length, so only the bytes
  // tell them apart.
  dir.write("diz.liteDb", std::string(3 << 20, 'a'));
  const std::string bytes(3 << 20, 'b');
  ASSERT_TRUE(write_file_durably(dir / "diz.liteDb", bytes, FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("diz.liteDb"), bytes);
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"diz.liteDb"});
  // The closing thread runs on its own time: wait for it, not for a set time.
  (void)base::testing::eventually([&] { return held_removed_files(dir.path()) == 0; }, base::testing::kPatience,
                                  std::chrono::milliseconds(1));
  // The result of the wait is discarded because this check decides: after a timeout it fails and
  // prints how many descriptors are still open.
  EXPECT_EQ(held_removed_files(dir.path()), 0);
}

TEST_F(DurableFileTest, SkipsStaleTemporaryFilesAndLeavesThem) {
  dir.write("settings.json.temp.0", "stale");
  std::vector<std::string> attempts;
  // Returning nullopt lets the step go ahead, so this hook only observes. It sees a CreateTemp
  // call for each name tried, including one that turns out to be taken.
  ScopedDurableFaults record([&](DurableStepCall& call) -> std::optional<IoError> {
    if (call.step == DurableStep::CreateTemp) attempts.push_back(call.file.filename().string());
    return std::nullopt;
  });
  ASSERT_TRUE(write_file_durably(dir / "settings.json", "new", FileSecrecy::Ordinary));
  // The number at the end goes up until a name is free: .temp.0 exists, so .temp.1 is tried next
  // and becomes the file that is renamed.
  EXPECT_EQ(attempts, (std::vector<std::string>{"settings.json.temp.0", "settings.json.temp.1"}));
  EXPECT_EQ(dir.read("settings.json"), "new");
  EXPECT_EQ(dir.read("settings.json.temp.0"), "stale");
  EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"settings.json", "settings.json.temp.0"}));
}

// A target needs an existing parent folder and a last component that can name a file. "folder/"
// and "/" end in an empty name, and "folder/.." ends in a name that means a folder.
TEST_F(DurableFileTest, RefusedTargetsLeaveNothingBehind) {
  fs::create_directories(dir / "folder");
  struct Row {
    fs::path path;
    IoErrorKind kind;
  } rows[] = {
      {dir / "missing/settings.json", IoErrorKind::NotFound},
      {dir / "folder", IoErrorKind::InvalidInput},  // the rename fails: the target is a folder
      {dir / "folder/", IoErrorKind::InvalidInput},
      {dir / "folder/..", IoErrorKind::InvalidInput},
      {"/", IoErrorKind::InvalidInput},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.string());
    auto result = write_file_durably(row.path, "x", FileSecrecy::Ordinary);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), row.kind) << result.error().describe();
    // The same listing must hold after each row, so a temporary file left by one refusal also
    // fails the rows that follow.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(folder_names(dir / "folder").empty());
  }
}

// Every step fails in turn; the target keeps its content and mode, and the
// temporary file is gone, including after a refused rename.
TEST_F(DurableFileTest, EveryFailingStepRemovesTheTemporaryFileAndKeepsTheTarget) {
  // SyncFolder is left out on purpose: it comes after the rename, when the new content is already
  // in place, and its failure does not fail the write.
  const DurableStep steps[] = {DurableStep::CreateTemp, DurableStep::Write, DurableStep::SetMode,
                               DurableStep::Sync,       DurableStep::Close, DurableStep::Rename};
  for (DurableStep failing : steps) {
    SCOPED_TRACE(to_string(failing));
    // Content and mode are set again for each step, so that every round starts from the same
    // state. 0640 differs from the 0600 a new secret file gets, so a replaced target would show in
    // its mode as well.
    dir.write("s.json", "previous");
    fs::permissions(dir / "s.json", fs::perms(0640));
    ScopedDurableFaults faults([&](DurableStepCall& call) -> std::optional<IoError> {
      // Steps before the chosen one really run. With Rename failing, for example, a complete
      // temporary file exists and has to be removed.
      if (call.step != failing) return std::nullopt;
      return IoError(IoErrorKind::Other, "injected");
    });
    auto result = write_file_durably(dir / "s.json", "new content", FileSecrecy::Secret);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "injected");
    EXPECT_EQ(dir.read("s.json"), "previous");
    EXPECT_EQ(mode_of(dir / "s.json"), 0640u);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"s.json"});
  }
}

TEST_F(DurableFileTest, StepsRunInOrderAndAFailedFolderSyncIsOnlyLogged) {
  std::vector<std::string> seen;
  ScopedDurableFaults faults([&](DurableStepCall& call) -> std::optional<IoError> {
    // The rename step reports the temporary name, not the target, while sync_folder reports the
    // folder itself.
    seen.push_back(std::string(to_string(call.step)) + " " + call.file.filename().string());
    if (call.step == DurableStep::SyncFolder) return IoError(IoErrorKind::Other, "injected");
    return std::nullopt;
  });
  // Collects the log records of the write, so the one expected warning can be counted and searched
  // for the injected error's text.
  ScopedLogCapture capture;
  ASSERT_TRUE(write_file_durably(dir / "s.json", "x", FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("s.json"), "x");
  const std::string folder = dir.path().filename().string();
  EXPECT_EQ(seen, (std::vector<std::string>{"create_temp s.json.temp.0", "write s.json.temp.0",
                                            "set_mode s.json.temp.0", "sync s.json.temp.0", "close s.json.temp.0",
                                            "rename s.json.temp.0", "sync_folder " + folder}));
  auto warnings = capture.sink().messages(LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("injected"), std::string::npos);
}

TEST_F(DurableFileTest, ShortWritesStillWriteEverythingAndAWriteTakingNothingFails) {
  // The hook holds this variable by reference, so changing it between writes changes the cap. With
  // 3, the ten bytes go out as 3, 3, 3 and 1.
  std::size_t limit = 3;
  ScopedDurableFaults faults([&](DurableStepCall& call) -> std::optional<IoError> {
    if (call.step == DurableStep::Write) *call.write_size = std::min(*call.write_size, limit);
    return std::nullopt;
  });
  ASSERT_TRUE(write_file_durably(dir / "s.json", "abcdefghij", FileSecrecy::Ordinary));
  EXPECT_EQ(dir.read("s.json"), "abcdefghij");

  // Many megabytes go out in pieces whose writeback starts as they are
  // written; short writes inside them must not skip or repeat a byte.
  std::string big(5 * 1024 * 1024 + 123, '\0');
  // Neighbouring bytes differ by 15 or 16 (7919 / 512 is about 15.5), so a skipped or repeated
  // byte shifts the pattern and breaks the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 9);
  // 716800 bytes at most per write, so the 5243003 bytes need at least eight writes, whose ends do
  // not fall on whole megabytes.
  limit = 700 * 1024;
  ASSERT_TRUE(write_file_durably(dir / "big.bin", big, FileSecrecy::Ordinary));
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of both strings.
  EXPECT_TRUE(dir.read("big.bin") == big);
  fs::remove(dir / "big.bin");

  // A write that takes no bytes makes no progress. It must end in an error, since simply trying
  // again would loop forever, and the earlier content has to survive.
  limit = 0;
  auto result = write_file_durably(dir / "s.json", "new", FileSecrecy::Ordinary);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message().find("failed to write whole buffer"), std::string::npos);
  EXPECT_EQ(dir.read("s.json"), "abcdefghij");
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"s.json"});
}

TEST_F(DurableFileTest, NestedFaultGuardsAskTheNewestFirstAndOnlyThisThread) {
  // The outer guard refuses Rename and the inner one Sync. Sync comes first, so while both are
  // active the write ends with "inner" before the outer fault can be reached.
  ScopedDurableFaults outer([](DurableStepCall& call) -> std::optional<IoError> {
    if (call.step == DurableStep::Rename) return IoError(IoErrorKind::Other, "outer");
    return std::nullopt;
  });
  {
    ScopedDurableFaults inner([](DurableStepCall& call) -> std::optional<IoError> {
      if (call.step == DurableStep::Sync) return IoError(IoErrorKind::Other, "inner");
      return std::nullopt;
    });
    EXPECT_EQ(write_file_durably(dir / "a", "x", FileSecrecy::Ordinary).error().message(), "inner");
  }
  EXPECT_EQ(write_file_durably(dir / "a", "x", FileSecrecy::Ordinary).error().message(), "outer");
  // Hooks belong to the thread that installed them, so this write succeeds although the outer
  // guard is still active. Only "b" is left in the folder, as both writes of "a" failed.
  std::thread other([&] { EXPECT_TRUE(write_file_durably(dir / "b", "x", FileSecrecy::Ordinary)); });
  other.join();
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"b"});
}

TEST_F(DurableFileTest, ModeOfTheReplacedFileIsKeptAndNewFilesFollowTheirSecrecy) {
  // For a new ordinary file the usual 0666 loses the bits of 027 and becomes 0640. An existing
  // 0751 would become 0750 if the mask were applied to it, so that row shows that a kept mode is
  // set regardless of the umask.
  ScopedUmask umask(027);
  struct Row {
    const char* name;
    int existing_mode;  // -1: no file yet
    FileSecrecy secrecy;
    mode_t expected;
  } rows[] = {
      {"new-secret", -1, FileSecrecy::Secret, 0600},
      {"new-ordinary", -1, FileSecrecy::Ordinary, 0640},
      {"private-stays-private", 0600, FileSecrecy::Ordinary, 0600},
      {"shared-stays-shared", 0644, FileSecrecy::Secret, 0644},
      {"odd-mode-kept", 0751, FileSecrecy::Ordinary, 0751},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.existing_mode >= 0) {
      dir.write(row.name, "old");
      // Changing permissions is not subject to the umask, so the old file gets exactly the mode of
      // the row, bits masked by 027 included.
      fs::permissions(dir / row.name, fs::perms(row.existing_mode));
    }
    // Watch the temporary file's mode while it holds the bytes: never more than 0600.
    ScopedDurableFaults watch([&](DurableStepCall& call) -> std::optional<IoError> {
      if (call.step == DurableStep::Write) {
        EXPECT_EQ(mode_of(call.file), 0600u);
      }
      return std::nullopt;
    });
    ASSERT_TRUE(write_file_durably(dir / row.name, "new", row.secrecy));
    EXPECT_EQ(mode_of(dir / row.name), row.expected);
  }
}

// Inside a folder held open, the write lands in that folder wherever it has
// moved, and a link at the name is replaced, never written through.
TEST_F(DurableFileTest, WithinAHeldFolderTheWriteNeverLooksThePathUpAgain) {
  dir.write("held/link-target.txt", "outside");
  dir.write("held/s.json", "old");
  // The link stores the old path. After the rename below, that path leads into the new, empty
  // folder, so writing through the link would create a file there and fail the emptiness check.
  fs::create_symlink(dir / "held/link-target.txt", dir / "held/linked.json");
  // An O_PATH descriptor stands for the folder itself, not for its path, so it still refers to the
  // same folder after the rename. O_DIRECTORY makes the open fail on anything but a folder.
  const int folder = ::open((dir / "held").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  fs::rename(dir / "held", dir / "moved");
  fs::create_directories(dir / "held");  // what now stands at the old path is not the folder held
  std::vector<std::string> seen;
  {
    ScopedDurableFaults watch([&](DurableStepCall& call) -> std::optional<IoError> {
      seen.push_back(std::string(to_string(call.step)) + " " + call.file.string());
      return std::nullopt;
    });
    // The path argument is only for hooks and messages; the descriptor decides where the file
    // goes. With nullopt the temporary name is the numbered one, while the next call supplies its
    // own.
    ASSERT_TRUE(write_file_durably_at(folder, dir / "held", "s.json", "new", FileSecrecy::Ordinary, std::nullopt));
  }
  ASSERT_TRUE(write_file_durably_at(folder, dir / "held", "linked.json", "replaced", FileSecrecy::Ordinary,
                                    fs::path("linked.json.temp.mine")));
  ::close(folder);
  EXPECT_EQ(dir.read("moved/s.json"), "new");
  EXPECT_EQ(dir.read("moved/linked.json"), "replaced");
  EXPECT_FALSE(fs::is_symlink(dir / "moved/linked.json"));
  EXPECT_EQ(dir.read("moved/link-target.txt"), "outside");
  EXPECT_EQ(folder_names(dir / "moved"), (std::vector<std::string>{"link-target.txt", "linked.json", "s.json"}));
  EXPECT_TRUE(folder_names(dir / "held").empty());
  // Messages and fault hooks see the folder's given path.
  const std::string held = (dir / "held").string();
  EXPECT_EQ(seen, (std::vector<std::string>{"create_temp " + held + "/s.json.temp.0",
                                            "write " + held + "/s.json.temp.0", "set_mode " + held + "/s.json.temp.0",
                                            "sync " + held + "/s.json.temp.0", "close " + held + "/s.json.temp.0",
                                            "rename " + held + "/s.json.temp.0", "sync_folder " + held}));
  // The name must be a single component that can name a file. A slash or ".." could lead away from
  // the folder the descriptor stands for.
  for (const char* name : {"", ".", "..", "a/b"}) {
    SCOPED_TRACE(name);
    auto refused = write_file_durably_at(AT_FDCWD, dir.path(), name, "x", FileSecrecy::Ordinary, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidInput);
  }
}

TEST_F(DurableFileTest, ConcurrentWritersNeverShareATemporaryFile) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  // Length and letter both depend on the thread: thread 2 writes 4098 times 'c'. Bytes of one
  // writer with the length of another match no thread's content.
  auto content = [](int t) { return std::string(4096 + t, static_cast<char>('a' + t)); };
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        // With eight threads and 40 rounds, 320 writes race for one target. Failures are counted
        // atomically and checked once after the join.
        if (!write_file_durably(dir / "shared.json", content(t), FileSecrecy::Ordinary)) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::string final_content = dir.read("shared.json");
  bool whole = false;
  // Which thread renames last is not fixed, so any one writer's complete content is accepted.
  for (int t = 0; t < kThreads; ++t) whole = whole || final_content == content(t);
  EXPECT_TRUE(whole) << "target holds a mix of writers";
  EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"shared.json"});
}

}  // namespace
}  // namespace base
