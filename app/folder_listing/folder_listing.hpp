#pragma once
// A folder as a chooser shows it (app/folder_listing/): the names of its
// entries and what each is, for a page that lets the user walk the disk.
//
// A listing reads the folder's entries and nothing else: no file is opened,
// and no size, date or owner is asked for. A symbolic link inside the folder
// is reported as a link, never as what it points to, so a link to elsewhere
// is not walked into unseen; the user may still open one, which lists the
// link's path as any other folder. The folder asked for is followed as given,
// links in its path included: it is what the user chose to open.
//
// Listings are bounded: a folder with more entries than the limit answers the
// first ones in the chooser's order (folders first, then by name, runs of
// digits by their number) and says that it was cut short. Names that are not
// UTF-8 cannot travel as text to the page and are left out, counted.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"

namespace quelb::folder_listing {

enum class EntryKind { Folder, File, Link, Other };

// "folder", "file", "link", "other"
std::string_view to_string(EntryKind kind);

struct Entry {
  std::string name;
  EntryKind kind;

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Listing {
  std::vector<Entry> entries;  // folders first, then by name
  bool truncated = false;      // more entries than the limit
  std::size_t unnamed = 0;     // entries left out: names that are not UTF-8
};

struct Limits {
  std::size_t max_entries = 5000;
};

// Why a folder could not be listed.
enum class Failure { NotFound, NotAFolder, Denied, Other };

struct ListError {
  Failure failure;
  base::IoError error;
};

// The entries of `folder`, an absolute path.
std::expected<Listing, ListError> list_folder(const std::filesystem::path& folder, Limits limits = {});

}  // namespace quelb::folder_listing
