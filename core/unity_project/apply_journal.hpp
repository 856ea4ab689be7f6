#pragma once
// The journal that makes applying a change set all-or-nothing against a kill.
//
// An apply works in a folder of its own inside the project,
// Temp/brumo/<uuid>/, and keeps beside it the journal Temp/brumo/<uuid>.journal,
// which it creates first and removes last, holding the journal's writer lock
// (core/io/writer_lock.hpp) the whole time so that nobody takes a live apply
// for a cut one. Everything slow happens before anything in the project
// moves: new packages are unpacked into install/, the new manifests (and any
// other file the apply replaces) are written whole into stage/. Then the
// apply writes its plan into the journal, synced: one swap for every folder or
// file it replaces, removes or adds. From that moment the change is decided:
// the swaps run as renames, and a kill anywhere after it is finished by the
// next open of the project; a kill before it leaves the project untouched and
// the next open only removes the work folder.
//
// A swap moves what stands at its `path` aside into the work folder (when it
// is there) and then what waits at its `incoming` place (if any) into `path`.
// Every step of it can be told done or not from what exists, so running the
// plan again, forward or back, takes up exactly where a kill stopped it:
//   - moved in:    `incoming` is given and no longer exists;
//   - moved aside: `aside` exists.
// A failing rename turns the apply back: the journal says so first ("back"),
// then every swap is undone in the same way. Once all is done the journal
// says "done", the work folder goes, and last the journal itself.
//
// The journal's text: the plan as one JSON line
//   {"swaps":[{"kind":"package"|"file"|"legacy"|"legacy-companion","name":"…","path":"…","aside":"…",
//              "incoming":"…"},…],"heldUntil":2022}
// (paths relative to the project, "incoming" only where something comes in,
// "heldUntil" only for a change to hold), then "back" and "done" lines as the
// apply reaches them. A journal whose plan does not read whole was cut before
// the decision.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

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

// One apply's journal and work folder, held from begin() to finish().
class ApplyJournal {
 public:
  // The folder every apply's work folder and journal live in.
  static const std::filesystem::path& folder();

  // Makes Temp/brumo, the journal (empty, its writer lock held) and then the
  // work folder with its install/, remove/, stage/ and aside/ folders. A
  // failure leaves nothing of the apply behind.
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
  // is decided. Legacy swaps run last; their failures are logged, not
  // answered. A failing move turns the apply back: every swap is undone and
  // the apply finished, and the move's error answered. When undoing fails
  // too, the answer is a RollingBackError (errors.hpp) and the journal stays,
  // so that the next open of the project tries again.
  // With `held_until`, the plan is decided as one to hold (see hold()).
  base::IoResult<void> decide_and_run(std::vector<Swap> plan, std::optional<std::uint64_t> held_until = std::nullopt);
  // Once the plan ran: marks the journal done, removes the work folder, the
  // journal, and Temp/brumo and Temp when nothing else is in them. An apply
  // dropped before its plan was decided removes its work folder and journal
  // when it is dropped; one whose undoing failed leaves both.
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
  ApplyJournal(std::shared_ptr<const io::EnvironmentIo> io, std::string id, std::unique_ptr<io::File> journal);

  enum class State : std::uint8_t { Begun, Decided, Held, Finished };
  std::shared_ptr<const io::EnvironmentIo> io_;
  State state_ = State::Begun;
  std::string id_;
  std::filesystem::path work_;
  std::filesystem::path journal_path_;
  std::unique_ptr<io::File> journal_;
};

// Finishes, or undoes, every apply that a kill or a crash cut short in the
// project of `io`: a decided plan is run to its end (back, if it was turning
// back or cannot run forward), an undecided one's work folder is removed, a
// held one is finished or undone as hold() says.
// Applies that are still running (their journal's lock is held) are left
// alone, and so is anything in Temp/brumo without a journal of ours. An empty
// Temp goes, as every apply's end removes it. Never fails: what cannot be
// done is logged and tried again at the next open.
void recover_interrupted_applies(const io::EnvironmentIo& io);

}  // namespace brumo_vpm::unity_project
