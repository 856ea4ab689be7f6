/*
 * Runs list_folder on real temporary folders and compares the Listing or the ListError that comes
 * back. The tests cover the kind given to an entry, links, the limit, the chooser's order, names
 * that are not UTF-8 and the reasons for failure. Each test fills its own TempDir, so none depends
 * on what another left behind. Two helpers serve them: one prints an Entry when a comparison
 * fails, the other takes order out of a comparison that is not about order.
 */
#include "app/folder_listing/folder_listing.hpp"

#include <algorithm>
#include <filesystem>
#include <ostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/testing/fifo_and_socket.hpp"
#include "base/testing/temp_dir.hpp"

namespace quelb::folder_listing {

// GoogleTest finds this through Entry's own namespace, so it has to stay outside the unnamed one
// below.
void PrintTo(const Entry& entry, std::ostream* out) {
  *out << '{' << entry.name << ", " << to_string(entry.kind) << '}';
}

namespace {

namespace fs = std::filesystem;
using base::testing::TempDir;

std::vector<Entry> sorted(std::vector<Entry> entries) {
  // Orders by the bytes of the name alone, whatever the kind, so "Projects" comes before
  // "dangling": capitals sort before small letters.
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

// Every kind of entry a user's folder holds, each told by the entry itself:
// a link is a link whether it leads to a folder, a file, or nowhere.
TEST(FolderListing, NamesEachEntryByItsOwnKind) {
  TempDir dir;
  TempDir elsewhere;
  fs::create_directories(dir / "Projects");
  dir.write("notes.txt", "not read");
  fs::create_directory_symlink(elsewhere.path(), dir / "to-elsewhere");
  fs::create_symlink(dir / "notes.txt", dir / "to-notes");
  // The target is never created; making a link does not need it to exist.
  fs::create_symlink(dir / "missing", dir / "dangling");
  // A pipe is neither folder, file nor link, which leaves Other.
  base::testing::make_fifo(dir / "pipe");

  auto listing = list_folder(dir.path());
  ASSERT_TRUE(listing.has_value()) << listing.error().error.describe();
  EXPECT_EQ(sorted(listing->entries), (std::vector<Entry>{
                                          {"Projects", EntryKind::Folder},
                                          {"dangling", EntryKind::Link},
                                          {"notes.txt", EntryKind::File},
                                          {"pipe", EntryKind::Other},
                                          {"to-elsewhere", EntryKind::Link},
                                          {"to-notes", EntryKind::Link},
                                      }));
  EXPECT_FALSE(listing->truncated);
  EXPECT_EQ(listing->unnamed, 0u);
}

// Opening a link on purpose lists where it leads, under the link's own path.
TEST(FolderListing, ListsAFolderReachedThroughALinkItWasAskedFor) {
  TempDir dir;
  TempDir elsewhere;
  elsewhere.write("inside.txt", "");
  fs::create_directory_symlink(elsewhere.path(), dir / "to-elsewhere");
  auto listing = list_folder(dir / "to-elsewhere");
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->entries, (std::vector<Entry>{{"inside.txt", EntryKind::File}}));
}

// With five files, a limit of 3 cuts the list and a limit of 5 does not: a folder that holds
// exactly as many entries as the limit is whole.
TEST(FolderListing, StopsAtItsLimitAndSaysSo) {
  TempDir dir;
  for (const char* name : {"a", "b", "c", "d", "e"}) dir.write(name, "");
  auto cut = list_folder(dir.path(), Limits{.max_entries = 3});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->entries.size(), 3u);
  EXPECT_TRUE(cut->truncated);
  auto whole = list_folder(dir.path(), Limits{.max_entries = 5});
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(whole->entries.size(), 5u);
  EXPECT_FALSE(whole->truncated);
}

// A folder cut short keeps the top of the chooser's list, whatever order the
// system reads it in: folders first, then names as people read numbers.
TEST(FolderListing, KeepsTheFirstEntriesInTheChoosersOrderWhenCutShort) {
  TempDir dir;
  // 7 and 40 share no factor, so the names f0 to f39 are each written once but out of order: i =
  // 39 gives f33, 38 gives f26, 37 gives f19.
  for (int i = 39; i >= 0; --i) dir.write(fmt::format("f{}", (i * 7) % 40), "");
  // Last by name, yet it must come first because it is a folder.
  fs::create_directory(dir / "zz-folder");
  fs::create_symlink(dir / "zz-folder", dir / "A-link");
  auto listing = list_folder(dir.path(), Limits{.max_entries = 10});
  ASSERT_TRUE(listing.has_value());
  EXPECT_TRUE(listing->truncated);
  // The link leads to a folder but is not ranked as one: it stands after the folder, among the
  // rest by name.
  std::vector<Entry> expected{{"zz-folder", EntryKind::Folder}, {"A-link", EntryKind::Link}};
  // One folder and one link leave 8 of the 10 places. Sorting by bytes would put f10 straight
  // after f1; by number, f2 follows.
  for (int i = 0; i < 8; ++i) expected.push_back({fmt::format("f{}", i), EntryKind::File});
  EXPECT_EQ(listing->entries, expected);
}

TEST(FolderListing, LeavesOutNamesThatAreNotText) {
  TempDir dir;
  dir.write("plain", "");
  // The byte 0xff occurs in no UTF-8 text, while a Linux file name may hold it.
  dir.write("bad-\xff-name", "");
  auto listing = list_folder(dir.path());
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(listing->entries, (std::vector<Entry>{{"plain", EntryKind::File}}));
  EXPECT_EQ(listing->unnamed, 1u);
}

// The rows tell a missing path from one that runs into a file, whether the file is the last part,
// a part on the way, or the target of a link.
TEST(FolderListing, TellsWhyAFolderCannotBeListed) {
  TempDir dir;
  dir.write("file", "");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  struct Row {
    const char* path;
    Failure failure;
  } rows[] = {
      {"missing", Failure::NotFound},       {"missing/deeper", Failure::NotFound}, {"file", Failure::NotAFolder},
      {"file/deeper", Failure::NotAFolder}, {"link-to-file", Failure::NotAFolder},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    auto listing = list_folder(dir / row.path);
    // Stops the test here, since error() may not be read from a result that holds a listing.
    ASSERT_FALSE(listing.has_value());
    EXPECT_EQ(listing.error().failure, row.failure);
    EXPECT_NE(listing.error().error.message().find((dir / row.path).native()), std::string::npos)
        << listing.error().error.message();
  }
}

}  // namespace
}  // namespace quelb::folder_listing
