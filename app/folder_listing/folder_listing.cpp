#include "app/folder_listing/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    case ENOENT:
      return Failure::NotFound;
    case ENOTDIR:
      return Failure::NotAFolder;
    case EACCES:
    case EPERM:
      return Failure::Denied;
    default:
      return Failure::Other;
  }
}

std::unexpected<ListError> list_error(int os_error, const std::filesystem::path& folder) {
  return std::unexpected(ListError{failure_of(os_error),
                                   base::IoError::from_errno(os_error, fmt::format("listing {}", folder.native()))});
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
    case DT_DIR:
      return EntryKind::Folder;
    case DT_REG:
      return EntryKind::File;
    case DT_LNK:
      return EntryKind::Link;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;
  }
  // Some file systems leave the type to a look at the entry.
  struct stat info {};
  if (::fstatat(dir, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
  return kind_of(info.st_mode);
}

}  // namespace

std::string_view to_string(EntryKind kind) {
  switch (kind) {
    case EntryKind::Folder:
      return "folder";
    case EntryKind::File:
      return "file";
    case EntryKind::Link:
      return "link";
    case EntryKind::Other:
      break;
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
    if (listing.entries.size() == limits.max_entries) {
      listing.truncated = true;
      break;
    }
    listing.entries.push_back(Entry{std::string(name), kind_of(::dirfd(dir.get()), *entry)});
  }
  return listing;
}

}  // namespace quelb::folder_listing
