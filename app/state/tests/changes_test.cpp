/*
 * Checks a store that holds pending project changes from the moment they are shown until they are
 * taken. set_changes files them under a rising version and a project path, and take_if_version
 * hands them out to a request that names both. A request that matches neither or just one of the
 * two empties the store as well, as clear does.
 */
#include "app/state/changes.hpp"

#include <gtest/gtest.h>

namespace quelb::state {
namespace {

namespace up = brumo_vpm::unity_project;

std::shared_ptr<const brumo_vpm::environment::PackageCollection> empty() {
  return std::make_shared<const brumo_vpm::environment::PackageCollection>();
}

up::PendingProjectChanges removing(const char* name) {
  up::PendingProjectChanges changes;
  changes.package_changes.insert_or_assign(name, up::RemoveChange{up::RemoveReason::Requested});
  return changes;
}

TEST(ChangesState, HandsTheChangesOnceToTheirVersionAndProject) {
  ChangesState state;
  std::size_t shown_changes = 0;
  // The callback has run by the time set_changes returns, since shown_changes is read right after.
  // It sees the same version that is returned, counted from 0.
  const auto version = state.set_changes(empty(), removing("com.a"), "/p/A",
                                         [&](const up::PendingProjectChanges& changes, std::uint32_t shown_version) {
                                           shown_changes = changes.package_changes.size();
                                           EXPECT_EQ(shown_version, 0u);
                                         });
  EXPECT_EQ(version, 0u);
  EXPECT_EQ(shown_changes, 1u);
  // The trailing slash still names the stored /p/A. This take empties the store, so the repeat
  // below fails.
  auto taken = state.take_if_version(0, "/p/A/");
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->changes.package_changes.contains("com.a"));
  EXPECT_FALSE(state.take_if_version(0, "/p/A").has_value());
}

TEST(ChangesState, RefusesAndDropsChangesAskedForWronglyOrCleared) {
  struct Row {
    const char* name;
    std::uint32_t version;
    const char* project;
    bool cleared;
  };
  // The stored changes carry version 1 for /p/B (version 0 went to /p/A).
  const Row rows[] = {
      {"an older version", 0, "/p/B", false},
      {"another project's path", 1, "/p/A", false},
      {"after clearing", 1, "/p/B", true},
  };
  // With version 1 stored for /p/B, the first row misses on the version alone, the second on the
  // path alone, and the third asks correctly but after clear().
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChangesState state;
    state.set_changes(empty(), removing("com.a"), "/p/A", [](const auto&, std::uint32_t) {});
    state.set_changes(empty(), removing("com.b"), "/p/B", [](const auto&, std::uint32_t) {});
    if (row.cleared) state.clear();
    EXPECT_FALSE(state.take_if_version(row.version, row.project).has_value());
    // Whatever was stored is gone: the right request fails as well now.
    EXPECT_FALSE(state.take_if_version(1, "/p/B").has_value());
  }
}

TEST(ChangesState, KnowsOneFolderBySeveralSpellings) {
  EXPECT_TRUE(ChangesState::same_project("/p/x", "/p/x/"));
  EXPECT_TRUE(ChangesState::same_project("/p/./x", "/p/x"));
  EXPECT_TRUE(ChangesState::same_project("/p/y/../x", "/p/x"));
  // Letter case counts, and a shared prefix is not enough: /p/xy is another folder than /p/x.
  EXPECT_FALSE(ChangesState::same_project("/p/x", "/p/X"));
  EXPECT_FALSE(ChangesState::same_project("/p/x", "/p/xy"));
  EXPECT_TRUE(ChangesState::same_project("/", "/"));
}

}  // namespace
}  // namespace quelb::state
