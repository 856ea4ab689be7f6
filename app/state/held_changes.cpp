/*
 * Keeps at most one unfinished change per project; hold, finish and the destructor each end a
 * change by calling its finish(), and the two methods do so only after leaving the mutex.
 */
#include "app/state/held_changes.hpp"

#include <optional>
#include <utility>

namespace quelb::state {

namespace up = brumo_vpm::unity_project;

HeldChanges::~HeldChanges() {
  for (auto& [project, change] : held_) change.finish();
}

void HeldChanges::hold(const std::filesystem::path& project, up::ApplyJournal change) {
  std::optional<up::ApplyJournal> earlier;
  {
    std::lock_guard lock(mutex_);
    if (auto found = held_.extract(project)) earlier.emplace(std::move(found.mapped()));
    held_.emplace(project, std::move(change));
  }
  // The new change is already in the map, so calls for other projects need not wait for this.
  if (earlier) earlier->finish();
}

void HeldChanges::finish(const std::filesystem::path& project) {
  std::optional<up::ApplyJournal> change;
  {
    std::lock_guard lock(mutex_);
    if (auto found = held_.extract(project)) change.emplace(std::move(found.mapped()));
  }
  if (change) change->finish();
}

}  // namespace quelb::state
