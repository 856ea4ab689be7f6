#pragma once
// HeldChanges: package changes kept undoable until the work they prepare is
// done. The move of a project's packages to Unity 2022 is held until the
// Unity editor has run on the project (the next step of a Unity version
// change): a kill in between lets the next open undo the move rather than
// leave a Unity 2019 project with packages for 2022 (ApplyJournal::hold).
// A held change is finished (its old packages let go) when that work ends,
// when another change of the same project is held, and when the program ends
// in order.

#include <filesystem>
#include <map>
#include <mutex>

#include "core/unity_project/apply_journal.hpp"

namespace quelb::state {

class HeldChanges {
 public:
  HeldChanges() = default;
  HeldChanges(const HeldChanges&) = delete;
  HeldChanges& operator=(const HeldChanges&) = delete;
  ~HeldChanges();

  // Holds `change` of `project`, finishing the one held for it before.
  void hold(const std::filesystem::path& project, brumo_vpm::unity_project::ApplyJournal change);
  // Finishes the change held for `project`, if any.
  void finish(const std::filesystem::path& project);

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, brumo_vpm::unity_project::ApplyJournal> held_;
};

}  // namespace quelb::state
