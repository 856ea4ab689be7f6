#include "core/io/environment_io.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/io/writer_lock.hpp"

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on
#endif

namespace brumo_vpm::io {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::io";

IoError os_error(std::string_view operation, const fs::path& path, int error = errno) {
  return IoError::from_errno(error, fmt::format("{} {}", operation, path.string()));
}

std::unexpected<IoError> fail(std::string_view operation, const fs::path& path, int error = errno) {
  return std::unexpected(os_error(operation, path, error));
}

IoError from_error_code(std::string_view operation, const fs::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error(operation, path, ec.value());
  }
  return IoError(IoErrorKind::Other, fmt::format("{} {}: {}", operation, path.string(), ec.message()));
}

class PosixFile final : public File {
 public:
  PosixFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("read", path_);
    }
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return base::io_error(IoErrorKind::InvalidInput, fmt::format("read {}: offset out of range", path_.string()));
    }
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("read", path_);
    }
  }
  IoResult<std::size_t> write(std::string_view bytes) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("write", path_);
    }
  }
  IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) override {
    int whence = from == SeekFrom::Start ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (at < 0) return fail("seek", path_);
    return static_cast<std::uint64_t>(at);
  }
  IoResult<void> flush() override { return {}; }  // nothing is buffered above the descriptor
  IoResult<void> sync_all() override {
    if (::fsync(fd_) != 0) return fail("sync", path_);
    return {};
  }
  IoResult<void> close() override {
    if (fd_ < 0) return {};
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return fail("close", path_);
    return {};
  }

 private:
  int fd_;
  fs::path path_;
};

class PosixReadDir final : public ReadDir {
 public:
  PosixReadDir(DIR* dir, fs::path path) : dir_(dir), path_(std::move(path)) {}
  ~PosixReadDir() override { ::closedir(dir_); }

  std::optional<IoResult<DirEntry>> next() override {
    for (;;) {
      errno = 0;
      dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        if (errno != 0) return IoResult<DirEntry>(fail("read directory", path_));
        return std::nullopt;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::optional<FileType> type;
      switch (entry->d_type) {
        case DT_UNKNOWN: break;
        case DT_REG: type = FileType{.is_file = true}; break;
        case DT_DIR: type = FileType{.is_dir = true}; break;
        case DT_LNK: type = FileType{.is_symlink = true}; break;
        default: type = FileType{}; break;
      }
      return IoResult<DirEntry>(DirEntry(path_, std::string(name), type));
    }
  }

 private:
  DIR* dir_;
  fs::path path_;
};

FileType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return {.is_file = true};
  if (S_ISDIR(mode)) return {.is_dir = true};
  if (S_ISLNK(mode)) return {.is_symlink = true};
  return {};
}

}  // namespace

IoResult<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) return std::unexpected(written.error());
    if (*written == 0) return base::io_error(IoErrorKind::Other, "failed to write whole buffer");
    bytes.remove_prefix(*written);
  }
  return {};
}

IoResult<FileType> DirEntry::file_type() const {
  if (type_) return *type_;
  struct stat st{};
  fs::path full = folder_ / name_;
  if (::lstat(full.c_str(), &st) != 0) return fail("metadata", full);
  return type_from_mode(st.st_mode);
}

// ---- EnvironmentIo: operations shared by every implementation ----

IoResult<std::unique_ptr<File>> EnvironmentIo::open(const fs::path& path) const {
  return open_with_options({.read = true}, path);
}

IoResult<std::unique_ptr<File>> EnvironmentIo::create(const fs::path& path) const {
  return open_with_options({.read = true, .write = true, .truncate = true, .create = true}, path);
}

IoResult<std::unique_ptr<File>> EnvironmentIo::create_new(const fs::path& path) const {
  return open_with_options({.read = true, .write = true, .create_new = true}, path);
}

IoResult<void> EnvironmentIo::write_unsynced(const fs::path& path, std::string_view bytes) const {
  auto file = open_with_options({.write = true, .truncate = true, .create = true}, path);
  if (!file) return std::unexpected(file.error());
  if (auto written = (*file)->write_all(bytes); !written) return written;
  return (*file)->close();
}

IoResult<void> EnvironmentIo::write(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  auto file = open_with_options({.write = true, .truncate = true, .create = true, .secrecy = secrecy}, path);
  if (!file) return std::unexpected(file.error());
  if (auto r = (*file)->write_all(bytes); !r) return r;
  if (auto r = (*file)->flush(); !r) return r;
  if (auto r = (*file)->sync_all(); !r) return r;
  return (*file)->close();
}

IoResult<void> EnvironmentIo::write_atomic(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  auto target = resolve(path);
  if (!target) return std::unexpected(target.error());
  return base::write_file_durably(*target, bytes, secrecy);
}

bool EnvironmentIo::is_file(const fs::path& path) const {
  auto meta = metadata(path);
  return meta && meta->is_file;
}

bool EnvironmentIo::is_dir(const fs::path& path) const {
  auto meta = metadata(path);
  return meta && meta->is_dir;
}

// ---- the real file system ----

IoResult<void> RootedEnvironmentIo::create_dir_all(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  std::error_code ec;
  fs::create_directories(*full, ec);
  if (ec) return std::unexpected(from_error_code("create folder", *full, ec));
  return {};
}

IoResult<void> RootedEnvironmentIo::create_dir(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  if (::mkdir(full->c_str(), 0777) != 0) return fail("create folder", *full);
  return {};
}

IoResult<void> RootedEnvironmentIo::remove_file(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  if (::unlink(full->c_str()) != 0) return fail("remove file", *full);
  return {};
}

IoResult<void> RootedEnvironmentIo::remove_dir(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  if (::rmdir(full->c_str()) != 0) return fail("remove folder", *full);
  return {};
}

IoResult<void> RootedEnvironmentIo::remove_dir_all(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  // A missing folder or a file is an error, and a link is removed rather than
  // followed.
  struct stat st{};
  if (::lstat(full->c_str(), &st) != 0) return fail("remove folder", *full);
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(full->c_str()) != 0) return fail("remove folder", *full);
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail("remove folder", *full, ENOTDIR);
  std::error_code ec;
  fs::remove_all(*full, ec);
  if (ec) return std::unexpected(from_error_code("remove folder", *full, ec));
  return {};
}

IoResult<void> RootedEnvironmentIo::rename(const fs::path& from, const fs::path& to) const {
  auto full_from = resolve(from);
  if (!full_from) return std::unexpected(full_from.error());
  auto full_to = resolve(to);
  if (!full_to) return std::unexpected(full_to.error());
  if (::rename(full_from->c_str(), full_to->c_str()) != 0) {
    return std::unexpected(
        IoError::from_errno(errno, fmt::format("rename {} to {}", full_from->string(), full_to->string())));
  }
  return {};
}

IoResult<FileMetadata> RootedEnvironmentIo::metadata(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  struct stat st{};
  if (::stat(full->c_str(), &st) != 0) return fail("metadata", *full);
  return type_from_mode(st.st_mode);
}

IoResult<FileMetadata> RootedEnvironmentIo::symlink_metadata(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  struct stat st{};
  if (::fstatat(AT_FDCWD, full->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail("metadata", *full);
  return type_from_mode(st.st_mode);
}

IoResult<std::unique_ptr<ReadDir>> RootedEnvironmentIo::read_dir(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  int fd = ::open(full->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("read directory", *full);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return fail("read directory", *full, error);
  }
  return std::make_unique<PosixReadDir>(dir, *full);
}

IoResult<std::unique_ptr<File>> RootedEnvironmentIo::open_with_options(const FileOpenOptions& options,
                                                                       const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  int flags = O_CLOEXEC;
  bool writes = options.write || options.append;
  if (options.read && writes) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else if (options.read) flags |= O_RDONLY;
  else return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: no access mode", full->string()));
  if (options.append) flags |= O_APPEND;
  if (options.truncate) {
    if (!writes) {
      return base::io_error(IoErrorKind::InvalidInput,
                            fmt::format("open {}: truncate needs write access", full->string()));
    }
    flags |= O_TRUNC;
  }
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  if (options.writer_lock && !(options.create_new && writes)) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("open {}: a writer's lock needs a new file open for writing", full->string()));
  }
  if (options.regular_only) flags |= O_NONBLOCK;
  int fd = ::open(full->c_str(), flags, options.secrecy == FileSecrecy::Secret ? 0600 : 0666);
  if (fd < 0) return fail("open", *full);
  auto file = std::make_unique<PosixFile>(fd, *full);
  if (options.regular_only) {
    struct stat status{};
    if (::fstat(fd, &status) != 0) return fail("metadata", *full);
    if (!S_ISREG(status.st_mode)) {
      return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: not a regular file", full->string()));
    }
    // Reads of the regular file it is then block as usual.
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail("open", *full);
  }
  if (options.writer_lock) {
    if (auto held = hold_writer_lock(fd, *full); !held) return std::unexpected(held.error());
  }
  return file;
}

IoResult<std::unique_ptr<File>> RootedEnvironmentIo::open_unheld(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  // Without waiting: neither for a FIFO's writer nor for a lock.
  const int fd = ::openat(AT_FDCWD, full->c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return fail("open", *full);
  auto file = std::make_unique<PosixFile>(fd, *full);
  struct stat opened{};
  if (::fstat(fd, &opened) != 0) return fail("metadata", *full);
  if (!S_ISREG(opened.st_mode)) {
    return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: not a regular file", full->string()));
  }
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail("open", *full);
  auto unheld = try_exclusive_lock(fd, *full);
  if (!unheld) return std::unexpected(unheld.error());
  if (!*unheld) return nullptr;
  struct stat named{};
  if (::fstatat(AT_FDCWD, full->c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return nullptr;
  }
  return file;
}

// ---- path resolution ----

DefaultEnvironmentIo::DefaultEnvironmentIo(fs::path root) : RootedEnvironmentIo(std::move(root)) {}

IoResult<DefaultEnvironmentIo> DefaultEnvironmentIo::new_default() {
  auto base_folder = local_app_data_folder();
  if (!base_folder) return std::unexpected(base_folder.error());
  fs::path root = *base_folder / kDataFolderName;
  base::log_debug(kLogTarget, "initializing EnvironmentIo with config folder {}", root.string());
  return DefaultEnvironmentIo(std::move(root));
}

IoResult<fs::path> DefaultEnvironmentIo::resolve(const fs::path& path) const { return root() / path; }

namespace {

// Writes `target` (absolute) whole through a sibling that is a temporary
// entry recorded in `data`.
IoResult<void> write_recorded(const EnvironmentIo& data, const fs::path& target, std::string_view bytes,
                              FileSecrecy secrecy) {
  const std::string name = target.filename().native();
  // Unsynced: these writes are many and small, and a leftover that a power
  // cut left without its record is only a few bytes that nothing reads.
  auto entry = TemporaryEntry::announce(
      data, target.parent_path(), [&](std::string_view id) { return name + ".temp." + std::string(id); },
      TemporaryEntry::Sync::No);
  if (!entry) return std::unexpected(entry.error());
  auto written = base::write_file_durably(target, bytes, secrecy, entry->path());
  // Renamed over the target, or removed on failure.
  entry->release();
  return written;
}

std::mutex project_records_mutex;
std::shared_ptr<const DefaultEnvironmentIo> project_records;

}  // namespace

IoResult<void> DefaultEnvironmentIo::write_atomic(const fs::path& path, std::string_view bytes,
                                                  FileSecrecy secrecy) const {
  auto target = resolve(path);
  if (!target) return std::unexpected(target.error());
  return write_recorded(*this, *target, bytes, secrecy);
}

void set_project_write_records(std::shared_ptr<const DefaultEnvironmentIo> data) {
  std::lock_guard lock(project_records_mutex);
  project_records = std::move(data);
}

std::shared_ptr<const DefaultEnvironmentIo> project_write_records() {
  std::lock_guard lock(project_records_mutex);
  return project_records;
}

IoResult<void> ProjectFolderIo::write_atomic(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  const std::shared_ptr<const DefaultEnvironmentIo> records = project_write_records();
  if (!records) return EnvironmentIo::write_atomic(path, bytes, secrecy);
  auto target = resolve(path);
  if (!target) return std::unexpected(target.error());
  return write_recorded(*records, *target, bytes, secrecy);
}

IoResult<fs::path> ProjectFolderIo::resolve(const fs::path& path) const {
#ifdef _WIN32
  bool escapes = leaves_folder_on_windows(base::paths::to_utf8_lossy(path));
#else
  bool escapes = path.is_absolute();
#endif
  if (escapes) return base::io_error(IoErrorKind::InvalidInput, "absolute path is not allowed");
  return root() / path;
}

bool leaves_folder_on_windows(std::string_view path) {
  return base::paths::windows::classify(path) != base::paths::PathKind::Relative;
}

IoResult<fs::path> local_app_data_folder() {
#ifdef _WIN32
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
    fs::path folder(known);
    CoTaskMemFree(known);
    return folder;
  }
  CoTaskMemFree(known);
#else
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".local" / "share";
  }
#endif
  return base::io_error(IoErrorKind::NotFound, "LocalAppData not found");
}

}  // namespace brumo_vpm::io
