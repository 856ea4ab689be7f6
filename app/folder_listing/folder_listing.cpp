#include "app/folder_listing/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <compare>
#include <memory>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace quelb::folder_listing {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Failure failure_of(int os_error) {
  switch (os_error) {
    case ENOENT: return Failure::NotFound;
    case ENOTDIR: return Failure::NotAFolder;
    case EACCES:
    case EPERM: return Failure::Denied;
    default: return Failure::Other;
  }
}

std::unexpected<ListError> list_error(int os_error, const std::filesystem::path& folder) {
  return std::unexpected(
      ListError{failure_of(os_error), base::IoError::from_errno(os_error, fmt::format("listing {}", folder.native()))});
}

// The kind from the entry itself, never from what a link points to.
EntryKind kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISREG(mode)) return EntryKind::File;
  if (S_ISLNK(mode)) return EntryKind::Link;
  return EntryKind::Other;
}

EntryKind kind_of(int dir, const dirent& entry) {
  switch (entry.d_type) {
    case DT_DIR: return EntryKind::Folder;
    case DT_REG: return EntryKind::File;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;
  }
  // Some file systems leave the type to a look at the entry.
  struct stat info{};
  if (::fstatat(dir, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  return kind_of(info.st_mode);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names as people read them: a run of digits by its number, ASCII letters in
// either case alike; names equal so are told apart by their bytes.
std::strong_ordering compare_names(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t end_a = i;
      std::size_t end_b = j;
      while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
      while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
      if (auto order = end_a - i <=> end_b - j; order != 0) return order;
      if (auto order = a.substr(i, end_a - i) <=> b.substr(j, end_b - j); order != 0) return order;
      i = end_a;
      j = end_b;
      continue;
    }
    if (auto order = folded(a[i]) <=> folded(b[j]); order != 0) return order;
    ++i;
    ++j;
  }
  if (auto order = (a.size() - i) <=> (b.size() - j); order != 0) return order;
  return a <=> b;
}

// The order a chooser shows: folders first, then the rest, each by name.
bool comes_before(const Entry& a, const Entry& b) {
  const bool folder_a = a.kind == EntryKind::Folder;
  const bool folder_b = b.kind == EntryKind::Folder;
  if (folder_a != folder_b) return folder_a;
  return compare_names(a.name, b.name) < 0;
}

}  // namespace

std::string_view to_string(EntryKind kind) {
  switch (kind) {
    case EntryKind::Folder: return "folder";
    case EntryKind::File: return "file";
    case EntryKind::Link: return "link";
    case EntryKind::Other: break;
  }
  return "other";
}

std::expected<Listing, ListError> list_folder(const std::filesystem::path& folder, Limits limits) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return list_error(errno, folder);
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    const int error = errno;
    ::close(fd);
    return list_error(error, folder);
  }
  Listing listing;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return list_error(errno, folder);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!base::unicode::is_valid_utf8(name)) {
      ++listing.unnamed;
      continue;
    }
    // A folder too big to show whole keeps the entries that come first in the
    // chooser's order, wherever the system puts them: the user sees the top
    // of the list without gaps, not a scatter of names from all through it.
    // The entries kept are a heap whose top is the last of them.
    listing.entries.push_back(Entry{std::string(name), kind_of(::dirfd(dir.get()), *entry)});
    std::ranges::push_heap(listing.entries, comes_before);
    if (listing.entries.size() > limits.max_entries) {
      std::ranges::pop_heap(listing.entries, comes_before);
      listing.entries.pop_back();
      listing.truncated = true;
    }
  }
  std::ranges::sort_heap(listing.entries, comes_before);
  return listing;
}

}  // namespace quelb::folder_listing
