/*
 * Extracts archives with extract_zip into a fresh temporary folder and checks the tree on disk as
 * well as the result, since a failed extraction also has rules for what it leaves behind. Small
 * archives come from build_zip and go through extract_bytes; others are made by the zip and 7zz
 * tools, which must be installed together with unzip. Tests that loop over kInFlight run the same
 * archive with one entry in flight and with eight and expect the same outcome. FaultyEnvironmentIo
 * injects file errors and, in the stop test, requests the stop from inside a write.
 */
#include "core/utils/extract_zip.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <stop_token>
#include <string>
#include <vector>

#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/testing/faulty_environment_io.hpp"
#include "core/zip/testing/zip_builder.hpp"

namespace brumo_vpm::utils {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using io::testing::FaultyEnvironmentIo;
using io::testing::IoOp;
using zip::testing::build_zip;
using zip::testing::TestEntry;

using base::testing::folder_tree;

// The source takes over the bytes, so the caller's archive need not outlive the call. No stop
// token is passed on, which is why the stop test calls extract_zip itself.
base::IoResult<void> extract_bytes(std::string bytes, const io::EnvironmentIo& io, const fs::path& destination,
                                   std::size_t in_flight, zip::ZipLimits limits = {}) {
  return extract_zip(zip::testing::owned_source(std::move(bytes)), io, destination,
                     {.limits = limits, .max_in_flight = in_flight});
}

// One after another, and side by side: the outcome must not differ.
constexpr std::size_t kInFlight[] = {1, 8};

TEST(ExtractZipTest, WritesWhatUnzipWritesForArchivesOfZipAnd7Zip) {
  base::testing::TempDir dir;
  // The fixed seed gives the same files in each run, so a mismatch can be reproduced.
  std::mt19937 random(5);
  for (int i = 0; i < 120; ++i) {
    std::string content;
    // About one file in four aims at a size of up to 199999 bytes, the others stay below 3000. The
    // loop below appends whole lines, so a file may end up to one line longer than its size, and
    // size 0 gives an empty file.
    const std::size_t size = random() % 4 == 0 ? random() % 200000 : random() % 3000;
    while (content.size() < size) content += "line " + std::to_string(random() % 1000) + " of a package file\n";
    // The files spread over 7 times 3 folders; i in the file name keeps them apart, as files 0 and
    // 21 both land in Folder0/Sub0.
    dir.write(fmt::format("src/Folder{}/Sub{}/file{}.cs", i % 7, i % 3, i), content);
  }
  dir.write("src/Empty/.keep", "");
  fs::create_directories(dir / "src/EmptyFolder");
  struct Row {
    const char* what;
    std::vector<std::string> command;
  };
  const std::vector<Row> rows = {
      {"Info-ZIP, Deflate", {"zip", "-q", "-r", "-X", (dir / "a.zip").string(), "."}},
      {"7-Zip, Deflate64", {"7zz", "a", "-tzip", "-mm=Deflate64", (dir / "b.zip").string(), "*"}},
  };
  io::ProjectFolderIo io(dir.path());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Both commands name the archive as their second to last argument; a new row has to keep that
    // position.
    const fs::path archive = row.command[row.command.size() - 2];
    ASSERT_EQ(zip::testing::run_tool(row.command, dir / "src"), 0);
    const fs::path reference = dir / ("unzip-" + archive.stem().string());
    ASSERT_EQ(zip::testing::run_tool({"unzip", "-q", archive.string(), "-d", reference.string()}, dir.path()), 0);
    const auto expected = folder_tree(reference);
    // The sources hold 120 numbered files plus folders, so a smaller reference means that packing
    // or unzip went wrong, and comparing two nearly empty trees would prove nothing.
    ASSERT_GT(expected.size(), 120u);
    for (auto in_flight : kInFlight) {
      SCOPED_TRACE(in_flight);
      const std::string target = "ours-" + archive.stem().string() + std::to_string(in_flight);
      auto file = io.open(archive.filename());
      ASSERT_TRUE(file);
      auto source = zip::FileZipSource::open(std::move(*file));
      ASSERT_TRUE(source);
      auto r = extract_zip(std::move(*source), io, fs::path("nested") / target, {.max_in_flight = in_flight});
      ASSERT_TRUE(r) << r.error().message();
      // Compared as a plain bool, so that a mismatch does not print the contents of over a hundred
      // files.
      EXPECT_TRUE(folder_tree(dir / "nested" / target) == expected);
    }
  }
}

TEST(ExtractZipTest, NamesBecomePathsBelowTheDestination) {
  // The bytes C3 A4 are one character in UTF-8. Two rows must arrive at this name by different
  // ways: one stores it directly and sets flag 0x800, the other stores the single byte E4 and
  // carries the UTF-8 name in an extra field.
  const std::string umlaut = "\xC3\xA4.txt";
  struct Row {
    const char* what;
    std::vector<TestEntry> entries;
    std::map<std::string, std::string> expected;
  };
  const std::vector<Row> rows = {
      {"a leading ./ is dropped", {{.name = "./a.txt", .data = "a"}}, {{"a.txt", "a"}}},
      {"folders of a file come on demand",
       {{.name = "Editor/x.cs", .data = "x"}},
       {{"Editor", "<dir>"}, {"Editor/x.cs", "x"}}},
      {"a folder entry makes an empty folder", {{.name = "Runtime/"}}, {{"Runtime", "<dir>"}}},
      {"a backslash separates", {{.name = "a\\b.txt", .data = "b"}}, {{"a", "<dir>"}, {"a/b.txt", "b"}}},
      {"a name ending in a backslash is a file", {{.name = "dir\\", .data = "f"}}, {{"dir", "f"}}},
      {"the later of two same names wins",
       {{.name = "a.txt", .data = "first"}, {.name = "b.txt", .data = "b"}, {.name = "a.txt", .data = "second"}},
       {{"a.txt", "second"}, {"b.txt", "b"}}},
      {"UTF-8 by the flag", {{.name = umlaut, .data = "u", .flags = 0x800}}, {{umlaut, "u"}}},
      {"UTF-8 by a Unicode Path field",
       {{.name = "\xE4.txt", .data = "u", .extra = zip::testing::unicode_path_extra("\xE4.txt", umlaut)}},
       {{umlaut, "u"}}},
      {"a link is written as the file of its target's text",
       {{.name = "link",
         .data = "../../outside",
         .version_made_by = zip::testing::kMadeByUnix,
         .external_attributes = zip::testing::kUnixSymlinkAttributes}},
       {{"link", "../../outside"}}},
      {"an empty file", {{.name = "empty.txt"}}, {{"empty.txt", ""}}},
  };
  for (auto in_flight : kInFlight) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      SCOPED_TRACE(in_flight);
      base::testing::TempDir dir;
      io::ProjectFolderIo io(dir.path());
      auto r = extract_bytes(build_zip(row.entries), io, "out", in_flight);
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(folder_tree(dir / "out"), row.expected);
      // The extra one is the folder "out" itself: for Editor/x.cs the row expects two entries and
      // the whole temporary folder holds three.
      EXPECT_EQ(folder_tree(dir.path()).size(), row.expected.size() + 1);  // nothing beside "out"
    }
  }
}

TEST(ExtractZipTest, UnsafeOrNonTextNamesStopTheExtractionAndNothingLeavesTheDestination) {
  struct Row {
    std::string name;
    std::uint16_t flags;
    const char* message;
  };
  // The flag decides how the same bytes are taken: C3 A4 without 0x800 is refused here although it
  // is valid UTF-8, and a lone E4 is refused with the flag because it is not. The name with a NUL
  // is built with its length, since a plain literal would end at the NUL. Messages quote the name
  // as stored, backslashes included.
  const std::vector<Row> rows = {
      {"../evil.txt", 0, "directory traversal detected: ../evil.txt"},
      {"a/../b.txt", 0, "directory traversal detected: a/../b.txt"},
      {"..\\evil.txt", 0, "directory traversal detected: ..\\evil.txt"},
      {"/abs.txt", 0, "directory traversal detected: /abs.txt"},
      {"\\root.txt", 0, "directory traversal detected: \\root.txt"},
      {"C:/x.txt", 0, "directory traversal detected: C:/x.txt"},
      {"C:x.txt", 0, "directory traversal detected: C:x.txt"},
      {"\\\\server\\share\\x.txt", 0, "directory traversal detected: \\\\server\\share\\x.txt"},
      {"//server/share/x.txt", 0, "directory traversal detected: //server/share/x.txt"},
      {"\\\\?\\C:\\x.txt", 0, "directory traversal detected: \\\\?\\C:\\x.txt"},
      {"\xC3\xA4.txt", 0, "path in zip file is not utf8"},
      {"\xE4.txt", 0x800, "path in zip file is not utf8"},
      {std::string("a\0b", 3), 0, "path in zip file contains a NUL character"},
      {"", 0, "path in zip file names no file: "},
  };
  for (auto in_flight : kInFlight) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      SCOPED_TRACE(in_flight);
      base::testing::TempDir dir;
      io::ProjectFolderIo io(dir.path());
      // The bad name stands between two good entries: the one before it must be on disk, the one
      // after it must not, even when eight entries may be in flight.
      auto r = extract_bytes(build_zip({{.name = "before.txt", .data = "kept"},
                                        {.name = row.name, .data = "evil", .flags = row.flags},
                                        {.name = "after.txt", .data = "never"}}),
                             io, "a/b/out", in_flight);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(r.error().message(), row.message);
      // The whole temporary folder is listed, not just the destination, so a file that climbed
      // from a/b/out to a/b would show up.
      EXPECT_EQ(folder_tree(dir.path()),
                (std::map<std::string, std::string>{
                    {"a", "<dir>"}, {"a/b", "<dir>"}, {"a/b/out", "<dir>"}, {"a/b/out/before.txt", "kept"}}));
    }
  }
}

TEST(ExtractZipTest, ALinkEntryCannotCarryLaterEntriesOutside) {
  // The classic escape: a link to outside, then a file "through" it. The link
  // is a plain file here, so the second entry has no folder to go into.
  base::testing::TempDir dir;
  io::ProjectFolderIo io(dir.path());
  // The link's target really exists, so a link created and followed would let the payload through
  // instead of failing for want of a folder.
  fs::create_directories(dir / "outside");
  auto r = extract_bytes(build_zip({{.name = "link",
                                     .data = "../outside",
                                     .version_made_by = zip::testing::kMadeByUnix,
                                     .external_attributes = zip::testing::kUnixSymlinkAttributes},
                                    {.name = "link/payload.txt", .data = "evil"}}),
                         io, "out", 8);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
  EXPECT_EQ(folder_tree(dir / "out"), (std::map<std::string, std::string>{{"link", "../outside"}}));

  // The same with a link as Info-ZIP stores it.
  fs::create_directories(dir / "src");
  fs::create_symlink("../outside", dir / "src/link");
  // The option -y makes zip store the link itself; without it the archive would hold what the link
  // points to.
  ASSERT_EQ(zip::testing::run_tool({"zip", "-q", "-y", (dir / "links.zip").string(), "link"}, dir / "src"), 0);
  auto file = io.open("links.zip");
  ASSERT_TRUE(file);
  auto source = zip::FileZipSource::open(std::move(*file));
  ASSERT_TRUE(source);
  auto s = extract_zip(std::move(*source), io, "out2");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(folder_tree(dir / "out2"), (std::map<std::string, std::string>{{"link", "../outside"}}));
}

// Success does not promise that the destination exists: a caller that needs the folder even for an
// empty archive has to create it.
TEST(ExtractZipTest, AnArchiveWithoutEntriesCreatesNothing) {
  base::testing::TempDir dir;
  io::ProjectFolderIo io(dir.path());
  ASSERT_TRUE(extract_bytes(build_zip({}), io, "out", 8));
  EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST(ExtractZipTest, BombsAreRefusedBeforeAnythingIsWritten) {
  base::testing::TempDir dir;
  io::ProjectFolderIo io(dir.path());
  const std::string zeros(1 << 20, '\0');
  std::vector<TestEntry> many;
  for (int i = 0; i < 10; ++i) many.push_back({.name = "zeros" + std::to_string(i), .data = zeros, .method = 8});
  // Ten entries of 1 MiB each make 10 MiB against a limit of 5 MiB. The second call leaves the
  // total size at its default and trips over the count alone, 10 entries against 9.
  auto r = extract_bytes(build_zip(many), io, "out", 8, {.max_total_size = 5 << 20});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidData);
  auto n = extract_bytes(build_zip(many), io, "out", 8, {.max_entries = 9});
  ASSERT_FALSE(n);
  EXPECT_FALSE(fs::exists(dir / "out"));

  // An entry that decompresses to more than it declares stops at its size.
  auto lie = extract_bytes(build_zip({{.name = "small.txt", .data = zeros, .method = 8, .declared_size = 1000}}), io,
                           "lie", 8);
  ASSERT_FALSE(lie);
  EXPECT_EQ(lie.error().kind(), IoErrorKind::InvalidData);
  // Either no file or one of at most 1000 bytes is accepted. The existence check must come first,
  // because file_size throws for a missing file.
  EXPECT_FALSE(fs::exists(dir / "lie/small.txt") && fs::file_size(dir / "lie/small.txt") > 1000);
}

TEST(ExtractZipTest, TheFirstFailingEntryInOrderIsReportedAndEveryEntryBeforeItIsWritten) {
  std::vector<TestEntry> entries;
  for (int i = 0; i < 60; ++i) {
    entries.push_back(
        {.name = fmt::format("d{}/f{}.txt", i % 5, i), .data = std::string(5000, 'a' + i % 26), .method = 8});
  }
  // Bytes of FF cannot start a Deflate stream, as their low bits name a reserved block type. Entry
  // 25 is d0/f25.txt because 25 % 5 is 0; entry 40 is damaged too and must not be the one
  // reported.
  entries[25].compressed = std::string(30, '\xFF');
  entries[40].compressed = std::string(30, '\xFF');
  for (auto in_flight : kInFlight) {
    SCOPED_TRACE(in_flight);
    base::testing::TempDir dir;
    io::ProjectFolderIo io(dir.path());
    auto r = extract_bytes(build_zip(entries), io, "out", in_flight);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find("entry \"d0/f25.txt\""), std::string::npos) << r.error().message();
    // Entries 0 to 24 are filled with the letters a to y, one each, so contents written to the
    // wrong file would be noticed as well.
    for (int i = 0; i < 25; ++i) {
      EXPECT_EQ(base::testing::TempDir::read_file(dir / "out" / entries[i].name), entries[i].data) << i;
    }
  }
}

TEST(ExtractZipTest, FileAccessErrorsEndTheExtraction) {
  const std::string archive = build_zip(
      {{.name = "a/one.txt", .data = "1"}, {.name = "b/two.txt", .data = "2"}, {.name = "c/three.txt", .data = "3"}});
  struct Row {
    const char* what;
    IoOp op;
    const char* path;
  };
  // Each fault hits the second entry or its folder, so the first one must still be written. Close
  // has its own row because a file system may report a lost write only then.
  const std::vector<Row> rows = {
      {"a file cannot be created", IoOp::Open, "two.txt"},
      {"a folder cannot be created", IoOp::CreateDirAll, "b"},
      {"a write fails", IoOp::Write, "two.txt"},
      {"a close fails", IoOp::Close, "two.txt"},
  };
  for (auto in_flight : kInFlight) {
    for (const auto& row : rows) {
      SCOPED_TRACE(row.what);
      SCOPED_TRACE(in_flight);
      base::testing::TempDir dir;
      FaultyEnvironmentIo io(std::make_shared<io::ProjectFolderIo>(dir.path()));
      io.fail(row.op, base::IoError(IoErrorKind::Other, "injected"), row.path);
      auto r = extract_bytes(archive, io, "out", in_flight);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "injected");
      EXPECT_EQ(base::testing::TempDir::read_file(dir / "out/a/one.txt"), "1");
    }
  }
}

// A stop ends the extraction at its next write, in the middle of a large entry
// as well: a quit does not wait for an archive of gigabytes to be written out.
TEST(ExtractZipTest, AStopEndsTheExtractionAtItsNextWrite) {
  // The entry has to be too large for a single write: the stop is requested during a write of this
  // file, and only a later write can end it halfway.
  const std::string big = zip::testing::random_bytes(4 << 20, 7);
  const std::string archive = build_zip(
      {{.name = "first.txt", .data = "1"}, {.name = "big.bin", .data = big}, {.name = "last.txt", .data = "2"}});
  for (auto in_flight : kInFlight) {
    SCOPED_TRACE(in_flight);
    base::testing::TempDir dir;
    FaultyEnvironmentIo io(std::make_shared<io::ProjectFolderIo>(dir.path()));
    std::stop_source stop;
    // The hook may run for several writes; only the first request has an effect, later ones do
    // nothing.
    io.on(IoOp::Write, [&] { stop.request_stop(); }, "big.bin");
    auto r = extract_zip(zip::testing::owned_source(archive), io, "out",
                         {.max_in_flight = in_flight, .stop = stop.get_token()});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoErrorKind::Interrupted);
    EXPECT_EQ(r.error().message(), "Aborted");
    // The partly written file stays on disk; file_size would throw if it had been removed.
    EXPECT_LT(fs::file_size(dir / "out/big.bin"), big.size());
    // One after another, nothing after the stopped entry starts.
    if (in_flight == 1) {
      // With eight in flight this file may already be written when the stop comes, so nothing is
      // expected of it there.
      EXPECT_FALSE(fs::exists(dir / "out/last.txt"));
    }
  }
}

TEST(ExtractZipTest, ADestinationOutsideTheProjectIsRefused) {
  base::testing::TempDir dir;
  io::ProjectFolderIo io(dir.path());
  // The path lies inside the project's own folder and is refused all the same: its absolute form
  // counts, not where it leads.
  auto r = extract_bytes(build_zip({{.name = "a.txt", .data = "a"}}), io, dir / "abs", 8);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), IoErrorKind::InvalidInput);
  EXPECT_EQ(r.error().message(), "absolute path is not allowed");
}

}  // namespace
}  // namespace brumo_vpm::utils
