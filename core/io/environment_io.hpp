#pragma once
// File access rooted at a folder. All core code reads and writes files through an
// EnvironmentIo so that paths are resolved in one place: the data folder accepts
// absolute paths, a project folder refuses them.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/durable_file.hpp"
#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "core/io/named_mutex.hpp"

namespace brumo_vpm::io {

using base::FileSecrecy;
using base::IoError;
using base::IoErrorKind;
using base::IoResult;

// A file is a regular file. Links, and the entries that are neither files
// nor folders (FIFOs, sockets, device nodes: opening one may wait for ever or
// never reach an end), count as neither; `is_symlink` tells the links apart.
struct FileType {
  bool is_file = false;
  bool is_dir = false;
  bool is_symlink = false;
  friend bool operator==(const FileType&, const FileType&) = default;
};
using FileMetadata = FileType;

struct FileOpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;
  // The mode of a file the open creates.
  FileSecrecy secrecy = FileSecrecy::Ordinary;
  // With create_new and write: the file shows that its writer lives for as
  // long as it is open (writer_lock.hpp), so that the start-up sweep of files
  // left by killed runs keeps it. AlreadyExists when a sweep removed it.
  bool writer_lock = false;
  // Anything but a regular file (a FIFO, a device, a folder) is refused with
  // InvalidInput, a FIFO without waiting for a writer: for a path that came
  // from outside, such as a template file's list of packages.
  bool regular_only = false;
};

enum class SeekFrom { Start, Current, End };

// An open file, owned by the caller and closed when dropped. Operations are
// virtual so a test decorator can fail chosen calls.
class File {
 public:
  virtual ~File() = default;
  // Reads up to `size` bytes; 0 means end of file.
  virtual IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes from `offset`, neither using nor moving the
  // file's position, so that several threads can read one file at once; 0
  // means end of file.
  virtual IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t size) = 0;
  // Writes some of `bytes`; may accept fewer than given.
  virtual IoResult<std::size_t> write(std::string_view bytes) = 0;
  virtual IoResult<std::uint64_t> seek(std::int64_t offset, SeekFrom from) = 0;
  virtual IoResult<void> flush() = 0;
  virtual IoResult<void> sync_all() = 0;
  // Closing reports what the OS says; the destructor closes silently.
  virtual IoResult<void> close() = 0;
  // The open file's POSIX descriptor, still the File's, for what the
  // interface does not offer (locks, modes); -1 where there is none.
  virtual int descriptor() const { return -1; }

  // Writes every byte; a write that takes nothing while bytes remain is an error.
  IoResult<void> write_all(std::string_view bytes);
};

class DirEntry {
 public:
  // `type` is what the listing said, nullopt when it did not say.
  DirEntry(std::filesystem::path folder, std::string name, std::optional<FileType> type)
      : folder_(std::move(folder)), name_(std::move(name)), type_(type) {}
  const std::string& file_name() const { return name_; }
  // From the listing; links are not followed.
  IoResult<FileType> file_type() const;

 private:
  std::filesystem::path folder_;
  std::string name_;
  std::optional<FileType> type_;
};

// One open folder listing; "." and ".." are not reported.
class ReadDir {
 public:
  virtual ~ReadDir() = default;
  // nullopt at the end of the listing.
  virtual std::optional<IoResult<DirEntry>> next() = 0;
};

class EnvironmentIo {
 public:
  virtual ~EnvironmentIo() = default;

  // The path an operation names, without touching the file system. Reads
  // go through it; a project folder's changes do not (ProjectFolderIo).
  virtual IoResult<std::filesystem::path> resolve(const std::filesystem::path& path) const = 0;
  // The first name along the relative `path`, the last one included, that
  // is a symbolic link, as a path relative to the root; nothing when none is
  // (or the path reaches a name that is missing or no folder first). What a
  // change asks before anything moves, to refuse one that a link stands in.
  virtual IoResult<std::optional<std::filesystem::path>> find_link(const std::filesystem::path& path) const = 0;

  virtual IoResult<void> create_dir_all(const std::filesystem::path& path) const = 0;
  // One level: the parent must exist, and anything already at `path` is AlreadyExists.
  virtual IoResult<void> create_dir(const std::filesystem::path& path) const = 0;
  virtual IoResult<void> remove_file(const std::filesystem::path& path) const = 0;
  virtual IoResult<void> remove_dir(const std::filesystem::path& path) const = 0;
  virtual IoResult<void> remove_dir_all(const std::filesystem::path& path) const = 0;
  // Replaces an existing file at `to`.
  virtual IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const = 0;
  // Follows links.
  virtual IoResult<FileMetadata> metadata(const std::filesystem::path& path) const = 0;
  // The entry's own: a link at the end of `path` is told as a link, never followed.
  virtual IoResult<FileMetadata> symlink_metadata(const std::filesystem::path& path) const = 0;
  virtual IoResult<std::unique_ptr<ReadDir>> read_dir(const std::filesystem::path& path) const = 0;
  virtual IoResult<std::unique_ptr<File>> open_with_options(const FileOpenOptions& options,
                                                            const std::filesystem::path& path) const = 0;
  // Opens the existing regular file at `path` for reading and writing, a link
  // at its end not followed, to finish what its writer left: with the lock
  // that excludes the writer and every other finisher (writer_lock.hpp
  // try_exclusive_lock), taken without waiting and kept while it is open.
  // nullptr when the writer or another finisher holds it, or when `path`
  // names another file by then (the one opened was removed meanwhile).
  virtual IoResult<std::unique_ptr<File>> open_unheld(const std::filesystem::path& path) const = 0;

  // Built on the operations above.
  IoResult<std::unique_ptr<File>> open(const std::filesystem::path& path) const;
  IoResult<std::unique_ptr<File>> create(const std::filesystem::path& path) const;
  IoResult<std::unique_ptr<File>> create_new(const std::filesystem::path& path) const;
  // Create or truncate, write, close; no sync.
  IoResult<void> write_unsynced(const std::filesystem::path& path, std::string_view bytes) const;
  // Create or truncate, write, flush, sync, close. A failure leaves what was
  // written. A file it creates gets the mode `secrecy` asks for.
  IoResult<void> write(const std::filesystem::path& path, std::string_view bytes,
                       FileSecrecy secrecy = FileSecrecy::Ordinary) const;
  // Replaces the whole file through base::write_file_durably: a sibling
  // "<name>.temp.<n>" renamed over the target, removed on every failure. A
  // replaced file keeps its mode; a new one gets the mode `secrecy` asks for.
  virtual IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      FileSecrecy secrecy) const;
  // Never fail: any error reads as false.
  bool is_file(const std::filesystem::path& path) const;
  bool is_dir(const std::filesystem::path& path) const;
};

// The operations on the real file system; subclasses decide how paths resolve.
class RootedEnvironmentIo : public EnvironmentIo {
 public:
  explicit RootedEnvironmentIo(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  IoResult<void> create_dir_all(const std::filesystem::path& path) const override;
  IoResult<void> create_dir(const std::filesystem::path& path) const override;
  IoResult<void> remove_file(const std::filesystem::path& path) const override;
  IoResult<void> remove_dir(const std::filesystem::path& path) const override;
  IoResult<void> remove_dir_all(const std::filesystem::path& path) const override;
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  IoResult<FileMetadata> metadata(const std::filesystem::path& path) const override;
  IoResult<FileMetadata> symlink_metadata(const std::filesystem::path& path) const override;
  IoResult<std::unique_ptr<ReadDir>> read_dir(const std::filesystem::path& path) const override;
  IoResult<std::unique_ptr<File>> open_with_options(const FileOpenOptions& options,
                                                    const std::filesystem::path& path) const override;
  IoResult<std::optional<std::filesystem::path>> find_link(const std::filesystem::path& path) const override;
  IoResult<std::unique_ptr<File>> open_unheld(const std::filesystem::path& path) const override;

 private:
  std::filesystem::path root_;
};

// The data folder shared by the whole program. Absolute paths are used unchanged.
class DefaultEnvironmentIo final : public RootedEnvironmentIo {
 public:
  explicit DefaultEnvironmentIo(std::filesystem::path root);
  // The data folder under the user's local application data folder; an error
  // "LocalAppData not found" when the platform names none.
  static IoResult<DefaultEnvironmentIo> new_default();

  IoResult<std::filesystem::path> resolve(const std::filesystem::path& path) const override;

  // As EnvironmentIo's, through a sibling "<name>.temp.<id>" that is a
  // temporary entry of this data folder (temporary_entry.hpp): a write cut by
  // a kill leaves nothing the next start cannot prove its own and remove.
  IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                              FileSecrecy secrecy) const override;

  // The database's named mutex (see named_mutex.hpp).
  IoResult<NamedMutexLock> lock_named_mutex(std::string_view name) const { return io::lock_named_mutex(name); }
};

// One Unity project folder: input from anywhere, like an archive. Absolute
// paths are refused so project code stays inside the project, and nothing is
// written, made, renamed or removed through a link (beneath.hpp): every
// change resolves its folder beneath the project folder with no link on the
// way and acts on the last name there, so a link at the end is removed or
// renamed as a link, and one on the way refuses the change with an error
// naming it. Opening a file for writing (or replacing it whole) refuses a link
// at the end as well. Reading follows links, as people link the packages they
// develop into Packages.
class ProjectFolderIo final : public RootedEnvironmentIo {
 public:
  explicit ProjectFolderIo(std::filesystem::path root) : RootedEnvironmentIo(std::move(root)) {}
  IoResult<std::filesystem::path> resolve(const std::filesystem::path& path) const override;

  // The folders missing on the way are made; the project folder itself too,
  // when it is missing.
  IoResult<void> create_dir_all(const std::filesystem::path& path) const override;
  // A link at `path` is AlreadyExists, as anything standing there.
  IoResult<void> create_dir(const std::filesystem::path& path) const override;
  IoResult<void> remove_file(const std::filesystem::path& path) const override;
  IoResult<void> remove_dir(const std::filesystem::path& path) const override;
  // A link at `path` is removed as a link; a folder's contents are removed
  // through the folders' own descriptors, never following a link inside.
  IoResult<void> remove_dir_all(const std::filesystem::path& path) const override;
  // A link at `from` moves as a link; one at `to` is replaced.
  IoResult<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) const override;
  IoResult<std::unique_ptr<File>> open_with_options(const FileOpenOptions& options,
                                                    const std::filesystem::path& path) const override;

  // Through a sibling "<name>.temp.<id>" that is a temporary entry of the data
  // folder set_project_write_records() named, as the data folder's own
  // writes are, so that one a kill leaves in a user's project is removed by
  // the next start; a plain numbered sibling while none is named. A link at
  // `path` is refused, as one on the way.
  IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                              FileSecrecy secrecy) const override;

  // The folder at `path`, reached with no link on the way or at its end,
  // open for reading (its listing, its mode and times): for work on many
  // entries of one folder through the *at calls.
  IoResult<base::UniqueFd> open_folder(const std::filesystem::path& path) const;
  // As the data folder's, with no link on the way to the journal either.
  IoResult<std::unique_ptr<File>> open_unheld(const std::filesystem::path& path) const override;

 private:
  struct ChangeAt;
  // The folder that holds the last name of `path`, reached through no link,
  // and that name; `operation` names the change in errors.
  IoResult<ChangeAt> change_at(const std::filesystem::path& path, std::string_view operation) const;
};

// The data folder whose records vouch for what the program leaves in project
// folders: the temporary files of whole-file writes and the journals of
// package changes (temporary_entry.hpp). The program names its own at start;
// until then (and in tests that name none) such a write goes through a
// numbered sibling, and a package change's journal has no record, so that no
// open of the project takes it for one to finish.
void set_project_write_records(std::shared_ptr<const DefaultEnvironmentIo> data);
// The data folder named by set_project_write_records(); null while none is.
std::shared_ptr<const DefaultEnvironmentIo> project_write_records();

// The name of the data folder below the local application data folder.
inline constexpr std::string_view kDataFolderName = "DEZavuVereridAvudavodi";

// Whether a path would leave a project folder under the Windows rules: absolute
// ones and also root-relative ("\x") and drive-relative ("D:x") ones, which are
// not absolute but are not below the folder either. Pure; used by the Windows
// build and tested everywhere.
bool leaves_folder_on_windows(std::string_view path);

// The local application data folder: on Linux ${XDG_DATA_HOME:-$HOME/.local/share}.
IoResult<std::filesystem::path> local_app_data_folder();

}  // namespace brumo_vpm::io
