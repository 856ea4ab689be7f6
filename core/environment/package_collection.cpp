/*
 * Builds a collection from the settings and indexes it by package name. load_both fills the
 * repositories, the user packages and the list of unreachable repositories; build_index then
 * records, for each name, pointers into the first two. Since the index owns none of what it points
 * at, it has to be rebuilt whenever those members are filled, copied or updated. Lookups by name
 * go through the index, while the flat list walks the members directly.
 */
#include "core/environment/package_collection.hpp"

#include <stop_token>

#include <fmt/format.h>

#include "base/tasks.hpp"
#include "core/json/error.hpp"
#include "core/repository/identity.hpp"

namespace brumo_vpm::environment {

std::string PackageInfo::debug_string() const {
  std::string source_text;
  if (const auto* cache = remote()) {
    const auto identity = repository::identity_of(cache->repo.id(), cache->repo.url()).value_or("(unknown id)");
    source_text = "Remote(" + json::debug_quoted(identity) + ")";
  } else {
    source_text = "Local(" + json::debug_quoted(local_folder()->string()) + ")";
  }
  return fmt::format("PackageInfo {{ json: {}, source: {} }}", json->debug_string(), source_text);
}

namespace {

// User packages load on the shared pool while this thread reads the repository caches and, given a
// client, downloads. The outputs are written only once the holder has loaded, so a failure leaves
// them as they were.
base::IoResult<void> load_both(const Settings& settings, const io::EnvironmentIo& io, const http::HttpClient* client,
                               RepoHolder& holder_out, UserPackageCollection& users_out,
                               std::vector<UnreachableRepository>& unreachable_out) {
  std::stop_source abandon;
  auto users = base::tasks::shared_pool().submit(
      abandon.get_token(), [&settings, &io] { return UserPackageCollection::load(settings, io); });
  auto holder = RepoHolder::load(settings, io);
  if (!holder) {
    // The user packages are not needed any more; if their load has not
    // started it never will. It must finish before its inputs go away.
    abandon.request_stop();
    users.wait();
    return std::unexpected(std::move(holder.error()));
  }
  if (client) unreachable_out = holder->update_remote_repos(io, *client);
  auto loaded_users = users.get();
  holder_out = std::move(*holder);
  // A failed user package load does not fail the whole: the repositories are still offered, with
  // no user packages beside them.
  if (loaded_users) users_out = std::move(*loaded_users);
  return {};
}

}  // namespace

base::IoResult<PackageCollection> PackageCollection::load(const Settings& settings, const io::EnvironmentIo& io) {
  return load_and_update(settings, io, nullptr);
}

base::IoResult<PackageCollection> PackageCollection::load_and_update(const Settings& settings,
                                                                     const io::EnvironmentIo& io,
                                                                     const http::HttpClient* client) {
  PackageCollection collection;
  auto loaded =
      load_both(settings, io, client, collection.repositories_, collection.user_packages_, collection.unreachable_);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  // Only now, as the pointers must refer to the members in their final place, not to load_both's
  // locals.
  collection.build_index();
  return collection;
}

PackageCollection::PackageCollection(const PackageCollection& other)
    : repositories_(other.repositories_), user_packages_(other.user_packages_), unreachable_(other.unreachable_) {
  // Copying the other's index would leave pointers into `other`, which may be gone before this
  // copy is.
  build_index();
}

PackageCollection& PackageCollection::operator=(const PackageCollection& other) {
  if (this != &other) {
    repositories_ = other.repositories_;
    user_packages_ = other.user_packages_;
    unreachable_ = other.unreachable_;
    build_index();
  }
  return *this;
}

void PackageCollection::build_index() {
  by_name_.clear();
  // Most names are listed once: sized for all of them, the table never rehashes.
  std::size_t listed = user_packages_.entries().size();
  // The sum is an upper bound: a name listed by two repositories and one user folder counts three
  // times but takes one entry.
  for (const auto& [path, entry] : repositories_.entries()) {
    if (const auto* cache = RepoHolder::loaded(entry)) listed += cache->repo.packages().size();
  }
  by_name_.reserve(listed);
  for (const auto& [path, entry] : repositories_.entries()) {
    const auto* cache = RepoHolder::loaded(entry);
    if (!cache) continue;
    for (const auto& [name, package] : cache->repo.packages()) {
      // The first place that lists a name creates its entry and lends the key its text; later ones
      // only append, which keeps the holder's order.
      by_name_[std::string_view(name)].repositories.push_back({cache, &package});
    }
  }
  for (const auto& entry : user_packages_.entries()) {
    by_name_[std::string_view(entry.manifest.name)].user_packages.push_back(&entry);
  }
}

const PackageVersions* PackageCollection::find_by_name(std::string_view name) const {
  auto found = by_name_.find(name);
  return found == by_name_.end() ? nullptr : &found->second;
}

std::vector<PackageInfo> collect_all_packages(const PackageCollection& collection) {
  // Counted beforehand by versions, not names, so the list is allocated once: a package with five
  // versions adds five.
  std::size_t count = collection.user_packages().entries().size();
  for (const auto& [path, entry] : collection.repositories().entries()) {
    if (const auto* cache = RepoHolder::loaded(entry)) {
      for (const auto& [name, package] : cache->repo.packages()) count += package.versions.size();
    }
  }
  std::vector<PackageInfo> all;
  all.reserve(count);
  collection.for_each_package([&](const PackageInfo& info) { all.push_back(info); });
  return all;
}

}  // namespace brumo_vpm::environment
