#pragma once
// A file access that forwards to another one and fails chosen operations with
// chosen errors: the failure paths that permissions cannot provoke when tests run
// as root (a failing sync, a full disk, an unreadable listing entry).

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/io/environment_io.hpp"

namespace brumo_vpm::io::testing {

enum class IoOp {
  CreateDirAll,
  CreateDir,
  RemoveFile,
  RemoveDir,
  RemoveDirAll,
  Rename,
  Metadata,
  ReadDir,
  ReadDirNext,  // an entry of an open listing
  Open,
  Read,
  Write,
  Flush,
  Sync,
  Close,
  SyncDir,  // a write_atomic syncing the target's folder after the rename
  SetMode,  // a write_atomic giving its temporary file the final mode
  SymlinkMetadata,
  OpenUnheld,
};

std::string_view to_string(IoOp op);

class FaultyEnvironmentIo final : public EnvironmentIo {
 public:
  explicit FaultyEnvironmentIo(std::shared_ptr<const EnvironmentIo> inner);

  // Fails `op` on every path whose text contains `path_contains` (all paths when
  // it is empty), `times` times or always when `times` is negative, after
  // letting the first `skip` matching calls through. File and listing
  // operations match the path the file or folder was opened with; a rename
  // matches either path.
  void fail(IoOp op, IoError error, std::string path_contains = {}, int times = -1, int skip = 0);
  // Calls `action` at every `op` on a path whose text contains `path_contains`,
  // before the operation goes on (or meets its fault): the moment a test
  // needs, such as a stop in the middle of writing a file.
  void on(IoOp op, std::function<void()> action, std::string path_contains = {});
  // Writes take at most `bytes` bytes per call; 0 makes every write take nothing.
  void limit_writes(std::size_t bytes);
  // Every call so far as "<op> <path>", in order.
  std::vector<std::string> calls() const;

  IoResult<std::filesystem::path> resolve(const std::filesystem::path& path) const override;
  IoResult<std::optional<std::filesystem::path>> find_link(const std::filesystem::path& path) const override;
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
  IoResult<std::unique_ptr<File>> open_unheld(const std::filesystem::path& path) const override;
  // The inner write_atomic, whose steps meet the faults as the operations of the
  // same name: open, write, set_mode, sync, close, rename and sync_dir of the
  // temporary file, named beside `path` as the caller named it.
  IoResult<void> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                              FileSecrecy secrecy) const override;

  // Records the call and answers the injected error, if any.
  std::optional<IoError> check(IoOp op, const std::filesystem::path& path,
                               const std::filesystem::path& other = {}) const;
  std::optional<std::size_t> write_limit() const;

 private:
  struct Fault {
    IoOp op;
    std::string path_contains;
    IoError error;
    int remaining;
    int skip;
  };

  struct Action {
    IoOp op;
    std::string path_contains;
    std::function<void()> action;
  };

  std::shared_ptr<const EnvironmentIo> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<Fault> faults_;
  std::vector<Action> actions_;
  mutable std::vector<std::string> calls_;
  std::optional<std::size_t> write_limit_;
};

}  // namespace brumo_vpm::io::testing
