/*
 * Opens, searches and removes folders beneath a root descriptor without following links in the
 * names below it. A relative path first becomes a list of names through names_of, and open_root
 * supplies the descriptor they start from. open_folder then tries a single openat2 call and, on
 * any failure, walks name by name, which can create folders and say which one failed. Two
 * process-wide atomics decide whether openat2 is tried at all. remove_tree works on its own,
 * emptying a folder depth first through descriptors.
 */
#include "core/io/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "base/paths.hpp"

namespace brumo_vpm::io::beneath {

namespace fs = std::filesystem;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;
using base::UniqueFd;

namespace {

// The default argument reads errno at the call, before the message is formatted. Callers that do
// other work first, even joining a path, save errno and pass it in.
std::unexpected<IoError> fail(std::string_view operation, const fs::path& path, int error = errno) {
  return std::unexpected(IoError::from_errno(error, fmt::format("{} {}", operation, path.string())));
}

// Set once openat2 is found refused; counted up by ScopedWalkOnly.
std::atomic<bool> openat2_refused{false};
std::atomic<int> walk_only{0};

// An O_PATH descriptor serves as a starting point for further openat calls but cannot list the
// folder; Read is for callers that need the listing.
int open_flags(Access access) { return O_DIRECTORY | O_CLOEXEC | (access == Access::Read ? O_RDONLY : O_PATH); }

// The whole way in one call; -1 with errno when it cannot be taken so, which
// the walk then tells apart.
int open_with_openat2(int root_fd, std::span<const std::string> names, Access access) {
  // Returning here leaves openat2_refused alone, so a forced walk is not remembered as a refusal
  // by the kernel.
  if (walk_only.load() > 0 || openat2_refused.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  // No names means the root itself, opened as "."; the names a, b give "a/b".
  std::string joined(names.empty() ? std::string_view(".") : std::string_view(names.front()));
  // subspan(1) on an empty span would be undefined, hence the min.
  for (const auto& name : names.subspan(std::min<std::size_t>(1, names.size()))) {
    joined += '/';
    joined += name;
  }
  struct open_how how{};
  how.flags = static_cast<std::uint64_t>(open_flags(access));
  // The kernel applies these to every component, so a link in the middle of the way fails the call
  // just as one at the end does.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, root_fd, joined.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  // These two errors mean the call itself is unavailable, so later calls go straight to the walk.
  // Others, such as ENOENT or ELOOP, concern this path only and keep openat2 in use.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) openat2_refused.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

// What stands at `name` in `folder`, a link not followed; nullopt when
// nothing does.
std::optional<struct stat> status_of(int folder, const char* name) {
  // Any failure gives nullopt, not just a missing entry; errno still holds the reason, and callers
  // that tell the cases apart read it at once.
  struct stat status{};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

// One name after the other, each opened in the folder held before it.
IoResult<UniqueFd> walk(int root_fd, const fs::path& root, std::span<const std::string> names, Missing missing,
                        Access access) {
  // Opening "." yields a separate descriptor, so root_fd stays with the caller. With no names this
  // is already the result and needs the requested access.
  UniqueFd current(::openat(root_fd, ".", open_flags(names.empty() ? access : Access::PathOnly)));
  if (!current.valid()) return fail("open folder", root);
  fs::path reached;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    reached /= names[i];
    // Only the last folder gets the requested access; those on the way need no read permission.
    const int flags = open_flags(i + 1 == names.size() ? access : Access::PathOnly) | O_NOFOLLOW;
    int fd = ::openat(current.get(), name, flags);
    if (fd < 0 && errno == ENOENT && missing == Missing::Create) {
      // EEXIST is accepted because another process may have made the folder since the failed open.
      // The second open uses the same flags, so a link put there meanwhile is still refused.
      if (::mkdirat(current.get(), name, 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        return fail("create folder", root / reached, error);
      }
      fd = ::openat(current.get(), name, flags);
    }
    if (fd < 0) {
      // status_of overwrites errno, so the reason of the failed open is kept first. The look
      // afterwards only picks the clearer message: link, not a folder, or the original error.
      const int error = errno;
      if (auto status = status_of(current.get(), name)) {
        if (S_ISLNK(status->st_mode)) return std::unexpected(link_in_the_way(root, reached));
        if (!S_ISDIR(status->st_mode)) return fail("open folder", root / reached, ENOTDIR);
      }
      return fail("open folder", root / reached, error);
    }
    current = UniqueFd(fd);
  }
  return current;
}

}  // namespace

// Works on the text alone, without touching the disk: "a/./b/../c" gives a, c, and "a/.." gives an
// empty list, meaning the root itself. "a/../../b" fails, since the second ".." finds no name left
// to take back.
IoResult<std::vector<std::string>> names_of(const fs::path& path) {
  if (path.is_absolute() || path.has_root_name() || path.has_root_directory()) {
    return base::io_error(IoErrorKind::InvalidInput, "absolute path is not allowed");
  }
  std::vector<std::string> names;
  for (const auto& part : path) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (names.empty()) {
        return base::io_error(IoErrorKind::InvalidInput,
                              fmt::format("{} leaves the folder it is relative to", base::paths::to_utf8_lossy(path)));
      }
      names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  return names;
}

// An empty root means the current directory. Links in the root path itself are followed; the
// refusal of links starts below it.
IoResult<UniqueFd> open_root(const fs::path& root) {
  UniqueFd fd(::open(root.empty() ? "." : root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return fail("open folder", root);
  return fd;
}

// `names` must be single names without "..", as names_of returns them, because the walk opens each
// one as given. Missing::Create takes effect only in the walk; when openat2 succeeds, nothing was
// missing.
IoResult<UniqueFd> open_folder(int root_fd, const fs::path& root, std::span<const std::string> names, Missing missing,
                               Access access) {
  const int fd = open_with_openat2(root_fd, names, access);
  if (fd >= 0) return UniqueFd(fd);
  // Refused, a link, or missing: the walk makes what is missing and names
  // the link or the failing folder.
  return walk(root_fd, root, names, missing, access);
}

// Returns the first link on the way, relative to the root: for a, b, c with b a link, "a/b". A
// missing name or a plain file ends the search with nullopt, as nothing can stand beneath it.
IoResult<std::optional<fs::path>> find_link(int root_fd, std::span<const std::string> names) {
  UniqueFd current(::openat(root_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return fail("open folder", ".");
  fs::path reached;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char* name = names[i].c_str();
    reached /= names[i];
    auto status = status_of(current.get(), name);
    if (!status) {
      if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
      return fail("metadata", reached);
    }
    if (S_ISLNK(status->st_mode)) return reached;
    // The last name has been looked at by now, so it needs no opening.
    if (!S_ISDIR(status->st_mode) || i + 1 == names.size()) return std::nullopt;
    UniqueFd next(::openat(current.get(), name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) {
      // Replaced since it was looked at: look at it again.
      if (auto again = status_of(current.get(), name); again && S_ISLNK(again->st_mode)) return reached;
      return fail("open folder", reached);
    }
    current = std::move(next);
  }
  return std::nullopt;
}

namespace {

// One folder being emptied: its listing and its name in the folder above.
struct Level {
  // A raw pointer without a destructor: every way out of remove_tree has to closedir it, which
  // also closes the descriptor beneath.
  DIR* listing;
  std::string name;
};

IoResult<void> open_level(std::vector<Level>& levels, int parent, const std::string& name, const fs::path& shown) {
  const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail("remove folder", shown);
  // On success the listing takes over fd; on failure fd is still ours and is closed by hand, after
  // errno is saved.
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail("remove folder", shown, error);
  }
  levels.push_back({listing, name});
  return {};
}

}  // namespace

// Uses a stack of open listings instead of recursion, so one descriptor is held per depth. A file
// or link at `name` is just unlinked. A missing `name` is an error, while entries that vanish
// during the work are not. A failure stops at once and leaves the rest in place.
IoResult<void> remove_tree(int folder_fd, const std::string& name, const fs::path& shown) {
  auto status = status_of(folder_fd, name.c_str());
  if (!status) return fail("remove folder", shown);
  if (!S_ISDIR(status->st_mode)) {
    if (::unlinkat(folder_fd, name.c_str(), 0) != 0) return fail("remove folder", shown);
    return {};
  }
  std::vector<Level> levels;
  const auto close_all = [&] {
    for (auto& level : levels) ::closedir(level.listing);
    levels.clear();
  };
  // The path below `shown` of the folder on top, for messages.
  const auto inside = [&](std::string_view entry) {
    fs::path path = shown;
    // Level 0 is what `shown` already names, so joining starts at 1: with `shown` "p/x", one open
    // subfolder a and entry f, the result is "p/x/a/f".
    for (std::size_t i = 1; i < levels.size(); ++i) path /= levels[i].name;
    return entry.empty() ? path : path / std::string(entry);
  };
  if (auto opened = open_level(levels, folder_fd, name, shown); !opened) return opened;
  while (!levels.empty()) {
    const int here = ::dirfd(levels.back().listing);
    // readdir returns null both at the end and on error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(levels.back().listing);
    if (entry == nullptr) {
      if (const int error = errno; error != 0) {
        auto failed = fail("read directory", inside({}), error);
        close_all();
        return failed;
      }
      const std::string done = std::move(levels.back().name);
      const fs::path shown_done = inside({});
      ::closedir(levels.back().listing);
      levels.pop_back();
      // After the pop, the level on top is the parent of the finished folder; for the outermost
      // one it is the caller's descriptor.
      const int parent = levels.empty() ? folder_fd : ::dirfd(levels.back().listing);
      if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        auto failed = fail("remove folder", shown_done);
        close_all();
        return failed;
      }
      continue;
    }
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    bool folder = entry->d_type == DT_DIR;
    // Some file systems do not report the type, so it is looked up. If that fails, the entry goes
    // to unlinkat below, which settles it.
    if (entry->d_type == DT_UNKNOWN) {
      auto child_status = status_of(here, entry->d_name);
      folder = child_status && S_ISDIR(child_status->st_mode);
    }
    if (folder) {
      const fs::path shown_child = inside(child);
      auto opened = open_level(levels, here, std::string(child), shown_child);
      // The new level is now on top, so the next round reads the child; this listing resumes where
      // it stopped once the child is gone.
      if (opened) continue;
      // Replaced by a file or a link since it was listed: removed as such below.
      if (const auto error = opened.error().os_error(); error != ENOTDIR && error != ELOOP) {
        close_all();
        return opened;
      }
    }
    if (::unlinkat(here, entry->d_name, 0) != 0 && errno != ENOENT) {
      const int error = errno;
      auto failed = fail("remove file", inside(child), error);
      close_all();
      return failed;
    }
  }
  return {};
}

// `link` is relative to `root`, as walk passes it. An empty root has neither a file name nor a
// parent and is kept as it is.
IoError link_in_the_way(const fs::path& root, const fs::path& link) {
  // "/p/Project/" and "/p/Project" name one project.
  const fs::path project = root.has_filename() || !root.has_parent_path() ? root : root.parent_path();
  return IoError(IoErrorKind::InvalidInput,
                 fmt::format("\"{}\" in the project {} is a link, and QUELB changes nothing in a project through a "
                             "link. Replace the link with a real folder or file (a copy of what it points to), then "
                             "try again",
                             base::paths::to_utf8_lossy(link), base::paths::to_utf8_lossy(project)));
}

// While at least one of these objects lives, every thread's open_folder uses the walk. A count
// rather than a flag lets scopes nest or overlap: the first to end does not switch openat2 back on
// for the others.
ScopedWalkOnly::ScopedWalkOnly() { walk_only.fetch_add(1); }
ScopedWalkOnly::~ScopedWalkOnly() { walk_only.fetch_sub(1); }

}  // namespace brumo_vpm::io::beneath
