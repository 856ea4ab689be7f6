#pragma once
// Temporary entries: what is built under a name of its own and renamed to its
// final name only once whole (a copy of a project, a new project, a backup
// archive, a download, a whole-file write in the data folder).
//
// Before an entry exists, a record in the data folder (brumo/unfinished/<id>,
// <id> 16 random hex digits) names its path, and the entry's name carries the
// same id. The record is held open with the writer's lock (writer_lock.hpp)
// for as long as the work runs, and goes once the entry has been renamed to
// its final name or removed (or, where work remains after the rename, once
// that is done too). So a start finds everything an earlier run could
// not finish, wherever it lies, and can prove each is its own: its own record
// names it and its name holds the record's secret id
// (core/utils/leftover_files.hpp removes them).
//
// A package change in a project folder (core/unity_project/apply_journal.hpp)
// announces itself in the same folder of records with a record of another
// kind, a WorkRecord: the project folder by path and identity, the id of the
// change's journal and a secret the journal carries. A journal in a project
// is this program's to finish only while such a record names it; the sweep
// keeps the record for as long as its journal may need finishing.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"

namespace brumo_vpm::io {

class EnvironmentIo;

// The data folder's folder of records.
inline constexpr std::string_view kUnfinishedFolder = "brumo/unfinished";
// A record holds a few paths and ids; a larger file there is no record of ours.
inline constexpr std::size_t kMaxRecordBytes = 64 * 1024;

// Where a package change keeps its journal, "<id>.journal", and its work
// folder "<id>" inside a project folder.
inline constexpr std::string_view kProjectWorkFolder = "Temp/brumo";
inline constexpr std::string_view kJournalSuffix = ".journal";

// One temporary entry and its record. Dropping it without finish() or
// release() removes the entry (a folder with all in it) and then the record;
// an entry named with its final name by take_final_name() is taken back from
// there first, so work that fails after it leaves the state before it.
class TemporaryEntry {
 public:
  // Writes the record of an entry in `folder` (absolute, or relative to the
  // data folder) named `name_for(id)`, which must hold the id. The caller
  // makes the entry itself, and renames or removes it before release().
  //
  // The record reaches the disk before the entry is made, so that no entry
  // outlives a power cut without it; `sync` No spares that for the small,
  // frequent entries where a leftover after a power cut is no harm.
  enum class Sync { Yes, No };
  static base::IoResult<TemporaryEntry> announce(const EnvironmentIo& data, const std::filesystem::path& folder,
                                                 const std::function<std::string(std::string_view id)>& name_for,
                                                 Sync sync = Sync::Yes);

  // An entry beside `final_path` (absolute), which finish() renames to it:
  // ".<final name>.quelb-<id>", the final name cut to 200 bytes. Refused
  // with AlreadyExists while something stands at `final_path` or another
  // entry of this program is meant for it. A folder entry is made here,
  // empty; a file entry is left to the caller to create.
  enum class Kind { File, Folder };
  static base::IoResult<TemporaryEntry> beside(const EnvironmentIo& data, const std::filesystem::path& final_path,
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
  // discarded), and syncs the folder. The entry is still this object's: work
  // that fails after this is undone when it is discarded, and release() ends
  // it for good.
  //
  // With a `purpose`, work remains after the rename that a start must finish
  // should the program die before release() (listing a new project): the
  // record first takes the final path, the purpose and the entry's identity,
  // on the disk before the rename, so that the start can prove that what
  // stands at the final path is the entry renamed and not a folder someone
  // made there since (utils::remove_unfinished_entries).
  base::IoResult<void> take_final_name(std::string_view purpose = {});
  // take_final_name(), then release().
  base::IoResult<void> finish();
  // Ends the record: the entry has its final name for good, or the caller
  // has renamed or removed it.
  void release();
  // Removes the entry, whatever it is by now (one under its final name is
  // first renamed back), then the record. A failed removal keeps the record,
  // so that a later start tries again. Nothing once released.
  base::IoResult<void> discard();

 private:
  struct State;
  explicit TemporaryEntry(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// What tells one file or folder from any other made before or after it at
// the same path: its device and inode, and its birth time where the file
// system keeps one (an inode number is given again once freed).
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born_seconds = 0;
  std::uint32_t born_nanoseconds = 0;
  bool operator==(const EntryIdentity&) const = default;
};
// The identity of what is at `path`, a link not followed.
base::IoResult<EntryIdentity> entry_identity(const std::filesystem::path& path);
// The identity of the folder `path` names, a link at its end followed: a
// project folder, which its user may reach through a link of their own.
base::IoResult<EntryIdentity> folder_identity(const std::filesystem::path& path);

// What the record of a package change names.
struct JournalRecord {
  std::filesystem::path project;  // absolute
  EntryIdentity project_identity;
  std::string journal_id;
  std::string secret;
  bool operator==(const JournalRecord&) const = default;
};

// The record of a package change, held with the writer's lock while the
// change runs. Dropped without end(), the record stays, unheld, for the
// project's next open (or the start-up sweep) to settle.
class WorkRecord {
 public:
  // Writes the record, synced, before anything of the change exists.
  static base::IoResult<WorkRecord> announce(const EnvironmentIo& data, const JournalRecord& journal);

  WorkRecord(WorkRecord&& other) noexcept;
  WorkRecord& operator=(WorkRecord&& other) noexcept;
  ~WorkRecord();

  // The change is over: the record goes.
  void end();

 private:
  struct State;
  explicit WorkRecord(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A package change's record found in the data folder: its id (its file's
// name) and what it names.
struct FoundJournalRecord {
  std::string id;
  JournalRecord journal;
};
// The records in `data` of changes whose journal has the id `journal_id`,
// held ones included.
std::vector<FoundJournalRecord> find_journal_records(const EnvironmentIo& data, std::string_view journal_id);
// Removes the record `id` of `data`; one already gone is no error.
void remove_record(const EnvironmentIo& data, std::string_view id);

// What a record says: the entry's path, and for an entry renamed with a
// purpose (take_final_name()) what the rename noted; or, for a package
// change's record, what it names (the entry then empty).
struct EntryRecord {
  struct Named {
    std::filesystem::path final_path;
    std::string purpose;
    EntryIdentity identity;
  };
  std::filesystem::path entry;
  std::optional<Named> named;
  std::optional<JournalRecord> journal;
};
// A record's bytes read back; what was cut short by a crash as the rename's
// note was written is as if never written.
EntryRecord parse_entry_record(std::string_view bytes);

// Removes a file, or a folder with all in it, never following a link; a path
// with nothing at it is no error.
base::IoResult<void> remove_temporary_entry(const std::filesystem::path& path);

// Whether `text` has the shape of a record's id.
bool is_temporary_entry_id(std::string_view text);

}  // namespace brumo_vpm::io
