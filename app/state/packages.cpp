/*
 * Serves one cached package collection and rebuilds it when it is missing, too old or a caller
 * forces it. The three loading calls meet in load_inner, where lock_ lets one build run at a time
 * and the front_end pointer picks between a quick local build with a later refresh and a build
 * that updates first. Builds, clears and refreshes swap cell_->entry under store_mutex, and the
 * generation number tells a refresh whether its build is still the latest.
 */
#include "app/state/packages.hpp"

#include "base/log.hpp"
#include "base/tasks.hpp"

namespace quelb::state {

namespace ep = brumo_vpm::environment;

PackagesState::PackagesState() : PackagesState(Options{}) {}
PackagesState::PackagesState(Options options) : options_(std::move(options)) {}

// Shut down here in the body, while the members a refresh task uses (options_, cell_,
// running_mutex_) still exist.
PackagesState::~PackagesState() { refreshes_.shutdown(base::tasks::ShutdownMode::Cancel); }

// The bound is strict: an entry aged 299 seconds is served, one aged exactly 300 is rebuilt.
bool PackagesState::is_fresh(const LoadedPackages& entry) const { return options_.now() - entry.loaded_at < kFreshFor; }

PackagesState::Shared PackagesState::make_entry(ep::PackageCollection collection) const {
  // The list is collected before the pointer moves into the entry, and the time is taken last, so
  // the age counts from the end of the build.
  auto shared = std::make_shared<const ep::PackageCollection>(std::move(collection));
  auto packages = ep::collect_all_packages(*shared);
  return std::make_shared<const LoadedPackages>(LoadedPackages{std::move(shared), std::move(packages), options_.now()});
}

base::IoResult<PackagesState::Shared> PackagesState::load(const ep::Settings& settings, const Io& io,
                                                          const Client& client, const FrontEnd& front_end) {
  if (auto entry = get_cached(); entry && is_fresh(*entry)) return entry;
  return load_inner(settings, io, client, &front_end, false);
}

base::IoResult<PackagesState::Shared> PackagesState::load_with_update(const ep::Settings& settings, const Io& io,
                                                                      const Client& client) {
  if (auto entry = get_cached(); entry && is_fresh(*entry)) return entry;
  return load_inner(settings, io, client, nullptr, false);
}

base::IoResult<PackagesState::Shared> PackagesState::refetch(const ep::Settings& settings, const Io& io,
                                                             const Client& client) {
  return load_inner(settings, io, client, nullptr, true);
}

void PackagesState::clear_cache() {
  Shared replaced;
  {
    std::lock_guard lock(cell_->store_mutex);
    // Counted even when the cache is already empty, since a refresh may still be on its way with a
    // result that must be dropped.
    ++cell_->generation;
    replaced = cell_->entry.exchange(nullptr);
  }
  release_in_background(std::move(replaced));
}

void PackagesState::release_in_background(Shared replaced) {
  // A reader still holding the entry frees it when it lets go.
  if (!replaced) return;
  (void)releases_.submit([replaced = std::move(replaced)]() mutable { replaced.reset(); });
}

base::IoResult<PackagesState::Shared> PackagesState::load_inner(const ep::Settings& settings, const Io& io,
                                                                const Client& client, const FrontEnd* front_end,
                                                                bool force) {
  // Held until return, through any download, so callers that find no fresh entry queue here;
  // Release gives it back on the error path too.
  lock_.acquire();
  struct Release {
    std::binary_semaphore& lock;
    ~Release() { lock.release(); }
  } release{lock_};
  // Another caller may have built while this one waited.
  if (!force) {
    if (auto entry = get_cached(); entry && is_fresh(*entry)) return entry;
  }

  auto collection = front_end ? ep::PackageCollection::load(settings, *io)
                              : ep::PackageCollection::load_and_update(settings, *io, client.get());
  if (!collection) return std::unexpected(std::move(collection.error()));
  std::optional<ep::PackageCollection> to_refresh;
  // Copied now because make_entry below takes the collection itself; without a client there is
  // nothing to download with, so no refresh follows.
  if (front_end && client) to_refresh.emplace(*collection);

  Shared entry = make_entry(std::move(*collection));
  std::uint64_t generation = 0;
  Shared replaced;
  {
    std::lock_guard lock(cell_->store_mutex);
    generation = ++cell_->generation;
    replaced = cell_->entry.exchange(entry);
  }
  release_in_background(std::move(replaced));
  if (to_refresh) {
    {
      // Counted before the task is submitted, so wait_for_refreshes cannot see zero while a
      // refresh is queued but not yet running.
      std::lock_guard lock(running_mutex_);
      ++running_;
    }
    (void)refreshes_.submit([this, collection = std::move(*to_refresh), io = io, client = client,
                             front_end = *front_end, generation](std::stop_token stop) mutable {
      refresh(std::move(collection), std::move(io), std::move(client), std::move(front_end), generation,
              std::move(stop));
      std::lock_guard lock(running_mutex_);
      --running_;
      running_cv_.notify_all();
    });
  }
  return entry;
}

void PackagesState::refresh(ep::PackageCollection collection, Io io, Client client, FrontEnd front_end,
                            std::uint64_t generation, std::stop_token stop) {
  front_end.emit("package-update-in-progress", "true");
  if (!base::tasks::sleep_for(options_.refresh_delay, stop)) return;
  collection.update_remote_repos(*io, *client);

  Shared entry = make_entry(std::move(collection));
  bool stored = false;
  Shared replaced;
  {
    std::lock_guard lock(cell_->store_mutex);
    // If the build stored as generation 5 and a clear then made it 6, the refresh still carries 5
    // and stores nothing. A refresh that does store leaves the number alone, since it only
    // completes its own build.
    if (cell_->generation == generation && !stop.stop_requested()) {
      replaced = cell_->entry.exchange(entry);
      stored = true;
    }
  }
  // The refresh's own thread is already off every answer's path.
  replaced.reset();
  front_end.emit("package-update-in-progress", "false");
  if (!stored) {
    base::log_info(kPackagesTarget, "dropped a background package refresh: the package cache changed meanwhile");
    return;
  }
  front_end.emit("package-update-background", front_end.package_list_json(*entry));
}

void PackagesState::wait_for_refreshes() {
  std::unique_lock lock(running_mutex_);
  running_cv_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace quelb::state
