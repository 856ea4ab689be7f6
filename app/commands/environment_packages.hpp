#pragma once
// The package and repository commands: the package list, the user
// repositories (preview, add, remove, reorder, their visibility facts) and the
// user package folders.
//
// Every command that changes the user repositories or the user package
// folders drops the stored package list after a successful save, so the next
// package request rebuilds it.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_error.hpp"
#include "app/commands/records_projects.hpp"
#include "app/state/packages.hpp"
#include "core/environment/settings.hpp"
#include "core/repository/remote_repository.hpp"

namespace quelb::commands {

class Dispatcher;
class EventHub;

inline constexpr std::string_view kPackagesCommandsTarget = "QUELB::commands::environment::packages";

void register_environment_packages(Dispatcher& dispatcher);

// How a package load started by a command reaches the front end: its
// background refresh announces itself and the new list through `hub`, which
// must outlive the refresh.
state::FrontEnd packages_front_end(EventHub& hub);

// The package list as the front end reads it: a JSON array of UiPackage in the
// entry's order.
std::string collect_packages_for_frontend(const state::LoadedPackages& entry);

// The newest version of each package that is not yanked, prereleases taking
// part; a package without one is left out. In the repository's order.
std::vector<UiBasePackageInfo> collect_repository_latest_packages(const brumo_vpm::repository::RemoteRepository& repo);

// The repositories a new one must not repeat, each key with the name a
// refusal shows. Built from one settings snapshot; a later entry replaces the
// name of an earlier one with the same key, so the predefined names win.
struct KnownRepositories {
  std::vector<std::pair<std::string, std::string>> ids;   // id -> name
  std::vector<std::pair<std::string, std::string>> urls;  // URL text -> name

  static KnownRepositories of(const brumo_vpm::environment::Settings& settings);
  const std::string* find_id(std::string_view id) const;
  const std::string* find_url(std::string_view url) const;
};

// Proves that position `index` still holds the entry the front end meant:
// its id, else its URL text, equal to `expected`.
std::expected<void, CommandError> check_user_repository_index(
    std::span<const brumo_vpm::environment::UserRepoSetting> repos, std::size_t index, std::string_view expected);

}  // namespace quelb::commands
