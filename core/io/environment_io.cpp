/*
 * Runs file operations for a data folder and for a project folder on POSIX descriptors. A path
 * first goes through the virtual resolve(); the rooted operations then hand the full path to a
 * system call, while a project change opens the containing folder through beneath:: and acts on
 * the last name with an *at call. Both ways of opening share open_flags, which checks the options
 * before a file is touched, and opened_file, which finishes the descriptor. Atomic writes in the
 * data folder announce their temporary sibling there first; project writes do so once
 * set_project_write_records has supplied a data folder, a pointer shared by the process behind a
 * mutex.
 */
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
#include "core/io/beneath.hpp"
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

// The default argument reads errno at the call, before formatting can change it. A caller that
// makes another system call after the failed one must save errno and pass it, as read_dir does
// around close.
IoError os_error(std::string_view operation, const fs::path& path, int error = errno) {
  return IoError::from_errno(error, fmt::format("{} {}", operation, path.string()));
}

// Gives a failure that converts to an IoResult of whatever value type the caller returns.
std::unexpected<IoError> fail(std::string_view operation, const fs::path& path, int error = errno) {
  return std::unexpected(os_error(operation, path, error));
}

// In the generic and system categories the value is an errno number. A value from another category
// would be read as an unrelated errno, so its message is kept instead and the kind is Other.
IoError from_error_code(std::string_view operation, const fs::path& path, const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error(operation, path, ec.value());
  }
  return IoError(IoErrorKind::Other, fmt::format("{} {}: {}", operation, path.string(), ec.message()));
}

// Owns its descriptor from construction on; -1 marks a file already closed. path_ serves error
// messages and is never opened again.
class PosixFile final : public File {
 public:
  PosixFile(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    // The result is dropped here. A writer that must learn of a late write error calls close()
    // itself, as EnvironmentIo::write does.
    if (fd_ >= 0) ::close(fd_);
  }

  // May return fewer bytes than asked for, and 0 at the end of the file. EINTR means nothing was
  // read yet, so the call is simply repeated.
  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t n = ::read(fd_, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("read", path_);
    }
  }
  // pread leaves the file position alone, so this can be mixed with read() and seek().
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) override {
    // off_t is signed: with 64 bits, an offset of 2^63 would turn negative in the cast below, so
    // it is refused first.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      return base::io_error(IoErrorKind::InvalidInput, fmt::format("read {}: offset out of range", path_.string()));
    }
    for (;;) {
      ssize_t n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("read", path_);
    }
  }
  // May take only part of the bytes; File::write_all loops until the rest is gone.
  IoResult<std::size_t> write(std::string_view bytes) override {
    for (;;) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail("write", path_);
    }
  }
  // Returns the new position counted from the start, so an offset of 0 from Current asks for the
  // position without moving it.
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
    // Cleared before closing, so that neither a second close() nor the destructor closes the
    // number again, which may by then belong to another file.
    int fd = std::exchange(fd_, -1);
    // EINTR counts as closed: Linux has released the descriptor by then, and a retry could hit one
    // that another thread just opened.
    if (::close(fd) != 0 && errno != EINTR) return fail("close", path_);
    return {};
  }
  // The descriptor stays owned by this object; after close() this is -1.
  int descriptor() const override { return fd_; }

 private:
  int fd_;
  fs::path path_;
};

// Owns the directory stream and, through it, the descriptor that read_dir opened. path_ is the
// listed folder, handed to each entry so that it can find itself later.
class PosixReadDir final : public ReadDir {
 public:
  PosixReadDir(DIR* dir, fs::path path) : dir_(dir), path_(std::move(path)) {}
  ~PosixReadDir() override { ::closedir(dir_); }

  std::optional<IoResult<DirEntry>> next() override {
    for (;;) {
      // readdir returns null both at the end and on an error, and leaves errno alone at the end.
      // Without this reset an older errno would turn the end of the listing into a failure.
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
        // Some file systems do not report types. The type then stays empty and DirEntry::file_type
        // asks lstat.
        case DT_UNKNOWN: break;
        case DT_REG: type = FileType{.is_file = true}; break;
        case DT_DIR: type = FileType{.is_dir = true}; break;
        case DT_LNK: type = FileType{.is_symlink = true}; break;
        // A FIFO, socket or device: the type is known to be none of the three, which differs from
        // not known and costs no lstat later.
        default: type = FileType{}; break;
      }
      // The name is copied because the next readdir may overwrite the entry it points into.
      return IoResult<DirEntry>(DirEntry(path_, std::string(name), type));
    }
  }

 private:
  DIR* dir_;
  fs::path path_;
};

// A link shows up only when the mode came from a call that does not follow links; after a plain
// stat the mode is that of the link's target.
FileType type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return {.is_file = true};
  if (S_ISDIR(mode)) return {.is_dir = true};
  if (S_ISLNK(mode)) return {.is_symlink = true};
  return {};
}

}  // namespace

// Each round drops what write() took: of 10 bytes with 4 taken, the next round offers the
// remaining 6. Empty input succeeds without a write.
IoResult<void> File::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = write(bytes);
    if (!written) return std::unexpected(written.error());
    // No progress is an error, since the loop would otherwise never end.
    if (*written == 0) return base::io_error(IoErrorKind::Other, "failed to write whole buffer");
    bytes.remove_prefix(*written);
  }
  return {};
}

// Uses the type the listing gave, else asks with lstat, so a link is reported as a link either
// way. The answer is not stored: an entry of unknown type asks anew at each call and fails if its
// name has gone meanwhile.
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

// Fails when the name is already taken, so success means that this call made the file.
IoResult<std::unique_ptr<File>> EnvironmentIo::create_new(const fs::path& path) const {
  return open_with_options({.read = true, .write = true, .create_new = true}, path);
}

// Truncates in place and does not sync: a reader or a crash midway can find the file empty or cut
// short. write_atomic is for content that must be old or new as a whole.
IoResult<void> EnvironmentIo::write_unsynced(const fs::path& path, std::string_view bytes) const {
  auto file = open_with_options({.write = true, .truncate = true, .create = true}, path);
  if (!file) return std::unexpected(file.error());
  if (auto written = (*file)->write_all(bytes); !written) return written;
  // Closed explicitly so that an error reported at close reaches the caller.
  return (*file)->close();
}

// Also rewrites in place, but syncs before closing, so success means the bytes were handed to the
// disk. An interruption can still leave a partial file.
IoResult<void> EnvironmentIo::write(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  auto file = open_with_options({.write = true, .truncate = true, .create = true, .secrecy = secrecy}, path);
  if (!file) return std::unexpected(file.error());
  if (auto r = (*file)->write_all(bytes); !r) return r;
  if (auto r = (*file)->flush(); !r) return r;
  if (auto r = (*file)->sync_all(); !r) return r;
  return (*file)->close();
}

// This shared version announces no temporary entry; DefaultEnvironmentIo and ProjectFolderIo
// override it to do so.
IoResult<void> EnvironmentIo::write_atomic(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  auto target = resolve(path);
  if (!target) return std::unexpected(target.error());
  return base::write_file_durably(*target, bytes, secrecy);
}

// Errors of metadata() read as false too, so false does not prove that nothing is there.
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
  // The error_code overload reports failure as a value instead of throwing. A folder that already
  // exists is no error.
  fs::create_directories(*full, ec);
  if (ec) return std::unexpected(from_error_code("create folder", *full, ec));
  return {};
}

// Unlike create_dir_all, fails when the name exists or its parent is missing.
IoResult<void> RootedEnvironmentIo::create_dir(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  if (::mkdir(full->c_str(), 0777) != 0) return fail("create folder", *full);
  return {};
}

IoResult<void> RootedEnvironmentIo::remove_file(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  // unlink takes a link itself, not its target, and refuses a folder.
  if (::unlink(full->c_str()) != 0) return fail("remove file", *full);
  return {};
}

IoResult<void> RootedEnvironmentIo::remove_dir(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  // rmdir takes only an empty folder.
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
  // lstat succeeded, so errno says nothing about this case and the error is given outright.
  if (!S_ISDIR(st.st_mode)) return fail("remove folder", *full, ENOTDIR);
  std::error_code ec;
  // remove_all would report success for a missing path and would delete a plain file, hence the
  // checks above.
  fs::remove_all(*full, ec);
  if (ec) return std::unexpected(from_error_code("remove folder", *full, ec));
  return {};
}

IoResult<void> RootedEnvironmentIo::rename(const fs::path& from, const fs::path& to) const {
  auto full_from = resolve(from);
  if (!full_from) return std::unexpected(full_from.error());
  auto full_to = resolve(to);
  if (!full_to) return std::unexpected(full_to.error());
  // An existing file at the target is replaced in one step. The call fails with EXDEV when the two
  // paths lie on different file systems; nothing is copied instead.
  if (::rename(full_from->c_str(), full_to->c_str()) != 0) {
    return std::unexpected(
        IoError::from_errno(errno, fmt::format("rename {} to {}", full_from->string(), full_to->string())));
  }
  return {};
}

// Follows links: a link to a folder reports a folder, and a link to nothing is an error.
// symlink_metadata describes the link itself.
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
  // O_DIRECTORY makes the open itself fail for anything but a folder, so a FIFO at this path
  // cannot block it.
  int fd = ::open(full->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("read directory", *full);
  // On success the stream owns fd and closes it in closedir; on failure fd is still ours to close.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    // Saved because the close may change errno.
    int error = errno;
    ::close(fd);
    return fail("read directory", *full, error);
  }
  return std::make_unique<PosixReadDir>(dir, *full);
}

namespace {

// The flags of an open with `options`, or why they make no open; `shown`
// names the file in errors.
IoResult<int> open_flags(const FileOpenOptions& options, const fs::path& shown) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts.
  int flags = O_CLOEXEC;
  // Append implies writing: append alone gives O_WRONLY | O_APPEND, and with read O_RDWR |
  // O_APPEND.
  bool writes = options.write || options.append;
  if (options.read && writes) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else if (options.read) flags |= O_RDONLY;
  else return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: no access mode", shown.string()));
  if (options.append) flags |= O_APPEND;
  if (options.truncate) {
    // POSIX leaves O_TRUNC without write access undefined, so the pair never reaches open.
    if (!writes) {
      return base::io_error(IoErrorKind::InvalidInput,
                            fmt::format("open {}: truncate needs write access", shown.string()));
    }
    flags |= O_TRUNC;
  }
  // create_new wins over create. With O_EXCL a taken name fails, even when a dangling link holds
  // it.
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  // Checked before the open, so a refused combination leaves no new file behind.
  if (options.writer_lock && !(options.create_new && writes)) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("open {}: a writer's lock needs a new file open for writing", shown.string()));
  }
  // Opening a FIFO for reading would otherwise wait for a writer. opened_file clears the flag once
  // it knows the file is regular.
  if (options.regular_only) flags |= O_NONBLOCK;
  return flags;
}

// The umask still applies: 0666 under 022 becomes 0644. The mode counts only for a file the open
// creates; an existing one keeps its own.
mode_t create_mode(const FileOpenOptions& options) { return options.secrecy == FileSecrecy::Secret ? 0600 : 0666; }

// What an open with `options` does once `fd` is open.
IoResult<std::unique_ptr<File>> opened_file(int fd, const FileOpenOptions& options, const fs::path& shown) {
  // The descriptor gets its owner first, so that each early return below closes it.
  auto file = std::make_unique<PosixFile>(fd, shown);
  if (options.regular_only) {
    struct stat status{};
    // Asks about the descriptor, not the path, so the answer holds for the file opened even if the
    // name has since changed.
    if (::fstat(fd, &status) != 0) return fail("metadata", shown);
    if (!S_ISREG(status.st_mode)) {
      return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: not a regular file", shown.string()));
    }
    // Reads of the regular file it is then block as usual.
    const int status_flags = ::fcntl(fd, F_GETFL);
    // F_SETFL replaces the status flags as a set, so the current ones are read first and
    // O_NONBLOCK alone is taken out; O_APPEND survives.
    if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail("open", shown);
  }
  if (options.writer_lock) {
    if (auto held = hold_writer_lock(fd, shown); !held) return std::unexpected(held.error());
  }
  return file;
}

}  // namespace

IoResult<std::unique_ptr<File>> RootedEnvironmentIo::open_with_options(const FileOpenOptions& options,
                                                                       const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  auto flags = open_flags(options, *full);
  if (!flags) return std::unexpected(flags.error());
  int fd = ::open(full->c_str(), *flags, create_mode(options));
  if (fd < 0) return fail("open", *full);
  return opened_file(fd, options, *full);
}

// names_of gets the path as given, not resolved, because it refuses absolute paths. Links leading
// to the root itself are followed by open_root and so are not reported.
IoResult<std::optional<fs::path>> RootedEnvironmentIo::find_link(const fs::path& path) const {
  auto names = beneath::names_of(path);
  if (!names) return std::unexpected(names.error());
  auto root_fd = beneath::open_root(root_);
  if (!root_fd) return std::unexpected(root_fd.error());
  return beneath::find_link(root_fd->get(), *names);
}

namespace {

// Opens `name` in `folder` (AT_FDCWD for a path) for reading and writing when
// it is a regular file that no other finisher holds; null when one does, or
// when the name no longer points at the file opened.
IoResult<std::unique_ptr<File>> open_unheld_at(int folder, const char* name, const fs::path& shown) {
  // Without waiting: neither for a FIFO's writer nor for a lock.
  const int fd = ::openat(folder, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // O_NOFOLLOW makes a link in the last place fail here. Links earlier in a path given with
  // AT_FDCWD are still followed.
  if (fd < 0) return fail("open", shown);
  auto file = std::make_unique<PosixFile>(fd, shown);
  struct stat opened{};
  if (::fstat(fd, &opened) != 0) return fail("metadata", shown);
  if (!S_ISREG(opened.st_mode)) {
    return base::io_error(IoErrorKind::InvalidInput, fmt::format("open {}: not a regular file", shown.string()));
  }
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags == -1 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) return fail("open", shown);
  // The lock comes before the second look at the name. Another process may replace the file
  // between open and lock; a comparison made earlier could pass and the lock then land on a file
  // no longer at that name.
  auto unheld = try_exclusive_lock(fd, shown);
  if (!unheld) return std::unexpected(unheld.error());
  // Null is success without a file, so callers must test the pointer as well as the result.
  if (!*unheld) return nullptr;
  struct stat named{};
  // Device and inode together identify a file. If the name held inode 10 at the open and holds 11
  // now, or is gone, the locked file is not the one named, and returning closes it.
  if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    return nullptr;
  }
  return file;
}

}  // namespace

IoResult<std::unique_ptr<File>> RootedEnvironmentIo::open_unheld(const fs::path& path) const {
  auto full = resolve(path);
  if (!full) return std::unexpected(full.error());
  return open_unheld_at(AT_FDCWD, full->c_str(), *full);
}

// ---- path resolution ----

DefaultEnvironmentIo::DefaultEnvironmentIo(fs::path root) : RootedEnvironmentIo(std::move(root)) {}

// Works out where the folder lies but neither creates nor checks it.
IoResult<DefaultEnvironmentIo> DefaultEnvironmentIo::new_default() {
  auto base_folder = local_app_data_folder();
  if (!base_folder) return std::unexpected(base_folder.error());
  fs::path root = *base_folder / kDataFolderName;
  base::log_debug(kLogTarget, "initializing EnvironmentIo with config folder {}", root.string());
  return DefaultEnvironmentIo(std::move(root));
}

// Never fails. An absolute path replaces the root under this operator: with root /d, a/b gives
// /d/a/b, but /x/y stays /x/y.
IoResult<fs::path> DefaultEnvironmentIo::resolve(const fs::path& path) const { return root() / path; }

namespace {

// Writes `target` (absolute) whole through a sibling that is a temporary
// entry recorded in `data`.
IoResult<void> write_recorded(const EnvironmentIo& data, const fs::path& target, std::string_view bytes,
                              FileSecrecy secrecy) {
  // For /d/list.json and the id 7 the sibling is /d/list.json.temp.7. Lying in the same folder, it
  // can be renamed over the target.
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

// Guards the pointer below, not the object it points to.
std::mutex project_records_mutex;
std::shared_ptr<const DefaultEnvironmentIo> project_records;

}  // namespace

// The data folder holds both the target and the record of its temporary entry, so *this is passed
// as the place for records.
IoResult<void> DefaultEnvironmentIo::write_atomic(const fs::path& path, std::string_view bytes,
                                                  FileSecrecy secrecy) const {
  auto target = resolve(path);
  if (!target) return std::unexpected(target.error());
  return write_recorded(*this, *target, bytes, secrecy);
}

// Null switches recording off for later project writes. A write already running keeps the object
// it took.
void set_project_write_records(std::shared_ptr<const DefaultEnvironmentIo> data) {
  std::lock_guard lock(project_records_mutex);
  project_records = std::move(data);
}

// Returns a shared copy, so the object stays alive for the caller even if it is replaced
// meanwhile.
std::shared_ptr<const DefaultEnvironmentIo> project_write_records() {
  std::lock_guard lock(project_records_mutex);
  return project_records;
}

IoResult<fs::path> ProjectFolderIo::resolve(const fs::path& path) const {
#ifdef _WIN32
  bool escapes = leaves_folder_on_windows(base::paths::to_utf8_lossy(path));
#else
  bool escapes = path.is_absolute();
#endif
  // Joining would let an absolute path drop the root: /proj joined with /etc/x is /etc/x.
  if (escapes) return base::io_error(IoErrorKind::InvalidInput, "absolute path is not allowed");
  return root() / path;
}

// ---- a project's changes, beneath the project folder through no link ----

struct ProjectFolderIo::ChangeAt {
  // Where a change happens. The open folder pins the place that was checked: the *at call acts in
  // it even if a name on the way is swapped afterwards. For a/./b/../c.txt, folder is a, name is
  // c.txt, relative is a/c.txt, and shown keeps the path as written below the root.
  base::UniqueFd folder;
  std::string name;
  fs::path relative;  // the path below the project folder, "." and ".." taken out
  fs::path shown;     // what resolve() names
};

// The common first step of the changing operations that act on a last name. That name is not
// looked at here: it may be missing or a link, and each caller decides what this means.
IoResult<ProjectFolderIo::ChangeAt> ProjectFolderIo::change_at(const fs::path& path, std::string_view operation) const {
  auto shown = resolve(path);
  if (!shown) return std::unexpected(shown.error());
  auto names = beneath::names_of(path);
  if (!names) return std::unexpected(names.error());
  // Paths such as "." or "a/.." come down to the project folder itself, which has no name inside a
  // held folder to act on.
  if (names->empty()) {
    return base::io_error(IoErrorKind::InvalidInput,
                          fmt::format("{} {}: not a path below the project folder", operation, shown->string()));
  }
  fs::path relative;
  // Must run before the last name is moved out below, or relative would lose it.
  for (const auto& name : *names) relative /= name;
  std::string name = std::move(names->back());
  names->pop_back();
  auto root_fd = beneath::open_root(root());
  if (!root_fd) return std::unexpected(root_fd.error());
  auto folder = beneath::open_folder(root_fd->get(), root(), *names, beneath::Missing::Fail, beneath::Access::PathOnly);
  if (!folder) {
    // The operation's own words for a folder on the way that is missing or
    // no folder; a link keeps its own.
    if (auto error = folder.error().os_error()) return fail(operation, *shown, *error);
    return std::unexpected(folder.error());
  }
  return ChangeAt{std::move(*folder), std::move(name), std::move(relative), std::move(*shown)};
}

// Passes the full list of names on, the last included, since the last is to be a folder as well.
// Folders already there are passed through, so repeating the call is no error.
IoResult<void> ProjectFolderIo::create_dir_all(const fs::path& path) const {
  auto shown = resolve(path);
  if (!shown) return std::unexpected(shown.error());
  auto names = beneath::names_of(path);
  if (!names) return std::unexpected(names.error());
  auto root_fd = beneath::open_root(root());
  // Only a missing root is created. Other errors, such as denied access, are returned further
  // down.
  if (!root_fd && root_fd.error().kind() == IoErrorKind::NotFound) {
    // Where the project lies is its user's choice, links and all.
    std::error_code ec;
    fs::create_directories(root(), ec);
    if (ec) return std::unexpected(from_error_code("create folder", *shown, ec));
    root_fd = beneath::open_root(root());
  }
  if (!root_fd) return std::unexpected(root_fd.error());
  auto folder =
      beneath::open_folder(root_fd->get(), root(), *names, beneath::Missing::Create, beneath::Access::PathOnly);
  if (!folder) {
    if (auto error = folder.error().os_error()) return fail("create folder", *shown, *error);
    return std::unexpected(folder.error());
  }
  return {};
}

IoResult<void> ProjectFolderIo::create_dir(const fs::path& path) const {
  auto at = change_at(path, "create folder");
  if (!at) return std::unexpected(at.error());
  // mkdirat does not follow a link in the last place: the name counts as taken and the call fails.
  if (::mkdirat(at->folder.get(), at->name.c_str(), 0777) != 0) return fail("create folder", at->shown);
  return {};
}

IoResult<void> ProjectFolderIo::remove_file(const fs::path& path) const {
  auto at = change_at(path, "remove file");
  if (!at) return std::unexpected(at.error());
  // Without AT_REMOVEDIR this acts as unlink: a link goes itself, and a folder is refused.
  if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0) return fail("remove file", at->shown);
  return {};
}

IoResult<void> ProjectFolderIo::remove_dir(const fs::path& path) const {
  auto at = change_at(path, "remove folder");
  if (!at) return std::unexpected(at.error());
  // AT_REMOVEDIR makes this act as rmdir: the folder must be empty, and a link to a folder is
  // refused.
  if (::unlinkat(at->folder.get(), at->name.c_str(), AT_REMOVEDIR) != 0) return fail("remove folder", at->shown);
  return {};
}

IoResult<void> ProjectFolderIo::remove_dir_all(const fs::path& path) const {
  auto at = change_at(path, "remove folder");
  if (!at) return std::unexpected(at.error());
  // A missing folder or a file is an error, and a link is removed rather than
  // followed.
  struct stat status{};
  if (::fstatat(at->folder.get(), at->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("remove folder", at->shown);
  }
  if (S_ISLNK(status.st_mode)) {
    if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0) return fail("remove folder", at->shown);
    return {};
  }
  // Needed because remove_tree would also remove a plain file.
  if (!S_ISDIR(status.st_mode)) return fail("remove folder", at->shown, ENOTDIR);
  return beneath::remove_tree(at->folder.get(), at->name, at->shown);
}

// Both folders are open before anything moves, so a bad target leaves the source in place. A link
// at either end is moved or replaced as a link. The operation "rename to" shows in errors that the
// target side failed.
IoResult<void> ProjectFolderIo::rename(const fs::path& from, const fs::path& to) const {
  auto from_at = change_at(from, "rename");
  if (!from_at) return std::unexpected(from_at.error());
  auto to_at = change_at(to, "rename to");
  if (!to_at) return std::unexpected(to_at.error());
  if (::renameat(from_at->folder.get(), from_at->name.c_str(), to_at->folder.get(), to_at->name.c_str()) != 0) {
    return std::unexpected(
        IoError::from_errno(errno, fmt::format("rename {} to {}", from_at->shown.string(), to_at->shown.string())));
  }
  return {};
}

IoResult<std::unique_ptr<File>> ProjectFolderIo::open_with_options(const FileOpenOptions& options,
                                                                   const fs::path& path) const {
  // Whatever can create or alter a file takes the path without links; a plain read falls to the
  // base version, which follows them. writer_lock needs no mention, as open_flags refuses it
  // without create_new.
  const bool changes = options.write || options.append || options.truncate || options.create || options.create_new;
  if (!changes) return RootedEnvironmentIo::open_with_options(options, path);
  auto at = change_at(path, "open");
  if (!at) return std::unexpected(at.error());
  auto flags = open_flags(options, at->shown);
  if (!flags) return std::unexpected(flags.error());
  // O_NOFOLLOW covers the last name; change_at has covered the folders before it.
  int fd = ::openat(at->folder.get(), at->name.c_str(), *flags | O_NOFOLLOW, create_mode(options));
  if (fd < 0) {
    // Saved before fstatat, which may overwrite it.
    const int error = errno;
    struct stat status{};
    // The name is looked at again so that the link error is given only where a link really stands
    // there; otherwise the plain open error is reported.
    if (error == ELOOP && ::fstatat(at->folder.get(), at->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode)) {
      return std::unexpected(beneath::link_in_the_way(root(), at->relative));
    }
    return fail("open", at->shown, error);
  }
  return opened_file(fd, options, at->shown);
}

// Opened for reading because the caller may list or sync the folder, which a path-only descriptor
// does not allow. A link is refused even as the last name. The caller owns the descriptor.
IoResult<base::UniqueFd> ProjectFolderIo::open_folder(const fs::path& path) const {
  auto shown = resolve(path);
  if (!shown) return std::unexpected(shown.error());
  auto names = beneath::names_of(path);
  if (!names) return std::unexpected(names.error());
  auto root_fd = beneath::open_root(root());
  if (!root_fd) return std::unexpected(root_fd.error());
  return beneath::open_folder(root_fd->get(), root(), *names, beneath::Missing::Fail, beneath::Access::Read);
}

IoResult<std::unique_ptr<File>> ProjectFolderIo::open_unheld(const fs::path& path) const {
  auto at = change_at(path, "open");
  if (!at) return std::unexpected(at.error());
  // The check of the name after locking also runs in the held folder, so both looks concern the
  // same place.
  return open_unheld_at(at->folder.get(), at->name.c_str(), at->shown);
}

IoResult<void> ProjectFolderIo::write_atomic(const fs::path& path, std::string_view bytes, FileSecrecy secrecy) const {
  auto at = change_at(path, "replace");
  if (!at) return std::unexpected(at.error());
  struct stat status{};
  // The final rename would replace the link with a file and leave its target unchanged, so a link
  // is refused. A failed fstatat is let through: a missing file is the normal first write.
  if (::fstatat(at->folder.get(), at->name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
    return std::unexpected(beneath::link_in_the_way(root(), at->relative));
  }
  const fs::path folder = at->shown.parent_path();
  // Taken once and held to the end, so that a concurrent set_project_write_records cannot pull the
  // data folder away from under the entry.
  const std::shared_ptr<const DefaultEnvironmentIo> records = project_write_records();
  if (!records) return base::write_file_durably_at(at->folder.get(), folder, at->name, bytes, secrecy, std::nullopt);
  // Unsynced: these writes are many and small, and a leftover that a power
  // cut left without its record is only a few bytes that nothing reads.
  auto entry = TemporaryEntry::announce(
      *records, folder, [&](std::string_view id) { return at->name + ".temp." + std::string(id); },
      TemporaryEntry::Sync::No);
  if (!entry) return std::unexpected(entry.error());
  // Only the file name of the entry is passed, because the write works relative to the held folder
  // and not through the entry's full path.
  auto written =
      base::write_file_durably_at(at->folder.get(), folder, at->name, bytes, secrecy, entry->path().filename());
  // Renamed over the target, or removed on failure.
  entry->release();
  return written;
}

// Judges the text by Windows rules on whatever platform it runs; anything not classed as plainly
// relative counts as leaving.
bool leaves_folder_on_windows(std::string_view path) {
  return base::paths::windows::classify(path) != base::paths::PathKind::Relative;
}

IoResult<fs::path> local_app_data_folder() {
#ifdef _WIN32
  PWSTR known = nullptr;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) {
    fs::path folder(known);
    // The shell allocated the string, and the path has copied it, so it is freed here; the failure
    // path below frees it too, where null is allowed.
    CoTaskMemFree(known);
    return folder;
  }
  CoTaskMemFree(known);
#else
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') return fs::path(xdg);
  // The XDG default when the variable above is unset or relative: HOME=/home/u gives
  // /home/u/.local/share. With neither usable the result is NotFound.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    return fs::path(home) / ".local" / "share";
  }
#endif
  return base::io_error(IoErrorKind::NotFound, "LocalAppData not found");
}

}  // namespace brumo_vpm::io
