/*
 * Exercises the life of a temporary entry on real folders: it is made beside its final name, with
 * a record in the data folder, and then finished, released, discarded or simply dropped. The
 * user's folder and the records folder are compared as whole trees at the end of a case, so a
 * stray file in either shows up. Where dropping is what counts, the entry lives in an inner block,
 * and its destructor has run before the comparison. The data folder and the user's folder are
 * siblings in one temporary directory that goes with the fixture.
 */
#include "core/io/temporary_entry.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/folder_tree.hpp"
#include "base/testing/temp_dir.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::io {
namespace {

namespace fs = std::filesystem;
using base::testing::folder_tree;
using Tree = std::map<std::string, std::string>;

// A data folder and a user's folder beside it.
struct DataAndUser {
  // Declared before `data`, which is built from its path; members are made in this order and
  // destroyed in reverse, so the folder outlasts the environment that uses it.
  base::testing::TempDir dir;
  DefaultEnvironmentIo data{dir / "data"};
  fs::path user() const { return dir / "user"; }
  fs::path records() const { return dir / "data" / kUnfinishedFolder; }
};

TEST(TemporaryEntries, AFinishedEntryStandsUnderItsFinalNameAloneAndADroppedOneLeavesNothing) {
  struct Row {
    std::string final_name;
    bool finish;
  };
  // The 255-byte name fills a file name completely, so a temporary name that also starts with a
  // dot cannot hold it whole. The third is 80 + 60 + 2 + 100 = 242 bytes with a two-byte UTF-8
  // character at bytes 140 and 141, near where a shortened name may have to be cut.
  for (const Row& row : {Row{"Foo-Copy", true}, Row{std::string(255, 'n'), true},
                         Row{std::string(80, 'x') + std::string(60, 'e') + "\xC3\xA9" + std::string(100, 'z'), true},
                         Row{"Foo-Copy", false}}) {
    SCOPED_TRACE(row.final_name.size());
    DataAndUser f;
    fs::create_directories(f.user());
    const fs::path final_path = f.user() / row.final_name;
    {
      auto entry = TemporaryEntry::beside(f.data, final_path, TemporaryEntry::Kind::Folder);
      ASSERT_TRUE(entry) << entry.error().message();
      EXPECT_EQ(entry->final_path(), final_path);
      EXPECT_EQ(entry->path().parent_path(), f.user());
      // 255 bytes is the usual limit for one file name on Linux file systems.
      EXPECT_LE(entry->path().filename().native().size(), 255u);
      EXPECT_TRUE(entry->path().filename().native().starts_with("."));
      // `write` takes a path relative to the temporary directory and makes the missing parents,
      // here `Assets`.
      f.dir.write((entry->path() / "Assets/a.txt").lexically_relative(f.dir.path()).string(), "a");
      EXPECT_FALSE(fs::exists(final_path));
      // Its record names it, its id in the entry's name.
      std::vector<std::string> records;
      for (const auto& [name, content] : folder_tree(f.records())) {
        records.push_back(name);
        EXPECT_EQ(content, entry->path().string());
        EXPECT_NE(entry->path().filename().string().find(name), std::string::npos);
      }
      // Without this count, an empty records folder would pass the loop above unnoticed.
      EXPECT_EQ(records.size(), 1u);
      if (row.finish) {
        ASSERT_TRUE(entry->finish());
      }
    }
    const Tree finished = {
        {row.final_name, "<dir>"}, {row.final_name + "/Assets", "<dir>"}, {row.final_name + "/Assets/a.txt", "a"}};
    // The entry was destroyed at the end of the block, so the unfinished row shows what the
    // destructor removes, file inside included.
    EXPECT_EQ(folder_tree(f.user()), row.finish ? finished : Tree{});
    EXPECT_EQ(folder_tree(f.records()), Tree{});
  }
}

TEST(TemporaryEntries, NoEntryIsMadeForANameThatIsTakenOrMeantForAnother) {
  DataAndUser f;
  // This also makes the user's folder, which the entries below need.
  f.dir.write("user/Taken", "");
  // The first name is occupied; the second lies in a folder that does not exist, and asking for an
  // entry there is an error.
  for (const fs::path& final_path : {f.user() / "Taken", f.dir / "missing/Foo"}) {
    SCOPED_TRACE(final_path.string());
    EXPECT_FALSE(TemporaryEntry::beside(f.data, final_path, TemporaryEntry::Kind::Folder));
  }
  {
    auto first = TemporaryEntry::beside(f.data, f.user() / "Foo", TemporaryEntry::Kind::Folder);
    ASSERT_TRUE(first);
    // Nothing stands under `Foo` yet: the living first entry alone makes the second request fail.
    auto second = TemporaryEntry::beside(f.data, f.user() / "Foo", TemporaryEntry::Kind::Folder);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), base::IoErrorKind::AlreadyExists);
  }
  auto after = TemporaryEntry::beside(f.data, f.user() / "Foo", TemporaryEntry::Kind::File);
  ASSERT_TRUE(after) << "the name is free again once the first entry has gone";
  after->release();
  // `after` is still alive here, so it is `release` and not the destructor that has to have
  // cleared the record.
  EXPECT_EQ(folder_tree(f.user()), (Tree{{"Taken", ""}}));
  EXPECT_EQ(folder_tree(f.records()), Tree{});
}

TEST(TemporaryEntries, AFinishNeverReplacesWhatCameUnderTheNameMeanwhile) {
  for (const auto kind : {TemporaryEntry::Kind::Folder, TemporaryEntry::Kind::File}) {
    SCOPED_TRACE(kind == TemporaryEntry::Kind::Folder ? "folder" : "file");
    DataAndUser f;
    fs::create_directories(f.user());
    auto entry = TemporaryEntry::beside(f.data, f.user() / "Foo", kind);
    ASSERT_TRUE(entry);
    if (kind == TemporaryEntry::Kind::File)
      f.dir.write(entry->path().lexically_relative(f.dir.path()).string(), "ours");
    fs::create_directories(f.user() / "Foo");  // empty: a plain rename would replace it
    auto finished = entry->finish();
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().kind(), base::IoErrorKind::AlreadyExists);
    // The entry stays usable after the failed finish: its own temporary file or folder and its
    // record go, while the `Foo` that came meanwhile stays.
    ASSERT_TRUE(entry->discard());
    EXPECT_EQ(folder_tree(f.user()), (Tree{{"Foo", "<dir>"}}));
    EXPECT_EQ(folder_tree(f.records()), Tree{});
  }
}

// Work that fails after its entry took the final name leaves the state
// before it: the entry is taken back from there and goes.
TEST(TemporaryEntries, AnEntryDroppedAfterTakingItsFinalNameGoesFromThere) {
  for (const auto kind : {TemporaryEntry::Kind::Folder, TemporaryEntry::Kind::File}) {
    SCOPED_TRACE(kind == TemporaryEntry::Kind::Folder ? "folder" : "file");
    DataAndUser f;
    fs::create_directories(f.user());
    {
      auto entry = TemporaryEntry::beside(f.data, f.user() / "Foo", kind);
      ASSERT_TRUE(entry);
      if (kind == TemporaryEntry::Kind::Folder) {
        f.dir.write((entry->path() / "a.txt").lexically_relative(f.dir.path()).string(), "a");
      } else {
        // For a file the entry's path is the file itself, where for a folder it is the parent of
        // what gets written.
        f.dir.write(entry->path().lexically_relative(f.dir.path()).string(), "a");
      }
      // Unlike a finish, this leaves the entry responsible for what it made, so the end of the
      // block has to undo it under the final name.
      ASSERT_TRUE(entry->take_final_name());
      EXPECT_TRUE(fs::exists(f.user() / "Foo"));
      EXPECT_EQ(folder_tree(f.records()).size(), 1u) << "the record stays until the work is done";
    }
    EXPECT_EQ(folder_tree(f.user()), Tree{});
    EXPECT_EQ(folder_tree(f.records()), Tree{});
  }
}

}  // namespace
}  // namespace brumo_vpm::io
