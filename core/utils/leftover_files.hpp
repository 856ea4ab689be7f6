#pragma once
// Temporary entries, and removing what killed runs left of them.
//
// Work that makes a file or a tree under its final name only once it is whole
// (a copy of a project, a new project, a backup archive, a download) first
// builds it under a temporary name of its own. Before that entry exists, a
// record in the data folder (brumo/unfinished/<id>, <id> 16 random hex
// digits) names its path, and the entry's name carries the same id. The
// record is held open with the writer's lock (core/io/writer_lock.hpp) for as
// long as the work runs, and goes once the entry has been renamed to its
// final name or removed.
//
// So a start finds everything an earlier run could not finish, wherever it
// lies (a user's project folder, the backup folder, the package cache), and
// can prove each is its own: its own record names it and its name holds the
// record's secret id. Nothing is ever removed for the shape of its name: a
// file a user named like one of ours is never named by a record of ours.

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::utils {

// The data folder's folder of records.
inline constexpr std::string_view kUnfinishedFolder = "brumo/unfinished";

// One temporary entry and its record. Dropping it without finish() or
// release() removes the entry (a folder with all in it) and then the record.
class TemporaryEntry {
 public:
  // Writes the record of an entry in `folder` (absolute, or relative to the
  // data folder) named `name_for(id)`, which must hold the id. The caller
  // makes the entry itself, and renames or removes it before release().
  static base::IoResult<TemporaryEntry> announce(const io::EnvironmentIo& data, const std::filesystem::path& folder,
                                                 const std::function<std::string(std::string_view id)>& name_for);

  // An entry beside `final_path` (absolute), which finish() renames to it:
  // ".<final name>.quelb-<id>", the final name cut to 200 bytes. Refused
  // with AlreadyExists while something stands at `final_path` or another
  // entry of this program is meant for it. A folder entry is made here,
  // empty; a file entry is left to the caller to create.
  enum class Kind { File, Folder };
  static base::IoResult<TemporaryEntry> beside(const io::EnvironmentIo& data, const std::filesystem::path& final_path,
                                               Kind kind);

  TemporaryEntry(TemporaryEntry&& other) noexcept;
  TemporaryEntry& operator=(TemporaryEntry&& other) noexcept;
  ~TemporaryEntry();

  // The entry's absolute path.
  const std::filesystem::path& path() const;
  // For beside(): the path finish() gives the entry.
  const std::filesystem::path& final_path() const;

  // For beside(): renames the entry to its final path, never over anything
  // that stands there by now (AlreadyExists; the entry stays, to be
  // discarded), syncs the folder, and ends the record.
  base::IoResult<void> finish();
  // The caller has renamed or removed the entry: ends the record.
  void release();
  // Removes the entry, whatever it is by now, then the record. A failed
  // removal keeps the record, so that a later start tries again.
  base::IoResult<void> discard();

 private:
  struct State;
  explicit TemporaryEntry(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Removes the entries of the records that no running work holds (its writer
// lock, or an open descriptor of any process of this user, shows it alive),
// then those records. An entry is removed only while its name carries its
// record's id and this user owns it; a link is never followed, and a folder
// goes with everything in it. One outside the data folder is logged at
// Warning, for it lay among the user's own files. A record whose entry's
// folder is gone (a drive not mounted now) is kept for a later start.
// Answers the removed entries' paths. Stops early when `stop` is requested.
std::vector<std::filesystem::path> remove_unfinished_entries(const io::EnvironmentIo& data,
                                                             std::stop_token stop = {});

}  // namespace brumo_vpm::utils
