/*
 * Moves a file or folder into a trash by renaming it, so nothing is copied. move_to_trash picks
 * the trash by device number: the home trash when it shares the device of the item's parent
 * folder, else one at the top of the item's mount. Opening that trash creates and checks its
 * folders, and the resulting TrashDir goes to trash_into. There the info file is written before
 * the item moves, and taken away again when a later step fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "app/platform/linux/trash_dirs.hpp"
#include "app/platform/trash.hpp"
#include "base/descriptor_io.hpp"
#include "base/unique_fd.hpp"

namespace quelb::platform {
namespace trash_detail {
namespace {

namespace fs = std::filesystem;

base::IoError os_error(int error, std::string_view what, const fs::path& path) {
  return base::IoError::from_errno(error, fmt::format("{} {}", what, path.string()));
}

// A folder of our own at `path`: created with `mode` when missing, refused
// when a link, a file or (with `owner`) another user's folder stands there.
base::IoResult<void> ensure_private_folder(const fs::path& path, std::optional<uid_t> owner = std::nullopt) {
  // EEXIST is no failure yet: lstat below looks at what stands there, and as it does not follow
  // links, a link to a folder is turned down like a file.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(os_error(errno, "failed to create", path));
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return std::unexpected(os_error(errno, "failed to examine", path));
  if (!S_ISDIR(info.st_mode)) {
    return base::io_error(base::IoErrorKind::InvalidData, fmt::format("{} is not a folder", path.string()));
  }
  if (owner && info.st_uid != *owner) {
    return base::io_error(base::IoErrorKind::InvalidData, fmt::format("{} belongs to another user", path.string()));
  }
  return {};
}

base::IoResult<void> ensure_files_and_info(const fs::path& root) {
  if (auto files = ensure_private_folder(root / "files"); !files) return files;
  return ensure_private_folder(root / "info");
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

base::UniqueFd open_folder(const fs::path& path) {
  return base::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

}  // namespace

std::optional<fs::path> home_trash_location() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
    return fs::path(data) / "Trash";
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return fs::path(home) / ".local/share/Trash";
  }
  return std::nullopt;
}

base::IoResult<TrashDir> open_home_trash(const fs::path& location) {
  std::error_code error;
  fs::create_directories(location.parent_path(), error);
  if (error) return std::unexpected(os_error(error.value(), "failed to create", location.parent_path()));
  if (auto root = ensure_private_folder(location); !root) return std::unexpected(root.error());
  if (auto parts = ensure_files_and_info(location); !parts) return std::unexpected(parts.error());
  return TrashDir{location, std::nullopt};
}

base::IoResult<TrashDir> open_top_trash(const fs::path& top, uid_t uid) {
  const fs::path shared = top / ".Trash";
  struct stat info{};
  // A shared trash counts only as a real sticky folder: a link or a folder
  // anyone may empty would let another user read or swap our items.
  if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0) {
    const fs::path own = shared / std::to_string(uid);
    // A failure here is not reported: the .Trash-uid folder below is tried instead, and only its
    // errors reach the caller.
    if (ensure_private_folder(own, uid) && ensure_files_and_info(own)) return TrashDir{own, top};
  }
  const fs::path own = top / (".Trash-" + std::to_string(uid));
  if (auto root = ensure_private_folder(own, uid); !root) return std::unexpected(root.error());
  if (auto parts = ensure_files_and_info(own); !parts) return std::unexpected(parts.error());
  return TrashDir{own, top};
}

// Climbs while the parent is on the same device. With a disk mounted at /mnt/usb,
// /mnt/usb/docs/old goes up to /mnt/usb and stops, because /mnt has another device number. A
// parent that cannot be examined ends the climb too.
fs::path mount_top(const fs::path& folder, dev_t device) {
  fs::path top = folder;
  while (top.has_relative_path()) {
    const fs::path up = top.parent_path();
    struct stat info{};
    if (::stat(up.c_str(), &info) != 0 || info.st_dev != device) break;
    top = up;
  }
  return top;
}

std::string encode_trash_path(std::string_view path) {
  static constexpr std::string_view kKeep = "-_.!~*'()/";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    // Works on bytes, not characters: a space becomes %20 and a UTF-8 é becomes %C3%A9. The cast
    // keeps bytes from 0x80 up from being negative where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
    if (alnum || kKeep.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else {
      out += fmt::format("%{:02X}", byte);
    }
  }
  return out;
}

base::IoResult<fs::path> trash_into(const TrashDir& trash, const fs::path& item) {
  const std::string name = item.filename().string();
  if (name.empty() || name == "." || name == "..") {
    return base::io_error(base::IoErrorKind::InvalidInput, fmt::format("cannot move {} to the trash", item.string()));
  }
  const fs::path files_path = trash.root / "files";
  const fs::path info_path = trash.root / "info";
  const auto files = open_folder(files_path);
  if (!files.valid()) return std::unexpected(os_error(errno, "failed to open", files_path));
  const auto info = open_folder(info_path);
  if (!info.valid()) return std::unexpected(os_error(errno, "failed to open", info_path));

  // On a mount, /mnt/usb/docs/a.txt with relative_to /mnt/usb is stored as docs/a.txt, which still
  // holds when the disk is mounted elsewhere.
  const std::string stored = trash.relative_to ? item.lexically_relative(*trash.relative_to).string() : item.string();
  const std::string content =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", encode_trash_path(stored), deletion_date());

  for (unsigned number = 1;; ++number) {
    // For a.txt the names tried are a.txt, a.txt.2, a.txt.3 and so on, each with an info file such
    // as a.txt.2.trashinfo.
    const std::string candidate = number == 1 ? name : fmt::format("{}.{}", name, number);
    const std::string info_name = candidate + ".trashinfo";
    base::UniqueFd file(
        ::openat(info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file.valid()) {
      if (errno == EEXIST) continue;
      return std::unexpected(os_error(errno, "failed to create", info_path / info_name));
    }
    auto drop_info = [&] { ::unlinkat(info.get(), info_name.c_str(), 0); };
    // An entry left in files/ without its info file still holds the name.
    struct stat existing{};
    // renameat would silently replace a file of that name, so the claim is given up and the next
    // number tried.
    if (::fstatat(files.get(), candidate.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
      file.reset();
      drop_info();
      continue;
    }
    // The content is flushed before the item moves, so a full disk shows up while the item is
    // still in its place.
    int write_error = base::write_all(file.get(), content);
    if (write_error == 0 && ::fsync(file.get()) != 0) write_error = errno;
    if (write_error != 0) {
      file.reset();
      drop_info();
      return std::unexpected(os_error(write_error, "failed to write", info_path / info_name));
    }
    // Some file systems report a failed write only on close, so its result counts as well.
    if (const int error = file.close(); error != 0) {
      drop_info();
      return std::unexpected(os_error(error, "failed to write", info_path / info_name));
    }
    if (::renameat(AT_FDCWD, item.c_str(), files.get(), candidate.c_str()) != 0) {
      // Saved first, because unlinkat in drop_info may overwrite errno.
      const int error = errno;
      drop_info();
      // A rename cannot cross mount points, even between two mounts of one file system, so equal
      // device numbers do not rule this out.
      if (error == EXDEV) {
        return base::io_error(base::IoErrorKind::Unsupported,
                              fmt::format("cannot move {} to the trash in {}: it is on another file system",
                                          item.string(), trash.root.string()));
      }
      return std::unexpected(os_error(error, "failed to move to the trash:", item));
    }
    return files_path / candidate;
  }
}

}  // namespace trash_detail

base::IoResult<void> move_to_trash(const std::filesystem::path& path) {
  using namespace trash_detail;
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path item = fs::absolute(path, error).lexically_normal();
  if (error) return std::unexpected(os_error(error.value(), "failed to resolve", path));
  // /tmp/old/ has an empty file name after its last slash and becomes /tmp/old. The root / stays
  // as it is, and trash_into refuses its empty name.
  if (!item.has_filename() && item.has_relative_path()) item = item.parent_path();

  struct stat own{};
  // lstat, so that a link counts as itself and can be trashed even when its target is gone.
  if (::lstat(item.c_str(), &own) != 0) return std::unexpected(os_error(errno, "cannot move to the trash:", item));
  // Renaming takes the entry out of its parent folder, so the parent's device decides which trash
  // can take it, not that of a link's target.
  const fs::path parent = item.parent_path();
  struct stat folder{};
  if (::stat(parent.c_str(), &folder) != 0) return std::unexpected(os_error(errno, "failed to examine", parent));

  // The home trash serves every item on the file system it lives on; the
  // nearest existing folder on its way tells which file system that is.
  if (const auto home = home_trash_location()) {
    // Before its first use ~/.local/share/Trash may be missing; the climb then ends at, say,
    // ~/.local, on whose file system the folders will be created.
    fs::path probe = *home;
    struct stat info{};
    while (::stat(probe.c_str(), &info) != 0 && probe.has_relative_path()) probe = probe.parent_path();
    if (info.st_dev == folder.st_dev) {
      auto trash = open_home_trash(*home);
      // A home trash on the right device that fails to open ends the call; the mount's own trash
      // is not tried.
      if (!trash) return std::unexpected(trash.error().with_context("the trash cannot be used"));
      auto moved = trash_into(*trash, item);
      if (!moved) return std::unexpected(moved.error());
      return {};
    }
  }
  const fs::path top = mount_top(parent, folder.st_dev);
  auto trash = open_top_trash(top, ::getuid());
  if (!trash) {
    return base::io_error(base::IoErrorKind::Unsupported,
                          fmt::format("cannot move {} to the trash: the file system mounted at {} has no usable trash "
                                      "({})",
                                      item.string(), top.string(), trash.error().describe()));
  }
  auto moved = trash_into(*trash, item);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

}  // namespace quelb::platform
