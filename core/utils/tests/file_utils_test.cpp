/*
 * Checks the helpers that read files, normalise paths, walk folders and hash what is written,
 * using real temporary folders and a wrapper that injects faults where an error or a short write
 * is needed. The folder-walk tests run each body twice, once over the pull-style walk and once
 * over the thread-pool walk. Both are reduced to a map from path to the number of times it came
 * up, so the order of visits does not matter but a duplicate or a lost entry does. Unreadable
 * folders are expected to surface as log warnings, so those tests also read the captured log.
 */
#include "core/utils/file_utils.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <random>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "base/hex.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;
using io::testing::FaultyEnvironmentIo;
using io::testing::IoOp;

TEST(ReadToEndTest, ReadsFromCurrentPositionByteExactly) {
  base::testing::TempDir dir;
  // The fixed seed gives the same bytes in each run, and random bytes include zeros and line ends,
  // so stopping at a zero or translating line ends would show up in the comparison.
  std::string content(300'000, '\0');
  std::mt19937 random(7);
  for (auto& c : content) c = static_cast<char>(random());
  dir.write("big.bin", content);
  io::DefaultEnvironmentIo io(dir.path());
  auto file = io.open("big.bin");
  ASSERT_TRUE(file);
  // Reading must carry on from here and not rewind: 299,990 of the 300,000 bytes are expected
  // back.
  ASSERT_TRUE((*file)->seek(10, io::SeekFrom::Start));
  auto read = read_to_end(**file);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, content.substr(10));

  auto empty = io.create("empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_EQ(read_to_end(**empty).value(), "");
}

TEST(ReadToEndTest, ReadFailureIsReturned) {
  base::testing::TempDir dir;
  dir.write("a.txt", "abc");
  FaultyEnvironmentIo io(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  io.fail(IoOp::Read, base::IoError(base::IoErrorKind::Interrupted, "injected"));
  auto file = io.open("a.txt");
  ASSERT_TRUE(file);
  auto read = read_to_end(**file);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind(), base::IoErrorKind::Interrupted);
}

TEST(IsNulOrSpaceOnlyTest, Table) {
  struct Row {
    // Rows with a zero byte pass an explicit length, because a string built from a bare literal
    // would stop at the first zero and merely test the empty string again.
    std::string bytes;
    bool blank;
  } rows[] = {
      {"", true},    {" ", true},   {std::string(3, '\0'), true},   {std::string("\0 \0 ", 4), true}, {"\n", false},
      {"\t", false}, {"\r", false}, {std::string("\0x", 2), false}, {"\xEF\xBB\xBF", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    EXPECT_EQ(is_nul_or_space_only(row.bytes), row.blank);
  }
}

// Leading ".." parts are dropped, so "../../x/y" gives "x/y", and a path that cancels out gives ""
// where std::filesystem's lexically_normal would give ".". In "/a/./b/../c" the "." is skipped and
// ".." takes back "b", which leaves "/a/c".
TEST(NormalizePathTest, Table) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {
      {"/a/./b/../c", "/a/c"}, {"/../x", "/x"}, {"../x", "x"},      {"../../x/y", "x/y"}, {"a/..", ""},
      {"a/b/..", "a"},         {"/", "/"},      {"a//b/./", "a/b"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(normalize_path(row.in).string(), row.out);
  }
}

std::map<std::string, int> walk_sequential(const io::EnvironmentIo& io, const fs::path& start) {
  std::map<std::string, int> seen;
  auto walk = walk_dir(io, start);
  while (auto item = walk.next()) ++seen[item->path.generic_string()];
  return seen;
}

std::map<std::string, int> walk_parallel(const io::EnvironmentIo& io, const fs::path& start) {
  static base::tasks::ThreadPool pool(4);
  std::mutex mutex;
  std::map<std::string, int> seen;
  // Items can arrive on several pool threads at once, hence the lock. The map is returned without
  // it, which relies on the call not returning before the last item has been handled.
  walk_dir_parallel(pool, io, start, [&](WalkItem item) {
    std::lock_guard lock(mutex);
    ++seen[item.path.generic_string()];
  });
  return seen;
}

using WalkFn = std::map<std::string, int> (*)(const io::EnvironmentIo&, const fs::path&);

// Both walks must give the same items; each test runs once per walk.
class WalkDirTest : public ::testing::TestWithParam<WalkFn> {
 protected:
  std::map<std::string, int> walk_all(const io::EnvironmentIo& io, const fs::path& start) {
    return GetParam()(io, start);
  }
  base::testing::TempDir dir;
  std::shared_ptr<io::DefaultEnvironmentIo> io = std::make_shared<io::DefaultEnvironmentIo>(dir.path());
};

TEST_P(WalkDirTest, MissingFolderLogsOneWarningAndYieldsNothing) {
  base::ScopedLogCapture capture;
  EXPECT_TRUE(walk_all(*io, "missing").empty());
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("error reading directory missing: ")) << warnings[0];
}

TEST_P(WalkDirTest, YieldsEveryEntryOnceWithPathsBelowTheStart) {
  dir.write("root/A/B", "b");
  dir.write("root/A/C/D.txt", "d");
  fs::create_directories(dir / "root/E");
  dir.write("outside/secret.txt", "s");
  // The link has to be listed as an entry but not entered: following it would add
  // root/link/secret.txt to the map.
  fs::create_directory_symlink(dir / "outside", dir / "root/link");
  base::ScopedLogCapture capture;
  auto seen = walk_all(*io, "root");
  EXPECT_EQ(
      seen,
      (std::map<std::string, int>{
          {"root/A", 1}, {"root/A/B", 1}, {"root/A/C", 1}, {"root/A/C/D.txt", 1}, {"root/E", 1}, {"root/link", 1}}));
  auto traces = capture.sink().messages(base::LogLevel::Trace);
  EXPECT_NE(std::find(traces.begin(), traces.end(), "yield: root/A/C/D.txt"), traces.end());
}

TEST_P(WalkDirTest, UnreadableFoldersAreSkippedAndTheRestIsWalked) {
  dir.write("root/bad/x", "");
  dir.write("root/broken/y", "");
  dir.write("root/good/z", "");
  FaultyEnvironmentIo faulty(io);
  // The two faults hit different moments: "bad" fails when its listing is opened, "broken" once
  // the listing is being read. Both folders still count once, since their parent had already
  // yielded them; only x and y are lost.
  faulty.fail(IoOp::ReadDir, base::IoError(base::IoErrorKind::Other, "denied"), "bad");
  faulty.fail(IoOp::ReadDirNext, base::IoError(base::IoErrorKind::Other, "broken entry"), "broken");
  base::ScopedLogCapture capture;
  auto seen = walk_all(faulty, "root");
  EXPECT_EQ(seen,
            (std::map<std::string, int>{{"root/bad", 1}, {"root/broken", 1}, {"root/good", 1}, {"root/good/z", 1}}));
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  std::sort(warnings.begin(), warnings.end());
  EXPECT_EQ(warnings, (std::vector<std::string>{"error reading directory root/bad: denied",
                                                "error reading directory root/broken: broken entry"}));
}

// With few file handles left, a walk that kept one listing open per level would
// fail deep down and silently lose those folders.
TEST_P(WalkDirTest, DeepAndWideTreeWithFewFileHandles) {
  constexpr int kDepth = 120;
  constexpr int kWide = 40;
  fs::path deep = dir / "root";
  std::string relative = "root";
  // Ends up with 200 paths: 120 nested folders, plus 40 wide ones with one inner folder each.
  std::map<std::string, int> expected;
  for (int i = 0; i < kDepth; ++i) {
    relative += "/d";
    expected[relative] = 1;
    deep /= "d";
  }
  fs::create_directories(deep);
  for (int i = 0; i < kWide; ++i) {
    std::string wide = "root/w" + std::to_string(i);
    fs::create_directories(dir / wide / "inner");
    expected[wide] = 1;
    expected[wide + "/inner"] = 1;
  }

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  int open_now = 0;
  for ([[maybe_unused]] const auto& fd : fs::directory_iterator("/proc/self/fd")) ++open_now;
  // Only the soft limit is lowered. The copied hard limit stays as it was, so the old value can be
  // put back later without extra rights.
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(open_now) + WalkDir::kMaxOpenListings + 8;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  base::ScopedLogCapture capture;
  auto seen = walk_all(*io, "root");
  // The limit applies to the whole process, so it is restored before the results are checked and
  // before other tests run.
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(capture.sink().messages(base::LogLevel::Warn).empty());
}

INSTANTIATE_TEST_SUITE_P(Walks, WalkDirTest, ::testing::Values(&walk_sequential, &walk_parallel),
                         [](const auto& info) { return info.index == 0 ? "Sequential" : "Parallel"; });

TEST(Sha256WriterTest, HashesOnlyAcceptedBytes) {
  base::testing::TempDir dir;
  FaultyEnvironmentIo io(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  io.limit_writes(3);
  auto file = io.create("out.bin");
  ASSERT_TRUE(file);
  Sha256Writer writer(std::move(*file));
  auto first = writer.write("abc");
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 3u);
  std::string_view rest = "defg";
  // With at most 3 bytes taken per call, "defg" goes through as "def" and then "g". Hashing what
  // was offered instead of what was accepted would give the digest of "abcdefgg".
  while (!rest.empty()) {
    auto n = writer.write(rest);
    ASSERT_TRUE(n);
    rest.remove_prefix(*n);
  }
  auto [inner, digest] = std::move(writer).finalize();
  ASSERT_TRUE(inner->close());
  EXPECT_EQ(dir.read("out.bin"), "abcdefg");
  EXPECT_EQ(digest, base::Sha256::of("abcdefg"));
  // A fixed value guards against a mistake shared by the writer and Sha256::of, which the
  // comparison above could not reveal.
  EXPECT_EQ(base::to_hex(digest), "7d1a54127b222502f5b79b5fb0803061152a44f92b37e23c6527baf665d4da9a");
}

TEST(Sha256WriterTest, FailedWriteHashesNothing) {
  base::testing::TempDir dir;
  FaultyEnvironmentIo io(std::make_shared<io::DefaultEnvironmentIo>(dir.path()));
  io.fail(IoOp::Write, base::IoError(base::IoErrorKind::Other, "disk full"), "", 1);
  auto file = io.create("out.bin");
  ASSERT_TRUE(file);
  Sha256Writer writer(std::move(*file));
  EXPECT_FALSE(writer.write("lost"));
  ASSERT_TRUE(writer.write_all("kept"));
  // The fault was limited to one write, so only the first call failed. Had the hash been fed
  // before the write succeeded, it would cover "lostkept".
  auto [inner, digest] = std::move(writer).finalize();
  EXPECT_EQ(digest, base::Sha256::of("kept"));
}

}  // namespace
}  // namespace brumo_vpm::utils
