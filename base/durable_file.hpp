#pragma once
// Replacing a whole file so that a crash or a kill at any moment leaves the old
// content or the new one, never a mix. Every whole-file write of the program
// (settings, repository caches, manifests, the LiteDB file) goes through here.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/io_error.hpp"

namespace base {

// Who may read a file that a write creates. A file that is replaced keeps the
// mode it had, whatever the caller says here.
enum class FileSecrecy {
  // 0666 minus the process's umask, as any newly created file.
  Ordinary,
  // Owner only (0600): the file may hold credentials, such as repository
  // request headers with tokens.
  Secret,
};

// Replaces `path` with `bytes`. The bytes go into a new sibling created
// exclusively with mode 0600 (durable_temp_path, the first free n from 0, so
// leftovers of earlier runs are skipped and concurrent writers never share
// one), which gets its final mode, is synced and closed, and is renamed over
// `path`; then the folder is synced so the rename itself survives a crash.
// On any failure the sibling is removed and `path` keeps its old content.
// A failing folder sync after the rename is only logged: the new content is
// in place, so the write has happened. The folder must exist. A replaced file
// of a megabyte or more is closed for the last time on a thread of its own,
// so giving back its storage does not hold up the caller.
IoResult<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes, FileSecrecy secrecy);
// The same through the sibling `temp_path`, which the caller chose and which
// must not exist (AlreadyExists otherwise); none takes durable_temp_path's.
IoResult<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes, FileSecrecy secrecy,
                                  const std::optional<std::filesystem::path>& temp_path);
// The same inside a folder already open as `folder_fd` (a path-only
// descriptor will do), so that nothing on the way to the folder is looked up
// again: `name` and the sibling `temp_name` (none: durable_temp_path's names)
// are names in it, `folder` is its path in messages and fault hooks. A link at
// `name` is replaced by the new file, never written through.
IoResult<void> write_file_durably_at(int folder_fd, const std::filesystem::path& folder,
                                     const std::filesystem::path& name, std::string_view bytes, FileSecrecy secrecy,
                                     const std::optional<std::filesystem::path>& temp_name);
inline IoResult<void> write_file_durably(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                         FileSecrecy secrecy) {
  return write_file_durably(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), secrecy);
}

// The sibling of `target` that attempt `n` creates: "<name>.temp.<n>".
std::filesystem::path durable_temp_path(const std::filesystem::path& target, std::uint32_t n);

// Renames the file or folder `from` to `to` unless something stands at `to`
// (AlreadyExists then, and `from` stays). Where the file system cannot rename
// that way, a file is linked and unlinked, and a folder renamed once nothing
// was seen at `to`.
IoResult<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Syncs `folder` itself, so that the names made, renamed or removed in it
// survive a crash. A failure is only logged: what was named has happened.
void sync_folder_names(const std::filesystem::path& folder);

// ---- the fault seam, for tests ----

// The steps of one write, in the order they run. SetMode runs only when the
// final mode differs from the 0600 the file was created with.
enum class DurableStep { CreateTemp, Write, SetMode, Sync, Close, Rename, SyncFolder };
std::string_view to_string(DurableStep step);

// What a fault hook sees before a step runs.
struct DurableStepCall {
  DurableStep step;
  // The temporary file; for SyncFolder the target's folder.
  const std::filesystem::path& file;
  const std::filesystem::path& target;
  // Write only: how many bytes this write call passes. A hook may lower it to
  // make a short write; 0 makes the write take nothing.
  std::size_t* write_size = nullptr;
};

// Answers an error to fail the step as if the system had, or nothing to let it run.
using DurableFaultHook = std::function<std::optional<IoError>(DurableStepCall& call)>;

// Puts `hook` in front of every durable write made on the constructing thread
// while it lives. Guards nest: the newest hook is asked first, and the next one
// only when it lets the step run. Other threads' writes are not affected, so a
// test's faults never reach work that runs beside it.
class ScopedDurableFaults {
 public:
  explicit ScopedDurableFaults(DurableFaultHook hook);
  ~ScopedDurableFaults();
  ScopedDurableFaults(const ScopedDurableFaults&) = delete;
  ScopedDurableFaults& operator=(const ScopedDurableFaults&) = delete;

  // Asks the hooks installed on this thread about `call`, newest first.
  static std::optional<IoError> check(DurableStepCall& call);

 private:
  DurableFaultHook hook_;
  ScopedDurableFaults* previous_;
};

}  // namespace base
