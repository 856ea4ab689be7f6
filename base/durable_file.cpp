#include "base/durable_file.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/tasks.hpp"

namespace base {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "base::durable_file";
constexpr mode_t kCreateMode = 0600;

thread_local ScopedDurableFaults* innermost_faults = nullptr;

std::unexpected<IoError> os_failure(std::string_view operation, const fs::path& path, int error) {
  return std::unexpected(IoError::from_errno(error, fmt::format("{} {}", operation, path.string())));
}

// The process's umask without changing it: umask(2) can only be read by
// setting it, which races with every other thread that creates files.
mode_t current_umask() {
  if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    bool found = false;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
      found = std::sscanf(line, "Umask: %o", &value) == 1;
    }
    std::fclose(status);
    if (found) return static_cast<mode_t>(value & 0777);
  }
  return 022;
}

// Where one write happens: the folder as a descriptor (AT_FDCWD for a write
// given whole paths) and the names in it, with the paths the messages and the
// fault hooks see.
struct Place {
  int folder;                   // AT_FDCWD, or the target's folder
  const fs::path& target_name;  // relative to `folder`
  const fs::path& target;       // as shown
  bool follow;                  // whether a link at the target counts as the file it points at
};

// The mode the new content should have: the replaced file's own, else what
// `secrecy` asks for a new file.
mode_t final_mode(const Place& place, FileSecrecy secrecy) {
  struct stat existing{};
  if (::fstatat(place.folder, place.target_name.c_str(), &existing, place.follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(existing.st_mode)) {
    return existing.st_mode & 07777;
  }
  if (secrecy == FileSecrecy::Secret) return kCreateMode;
  return 0666 & ~current_umask();
}

// The temporary file while it exists: closed and removed unless the write
// reaches its rename.
class TempFile {
 public:
  TempFile(int fd, int folder, fs::path name, fs::path shown)
      : fd_(fd), folder_(folder), name_(std::move(name)), path_(std::move(shown)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  int fd() const { return fd_; }
  // Relative to the folder of the write.
  const fs::path& name() const { return name_; }
  // As shown.
  const fs::path& path() const { return path_; }
  // Linux closes the descriptor even when close reports EINTR.
  int close() {
    int result = ::close(std::exchange(fd_, -1));
    return result != 0 && errno != EINTR ? errno : 0;
  }
  // The file now has another name (or none); nothing is left to remove.
  void renamed() { name_.clear(); }

 private:
  int fd_;
  int folder_;
  fs::path name_;
  fs::path path_;
};

std::optional<IoError> injected(DurableStep step, const fs::path& file, const fs::path& target,
                                std::size_t* write_size = nullptr) {
  if (innermost_faults == nullptr) return std::nullopt;
  DurableStepCall call{step, file, target, write_size};
  return ScopedDurableFaults::check(call);
}

// `shown_folder` is what the messages put before a name in `place.folder`.
IoResult<TempFile> create_temp_sibling(const Place& place, const fs::path& shown_folder,
                                       const std::optional<fs::path>& given) {
  for (std::uint32_t n = 0;; ++n) {
    fs::path name = given ? *given : durable_temp_path(place.target_name, n);
    fs::path candidate = shown_folder.empty() ? name : shown_folder / name;
    if (auto fault = injected(DurableStep::CreateTemp, candidate, place.target)) return std::unexpected(*fault);
    int fd;
    do {
      fd = ::openat(place.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kCreateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return IoResult<TempFile>(std::in_place, fd, place.folder, std::move(name), std::move(candidate));
    if (errno != EEXIST || given || n == UINT32_MAX) return os_failure("create", candidate, errno);
  }
}

// Left to the final fsync, a file of many megabytes is first copied into the
// page cache while the disk waits, then written out while the caller waits.
// Writing it back piece by piece as the copy goes on overlaps the two: a
// 21 MB file took 12-14 ms to write and sync, now 7-8 ms. The writeback is
// only started here; the fsync still decides whether the bytes are on disk.
constexpr std::size_t kWritebackPiece = std::size_t{1} << 20;

IoResult<void> write_all(const TempFile& file, const fs::path& target, std::string_view bytes) {
  off_t written_out = 0;    // bytes whose writeback has been started
  std::size_t pending = 0;  // bytes written since then
  while (!bytes.empty()) {
    std::size_t size = std::min(bytes.size(), kWritebackPiece);
    if (auto fault = injected(DurableStep::Write, file.path(), target, &size)) return std::unexpected(*fault);
    ssize_t written = size == 0 ? 0 : ::write(file.fd(), bytes.data(), std::min(size, bytes.size()));
    if (written < 0) {
      if (errno == EINTR) continue;
      return os_failure("write", file.path(), errno);
    }
    if (written == 0) {
      return io_error(IoErrorKind::Other, fmt::format("write {}: failed to write whole buffer", file.path().string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
    pending += static_cast<std::size_t>(written);
    if (pending >= kWritebackPiece) {
      (void)::sync_file_range(file.fd(), written_out, static_cast<off_t>(pending), SYNC_FILE_RANGE_WRITE);
      written_out += static_cast<off_t>(pending);
      pending = 0;
    }
  }
  return {};
}

void sync_folder(const Place& place) {
  fs::path folder = place.target.parent_path();
  if (folder.empty()) folder = ".";
  std::optional<IoError> failure = injected(DurableStep::SyncFolder, folder, place.target);
  if (!failure) {
    // Opened again for reading: the folder's own descriptor may be a path only.
    const char* name = place.folder == AT_FDCWD ? folder.c_str() : ".";
    int fd = ::openat(place.folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
      failure = IoError::from_errno(errno, fmt::format("sync folder {}", folder.string()));
    }
    if (fd >= 0) ::close(fd);
  }
  if (failure) {
    log_warn(kLogTarget, "could not sync the folder of {}: {}", place.target.string(), failure->describe());
  }
}

// Giving back a replaced file's storage (dropping its cached pages, freeing
// its blocks) happens when its last descriptor closes, which for a file of
// many megabytes takes about as long as writing it. A descriptor held across
// the rename lets the rename return at once; the replaced file is then
// closed on a thread of its own. Small files are not worth the thread.
constexpr off_t kReleaseAside = off_t{1} << 20;

int hold_replaced(const Place& place) {
  int fd = ::openat(place.folder, place.target_name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat held{};
  if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode) || held.st_size < kReleaseAside) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void release_aside(int fd) {
  if (fd >= 0) tasks::run_aside([fd] { ::close(fd); });
}

}  // namespace

fs::path durable_temp_path(const fs::path& target, std::uint32_t n) {
  fs::path sibling = target;
  sibling += ".temp." + std::to_string(n);
  return sibling;
}

IoResult<void> write_file_durably(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) {
  return write_file_durably(path, bytes, secrecy, std::nullopt);
}

namespace {

IoResult<void> write_durably(const Place& place, const fs::path& shown_folder, std::string_view bytes,
                             FileSecrecy secrecy, const std::optional<fs::path>& temp_name) {
  const fs::path& path = place.target;
  auto file = create_temp_sibling(place, shown_folder, temp_name);
  if (!file) return std::unexpected(std::move(file.error()));
  const fs::path& temp = file->path();

  if (auto written = write_all(*file, path, bytes); !written) return written;

  if (mode_t mode = final_mode(place, secrecy); mode != kCreateMode) {
    if (auto fault = injected(DurableStep::SetMode, temp, path)) return std::unexpected(*fault);
    if (::fchmod(file->fd(), mode) != 0) return os_failure("set the mode of", temp, errno);
  }
  if (auto fault = injected(DurableStep::Sync, temp, path)) return std::unexpected(*fault);
  if (::fsync(file->fd()) != 0) return os_failure("sync", temp, errno);
  if (auto fault = injected(DurableStep::Close, temp, path)) return std::unexpected(*fault);
  if (int error = file->close(); error != 0) return os_failure("close", temp, error);

  if (auto fault = injected(DurableStep::Rename, temp, path)) return std::unexpected(*fault);
  const int replaced = hold_replaced(place);
  if (::renameat(place.folder, file->name().c_str(), place.folder, place.target_name.c_str()) != 0) {
    const int error = errno;
    if (replaced >= 0) ::close(replaced);
    return std::unexpected(IoError::from_errno(error, fmt::format("rename {} to {}", temp.string(), path.string())));
  }
  file->renamed();
  sync_folder(place);
  release_aside(replaced);
  return {};
}

bool is_file_name(const fs::path& name) { return !name.empty() && name != "." && name != ".."; }

}  // namespace

IoResult<void> write_file_durably(const fs::path& path, std::string_view bytes, FileSecrecy secrecy,
                                  const std::optional<fs::path>& temp_path) {
  if (!is_file_name(path.filename())) {
    return io_error(IoErrorKind::InvalidInput, fmt::format("cannot replace {}: not a file name", path.string()));
  }
  return write_durably({AT_FDCWD, path, path, true}, {}, bytes, secrecy, temp_path);
}

IoResult<void> write_file_durably_at(int folder_fd, const fs::path& folder, const fs::path& name,
                                     std::string_view bytes, FileSecrecy secrecy,
                                     const std::optional<fs::path>& temp_name) {
  const fs::path shown = folder / name;
  if (!is_file_name(name) || name.has_parent_path() || (temp_name && !is_file_name(*temp_name)) ||
      (temp_name && temp_name->has_parent_path())) {
    return io_error(IoErrorKind::InvalidInput, fmt::format("cannot replace {}: not a file name", shown.string()));
  }
  return write_durably({folder_fd, name, shown, false}, folder, bytes, secrecy, temp_name);
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) {
    return std::unexpected(IoError::from_errno(errno, fmt::format("rename {} to {}", from.string(), to.string())));
  }
  struct stat source{};
  if (::lstat(from.c_str(), &source) != 0) return os_failure("rename", from, errno);
  if (S_ISDIR(source.st_mode)) {
    struct stat existing{};
    if (::lstat(to.c_str(), &existing) == 0) return os_failure("rename to", to, EEXIST);
    if (::rename(from.c_str(), to.c_str()) != 0) {
      return std::unexpected(IoError::from_errno(errno, fmt::format("rename {} to {}", from.string(), to.string())));
    }
    return {};
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    return std::unexpected(IoError::from_errno(errno, fmt::format("link {} to {}", from.string(), to.string())));
  }
  ::unlink(from.c_str());
  return {};
}

void sync_folder_names(const fs::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    log_warn(kLogTarget, "could not sync the folder {}: {}", folder.string(),
             IoError::from_errno(errno, "sync").message());
  }
  if (fd >= 0) ::close(fd);
}

std::string_view to_string(DurableStep step) {
  switch (step) {
    case DurableStep::CreateTemp: return "create_temp";
    case DurableStep::Write: return "write";
    case DurableStep::SetMode: return "set_mode";
    case DurableStep::Sync: return "sync";
    case DurableStep::Close: return "close";
    case DurableStep::Rename: return "rename";
    case DurableStep::SyncFolder: return "sync_folder";
  }
  return "?";
}

ScopedDurableFaults::ScopedDurableFaults(DurableFaultHook hook)
    : hook_(std::move(hook)), previous_(std::exchange(innermost_faults, this)) {}

ScopedDurableFaults::~ScopedDurableFaults() { innermost_faults = previous_; }

std::optional<IoError> ScopedDurableFaults::check(DurableStepCall& call) {
  for (ScopedDurableFaults* faults = innermost_faults; faults != nullptr; faults = faults->previous_) {
    if (faults->hook_) {
      if (auto error = faults->hook_(call)) return error;
    }
  }
  return std::nullopt;
}

}  // namespace base
