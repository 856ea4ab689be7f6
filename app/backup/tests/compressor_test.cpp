/*
 * Drives the compressor over a project tree on disk and checks three things: the archive read
 * back, the progress reports, and the names left in the folder. Each test that compresses collects
 * the tree first and then hands it to create_zip with the limits, faults or stop it is about. The
 * records of temporary names go to a separate data folder, so a listing of the test's own folder
 * shows the project, the archives and any leftover. The last test checks the permit arithmetic by
 * itself.
 */
#include "app/backup/compressor.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "app/project_files/collect_project_files.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/zip/testing/archive_check.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace quelb::compressor {
namespace {

namespace fs = std::filesystem;
namespace zip = brumo_vpm::zip;
using base::IoErrorKind;
using utils::FileCopyProgress;
using utils::ProjectFileTree;
using zip::testing::random_bytes;
using Kind = CompressorError::Kind;

std::string text_of(std::size_t size, int seed) {
  std::string out;
  for (int i = 0; out.size() < size; ++i) out += "line " + std::to_string((i * seed) % 1013) + " of a scene\n";
  out.resize(size);
  return out;
}

// A big file first, so that reads finish out of walk order, then folders and
// more small files than one read takes together, with a middling one among
// them, an empty file and an empty folder.
// A data folder for the records of the archives' temporary names, apart from
// the folders the tests look into; each test's archives leave none behind.
struct Records {
  // The folder must be declared before `io`, which is built from its path; members are made in
  // order of declaration and destroyed in reverse.
  base::testing::TempDir dir;
  brumo_vpm::io::DefaultEnvironmentIo io{dir.path()};
  ~Records() {
    std::error_code error;
    // If the records' folder was never created, is_empty returns false and sets the error, which
    // passes as well. The tests declare Records first, so this check runs last, after their other
    // objects are gone.
    EXPECT_TRUE(fs::is_empty(dir / brumo_vpm::io::kUnfinishedFolder, error) || error) << "a record was left";
  }
};

// The sizes are chosen against the limits used below. The small texts grow from 100 bytes to 100 +
// 149 * 37 = 5613, while f7.bin has 102400 bytes and so just exceeds a whole-file limit of 100000,
// as the two big files do. Random bytes hardly compress, the texts do, and the last folders cover
// UTF-8 names and a folder without files.
void make_project(const base::testing::TempDir& dir) {
  dir.write("P/Assets/Big.bin", random_bytes(3 << 20, 1));
  dir.write("P/Assets/Big.txt", text_of(2 << 20, 7));
  for (int i = 0; i < 150; ++i) dir.write("P/Assets/Small/f" + std::to_string(i) + ".txt", text_of(100 + i * 37, i));
  dir.write("P/Assets/Small/f7.bin", text_of(100 << 10, 3));
  dir.write("P/Assets/empty.txt", "");
  dir.write("P/Ünïcødé/名前.txt", "utf-8 name");
  fs::create_directories(dir / "P/EmptyFolder");
}

ProjectFileTree collect(const fs::path& project) {
  auto tree = utils::collect_project_files(project, {});
  EXPECT_TRUE(tree) << tree.error().describe();
  return std::move(*tree);
}

// The paths of all nodes below the root in the order of the walk, which is the order the archive's
// entries must have. Folders end in a slash.
std::vector<std::string> walk_order(const ProjectFileTree& tree) {
  std::vector<std::string> out;
  utils::for_each_below(tree, [&](const ProjectFileTree& node) { out.push_back(node.relative_path); });
  return out;
}

// Lists one level only, but with names that begin with a dot, so a leftover temporary archive
// would show up.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
  return out;
}

// Keeps every report in order of arrival. The mutex allows reports from several threads; the tests
// read the vector without it once create_zip has returned. The callback holds a pointer to the
// recorder, which must therefore outlive the compression.
struct Recorder {
  std::mutex mutex;
  std::vector<FileCopyProgress> reports;
  utils::ProgressCallback callback() {
    return [this](const FileCopyProgress& p) {
      std::lock_guard lock(mutex);
      reports.push_back(p);
    };
  }
};

TEST(CompressorTest, ArchivesTheTreeInWalkOrderInEveryFormat) {
  Records records;
  base::testing::TempDir dir;
  make_project(dir);
  const ProjectFileTree tree = collect(dir / "P");
  const auto order = walk_order(tree);
  struct Row {
    const char* what;
    CompressionMethod method;
    DeflateOption option;
    Limits limits;
  };
  // The last two rows squeeze the budget. With 0 bytes available it is the minimum of one permit,
  // so each file takes all of it. With 1 MiB it is 83886 permits, while the 3 MiB file would need
  // 314573, so its reservation is cut to the whole budget instead of waiting for permits that
  // cannot exist.
  const std::vector<Row> rows = {
      {"store", CompressionMethod::Stored, DeflateOption::Fast, {}},
      {"fast", CompressionMethod::Deflate, DeflateOption::Fast, {}},
      {"best", CompressionMethod::Deflate, DeflateOption::Maximum, {}},
      {"fast, big files streamed", CompressionMethod::Deflate, DeflateOption::Fast, {.whole_file_limit = 100000}},
      {"store, big files streamed", CompressionMethod::Stored, DeflateOption::Fast, {.whole_file_limit = 100000}},
      {"no memory to speak of, one processor",
       CompressionMethod::Deflate,
       DeflateOption::Fast,
       {.available_memory = 0, .processors = 1}},
      {"a budget smaller than the big files",
       CompressionMethod::Deflate,
       DeflateOption::Maximum,
       {.available_memory = 1 << 20}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path archive = dir / ("backup" + std::to_string(n++) + ".zip");
    Recorder recorder;
    auto made =
        create_zip(records.io, archive, tree,
                   {.method = row.method, .option = row.option, .progress = recorder.callback(), .limits = row.limits});
    ASSERT_TRUE(made) << made.error().error().describe();
    EXPECT_EQ(zip::testing::tool_complaints(archive), "");
    auto read = zip::testing::read_archive(archive);
    ASSERT_TRUE(read) << read.error().describe();
    // The sizes must agree before the loop uses one index for both lists; comparing by index is
    // what checks the walk order.
    ASSERT_EQ(read->size(), order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
      SCOPED_TRACE(order[i]);
      const auto& [entry, content] = (*read)[i];
      EXPECT_EQ(entry.name, order[i]);
      // 0 and 8 are the zip format's numbers for stored and Deflate. The method is expected on
      // every entry, folders and the empty file included.
      EXPECT_EQ(entry.method, row.method == CompressionMethod::Stored ? 0 : 8);
      if (!order[i].ends_with('/')) {
        EXPECT_EQ(content, base::testing::TempDir::read_file(dir / "P" / order[i]));
      }
    }

    // One report per folder and file, counted in order, between the two stages.
    const std::uint64_t total = order.size();
    // The two extra reports are the opening and the finalizing one. A wrong count ends the test
    // here, before the reports are indexed.
    ASSERT_EQ(recorder.reports.size(), total + 2);
    EXPECT_EQ(recorder.reports.front(), (FileCopyProgress{total, 0, "Collecting files"}));
    EXPECT_EQ(recorder.reports.back(), (FileCopyProgress{total, total, "finalizing..."}));
    std::set<std::string> reported;
    // Report 0 is the opening one, so report i must have counted i entries. The names go into a
    // set because files may finish in another order than the walk's.
    for (std::size_t i = 1; i <= total; ++i) {
      EXPECT_EQ(recorder.reports[i].proceed, i);
      reported.insert(recorder.reports[i].last_proceed);
    }
    EXPECT_EQ(reported, std::set<std::string>(order.begin(), order.end()));
  }
  // Nothing but the archives: no temporary file stays.
  EXPECT_EQ(names_in(dir.path()).size(), rows.size() + 1);
}

TEST(CompressorTest, AnEmptyTreeGivesAnEmptyArchive) {
  Records records;
  base::testing::TempDir dir;
  fs::create_directories(dir / "P");
  Recorder recorder;
  ASSERT_TRUE(create_zip(records.io, dir / "a.zip", collect(dir / "P"), {.progress = recorder.callback()}));
  auto read = zip::testing::read_archive(dir / "a.zip");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
  // With nothing to archive the total is 0, yet both stage reports still come.
  EXPECT_EQ(recorder.reports, (std::vector<FileCopyProgress>{{0, 0, "Collecting files"}, {0, 0, "finalizing..."}}));
}

TEST(CompressorTest, AnExistingArchiveIsLeftAlone) {
  Records records;
  base::testing::TempDir dir;
  make_project(dir);
  dir.write("a.zip", "someone else's");
  auto made = create_zip(records.io, dir / "a.zip", collect(dir / "P"), {});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind(), Kind::Io);
  EXPECT_EQ(made.error().error().kind(), IoErrorKind::AlreadyExists);
  EXPECT_EQ(dir.read("a.zip"), "someone else's");
  // The refused compression must leave no temporary archive beside the existing file.
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"P", "a.zip"}));
}

TEST(CompressorTest, AFailedReadEndsTheCompressionAndLeavesNothing) {
  Records records;
  struct Row {
    const char* what;
    IoErrorKind kind;
    // Spoils the collected file Assets/Small/f0.txt.
    void (*spoil)(const fs::path& file);
  };
  const std::vector<Row> rows = {
      {"the file is gone", IoErrorKind::NotFound, [](const fs::path& file) { fs::remove(file); }},
      {"the file became a FIFO", IoErrorKind::InvalidInput,
       [](const fs::path& file) {
         fs::remove(file);
         // ASSERT_EQ leaves this lambda only, not the test. If no FIFO could be made, the file
         // would simply be missing and the check of the error kind would fail too.
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    make_project(dir);
    // The tree is collected before the file is spoiled, so the compression is given a path that no
    // longer holds what the tree says.
    const ProjectFileTree tree = collect(dir / "P");
    row.spoil(dir / "P/Assets/Small/f0.txt");
    // With a budget of one permit every later file waits for the failed one:
    // the walk must learn of the failure rather than wait for ever.
    auto made = create_zip(records.io, dir / "a.zip", tree, {.limits = {.available_memory = 0}});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), Kind::Io);
    EXPECT_EQ(made.error().error().kind(), row.kind);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"P"}));
  }
}

TEST(CompressorTest, AFailedWriteOrSyncLeavesNothing) {
  Records records;
  using brumo_vpm::io::testing::IoOp;
  struct Row {
    const char* what;
    IoOp op;
    int skip;
    Kind kind;
  };
  // A failed write happens while the archive is being written and is reported as Zip, with the
  // cause inside. The sync comes after the central directory, outside the zip writing, and is
  // reported as Io.
  const std::vector<Row> rows = {
      {"the first write", IoOp::Write, 0, Kind::Zip},
      {"a later write", IoOp::Write, 2, Kind::Zip},
      {"the sync", IoOp::Sync, 0, Kind::Io},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    base::testing::TempDir dir;
    make_project(dir);
    auto io = std::make_shared<brumo_vpm::io::testing::FaultyEnvironmentIo>(
        std::make_shared<brumo_vpm::io::DefaultEnvironmentIo>(dir.path()));
    // The name fragment aims the fault at the temporary archive, the file that is written and
    // synced before the rename.
    io->fail(row.op, base::IoError(IoErrorKind::Other, "injected"), ".a.zip.quelb-", 1, row.skip);
    auto made =
        create_zip(records.io, dir / "a.zip", collect(dir / "P"), {.method = CompressionMethod::Stored, .io = io});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind(), row.kind);
    // The injected text is searched for in the full description, since the cause may be wrapped in
    // an outer error.
    EXPECT_NE(made.error().error().describe().find("injected"), std::string::npos);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"P"}));
  }
}

TEST(CompressorTest, AStoppedCompressionLeavesNothing) {
  Records records;
  // Stopped at the first report, in the walk, and at the latest when the
  // archive is being finalized.
  for (const int stop_after : {0, 1, 2}) {
    SCOPED_TRACE(stop_after);
    base::testing::TempDir dir;
    make_project(dir);
    std::stop_source stop;
    int seen = 0;
    auto made = create_zip(records.io, dir / "a.zip", collect(dir / "P"),
                           {.progress =
                                [&](const FileCopyProgress&) {
                                  // With 0 the opening report asks for the stop, with 1 the first
                                  // entry's and with 2 the second's. Later reports ask again,
                                  // which has no effect on a stop source already stopped.
                                  if (seen++ >= stop_after) stop.request_stop();
                                },
                            .stop = stop.get_token(),
                            .limits = {.available_memory = 1 << 20, .processors = 2}});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().error().kind(), IoErrorKind::Interrupted);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"P"}));
  }
}

TEST(CompressorTest, MemoryIsCountedInPermitsOfTenBytes) {
  struct BudgetRow {
    std::uint64_t available;
    std::uint64_t permits;
  };
  // 80 % of the bytes divided by 10, rounded down: 30 gives 24 bytes and 2 permits, 12 gives 9.6
  // bytes and would give 0, so the minimum of 1 applies. 1 TiB would give about 88 billion and is
  // cut to the maximum.
  const std::vector<BudgetRow> budgets = {
      {0, 1},
      {12, 1},
      {30, 2},
      {std::uint64_t{16} << 30, 1374389534},  // 12.80 GiB
      {std::uint64_t{1} << 40, 4294967295},
  };
  for (const auto& row : budgets) {
    SCOPED_TRACE(row.available);
    EXPECT_EQ(memory_budget_permits(row.available), row.permits);
  }
  struct ReservationRow {
    std::uint64_t bytes;
    std::uint64_t budget;
    std::uint64_t permits;
  };
  // The added 1 covers the remainder: 9 bytes fit in one permit, 10 already take two, and 12345
  // take 1235 unless the budget is only 1000. The last row shows that the result stays within
  // 4294967295 even when the budget is larger.
  const std::vector<ReservationRow> reservations = {
      {0, 100, 1},          {9, 100, 1},         {10, 100, 2},
      {12345, 10000, 1235}, {12345, 1000, 1000}, {~std::uint64_t{0}, ~std::uint64_t{0}, 4294967295},
  };
  for (const auto& row : reservations) {
    SCOPED_TRACE(row.bytes);
    EXPECT_EQ(reservation_permits(row.bytes, row.budget), row.permits);
  }
  // Reads the real /proc/meminfo, so this holds only on a system that provides it.
  EXPECT_TRUE(available_memory().has_value());
}

}  // namespace
}  // namespace quelb::compressor
