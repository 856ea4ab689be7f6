#pragma once
// The journal that makes applying a change set all-or-nothing against a kill.
//
// An apply works in a folder of its own inside the project,
// Temp/brumo/<uuid>/, and keeps beside it the journal Temp/brumo/<uuid>.journal,
// which it creates first and removes last, holding the journal's writer lock
// (core/io/writer_lock.hpp) the whole time so that nobody takes a live apply
// for a cut one. Before either exists, the change announces itself in the data
// folder (io::WorkRecord, core/io/temporary_entry.hpp): a record naming the
// project folder's identity, the journal's id and a secret the journal's first
// line carries; the record goes last. Everything slow happens before anything
// in the project moves: new packages are unpacked into install/, the new
// manifests (and any other file the apply replaces) are written whole into
// stage/. Then the apply writes its plan into the journal, synced: one swap
// for every folder or file it replaces, removes or adds. From that moment the
// change is decided: the swaps run as renames, and a kill anywhere after it is
// finished by the next open of the project; a kill before it leaves the
// project untouched and the next open only removes the work folder.
//
// A project folder is input from anywhere: a journal in it proves nothing by
// itself. The next open carries a journal out, or removes its work folder,
// only while a record of this data folder names this very project folder and
// this journal and the journal carries the record's secret, and only while
// its plan names nothing but what an apply writes (below). Anything else is
// left as it is and logged at Warning.
//
// A swap moves what stands at its `path` aside into the work folder (when it
// is there) and then what waits at its `incoming` place (if any) into `path`.
// Every step of it can be told done or not from what exists, so running the
// plan again, forward or back, takes up exactly where a kill stopped it:
//   - moved in:    `incoming` is given and no longer exists;
//   - moved aside: `aside` exists.
// Only a plan being recovered reads a missing entry so: the plan is decided
// only once every incoming entry is there, and a live apply whose entry is
// missing fails. A failing rename turns the apply back: the journal says so
// first ("back"), then every swap is undone in the same way. Once all is done
// the journal says "done", the work folder goes, then the journal, and last
// the record.
//
// The journal's text, one line each: the secret as {"secret":"<64 hex>"}; the
// plan as
//   {"swaps":[{"kind":"package"|"file"|"legacy"|"legacy-companion","name":"…","path":"…","aside":"…",
//              "incoming":"…"},…],"heldUntil":2022}
// (paths relative to the project, "incoming" only where something comes in,
// "heldUntil" only for a change to hold); then "back" and "done" as the apply
// reaches them. A journal whose plan does not read whole was cut before the
// decision. A plan names only, each with the name an apply gives it:
//   - package:          "Packages/<name>", aside "<work>/remove/<name>", incoming "<work>/install/<name>";
//   - file:             a file an apply replaces whole (is_replaced_file), aside
//                       "<work>/aside/<slot>/<file name>", incoming "<work>/stage/<slot>/<file name>";
//   - legacy:           a legacy path (journal_may_name_legacy_path), aside "<work>/aside/<slot>/<file name>";
//   - legacy-companion: a legacy path with ".meta" appended, aside as a legacy one's;
// where <work> is the journal's own work folder, each path is names joined by
// single slashes (no ".", "..", empty or over-long name) and no two swaps share
// a path, an aside or an incoming entry. Any other plan makes the whole
// journal void.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"

namespace brumo_vpm::unity_project {

// One replacement, addition or removal of an apply.
struct Swap {
  // A package folder under Packages; a whole file (a manifest); a legacy
  // asset, or its ".meta" companion, whose moves are the last steps and whose
  // failures are only logged.
  enum class Kind : std::uint8_t { Package, File, Legacy, LegacyCompanion };
  Kind kind = Kind::Package;
  std::string name;  // the package's name or the file's path, for messages
  std::filesystem::path path;
  std::filesystem::path aside;
  std::optional<std::filesystem::path> incoming;

  friend bool operator==(const Swap&, const Swap&) = default;
};

// The files an apply may replace whole: the two package manifests and the
// project settings a migration changes.
bool is_replaced_file(const std::filesystem::path& path);
// Whether a journal may name the legacy asset at `path` in a plan that
// installs the packages `installing`: a path under Assets or Packages as the
// legacy-asset search takes one, and no protected path (legacy_assets.hpp).
bool journal_may_name_legacy_path(const std::filesystem::path& path,
                                  const std::set<std::string, std::less<>>& installing);

// One apply's journal and work folder, held from begin() to finish().
class ApplyJournal {
 public:
  // The folder every apply's work folder and journal live in.
  static const std::filesystem::path& folder();

  // Writes the change's record into the data folder that
  // io::project_write_records() names (none while none is named: the journal
  // is then no one's to finish after a kill), then makes Temp/brumo, the
  // journal (its writer lock held) with its secret, and then the work folder
  // with its install/, remove/, stage/ and aside/ folders. A failure leaves
  // nothing of the apply behind.
  // The journal keeps `io`: a held one outlives the project it was made for.
  static base::IoResult<ApplyJournal> begin(std::shared_ptr<const io::EnvironmentIo> io);

  ApplyJournal(ApplyJournal&&) noexcept;
  ApplyJournal& operator=(ApplyJournal&&) = delete;
  ~ApplyJournal();

  const std::filesystem::path& work_folder() const { return work_; }
  std::filesystem::path install_folder() const { return work_ / "install"; }
  std::filesystem::path remove_folder() const { return work_ / "remove"; }
  std::filesystem::path stage_folder() const { return work_ / "stage"; }
  std::filesystem::path aside_folder() const { return work_ / "aside"; }

  // Writes the plan, synced, and runs it: from the plan's sync on the change
  // is decided. A plan that names what the journal may not, or whose incoming
  // entries are not all there (an installation that made no folder), is
  // refused before it is decided: nothing has moved. Legacy swaps run last;
  // their failures are logged, not answered, and what cannot be moved aside
  // stays where it is. A failing move turns the apply back: every swap is
  // undone and the apply finished, and the move's error answered. When
  // undoing fails too, the answer is a RollingBackError (errors.hpp) and the
  // journal and its record stay, so that the next open of the project tries
  // again.
  // With `held_until`, the plan is decided as one to hold (see hold()).
  base::IoResult<void> decide_and_run(std::vector<Swap> plan, std::optional<std::uint64_t> held_until = std::nullopt);
  // Once the plan ran: marks the journal done, removes the work folder, the
  // journal, Temp/brumo and Temp when nothing else is in them, and the record.
  // An apply dropped before its plan was decided removes its work folder,
  // journal and record when it is dropped; one whose undoing failed leaves
  // them.
  void finish();
  // Once a plan decided with `held_until` ran, instead of finish(): keeps what
  // it moved aside, and the journal with its lock, until finish() or until it
  // is dropped (which finishes it). A kill before that, from the decision on,
  // lets the next open undo the change, unless by then the project's editor
  // version has reached major `held_until` (the work the change prepared for
  // is done: it is finished then) or a Unity editor has the project open
  // (that work is under way: it waits).
  void hold();

 private:
  ApplyJournal(std::shared_ptr<const io::EnvironmentIo> io, std::string id, std::unique_ptr<io::File> journal,
               std::optional<io::WorkRecord> record);
  // Removes the work folder, the journal and the empty folders, then the record.
  void remove_all();

  enum class State : std::uint8_t { Begun, Decided, Held, Finished };
  std::shared_ptr<const io::EnvironmentIo> io_;
  State state_ = State::Begun;
  std::string id_;
  std::filesystem::path work_;
  std::filesystem::path journal_path_;
  std::unique_ptr<io::File> journal_;
  std::optional<io::WorkRecord> record_;
};

// Finishes, or undoes, every apply that a kill or a crash cut short in the
// project of `io` and that a record of io::project_write_records() proves
// this program's (see above): a decided plan is run to its end (back, if it
// was turning back or cannot run forward), an undecided one's work folder is
// removed, a held one is finished or undone as hold() says; each is logged at
// Warning with the project and what was done. Applies that are still running
// (their journal's lock is held) are left alone, and so is anything in
// Temp/brumo without a journal of ours; a journal that looks like one but is
// not proved ours is left as it is, with its work folder, and logged at
// Warning. Never fails: what cannot be done is logged and tried again at the
// next open.
void recover_interrupted_applies(const io::EnvironmentIo& io);

}  // namespace brumo_vpm::unity_project
