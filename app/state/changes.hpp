#pragma once
// ChangesState: the pending changes of the last install, removal, resolve or
// reinstall, kept until the user confirms them with their version number. The
// changes belong to one project: applying them asks for that project, and a
// request for any other is refused like a stale version, so one project's
// changes never land in another.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/state/versioned.hpp"
#include "core/environment/package_collection.hpp"
#include "core/unity_project/pending_project_changes.hpp"

namespace quelb::state {

struct StoredChanges {
  // The changes point into this collection, which lives as long as they do.
  std::shared_ptr<const brumo_vpm::environment::PackageCollection> collection;
  brumo_vpm::unity_project::PendingProjectChanges changes;
  std::filesystem::path project;
};

class ChangesState {
 public:
  // Stores the changes of `project` in place of any earlier ones and answers
  // their new version. show(changes, version) runs before they are stored:
  // what it makes of them (the record the command answers) is made before
  // an apply can take them.
  template <class Show>
  std::uint32_t set_changes(std::shared_ptr<const brumo_vpm::environment::PackageCollection> collection,
                            brumo_vpm::unity_project::PendingProjectChanges changes, std::filesystem::path project,
                            Show&& show) {
    return cell_.set(StoredChanges{std::move(collection), std::move(changes), std::move(project)},
                     [&](const StoredChanges& stored, std::uint32_t version) { show(stored.changes, version); });
  }
  // Empties the state in any case; answers the changes only when they carry
  // `version` and belong to `project`.
  std::optional<StoredChanges> take_if_version(std::uint32_t version, const std::filesystem::path& project);
  void clear() { cell_.clear(); }

  // Two spellings of one folder ("/p/x/", "/p/./x") name the same project.
  static bool same_project(const std::filesystem::path& a, const std::filesystem::path& b);

 private:
  TakeCell<StoredChanges> cell_;
};

}  // namespace quelb::state
