#pragma once
// PackagesState: the package collection (every version the repositories and
// the user package folders offer) shared by the commands for 300 seconds.
//
// A build for a caller that can reach the front end (it passes a FrontEnd)
// reads the local repository caches only and answers at once; a background
// refresh then downloads every repository, stores the updated collection and
// tells the front end: "package-update-in-progress" true, false, then
// "package-update-background" with the package list. A caller without the hub
// gets a collection that was brought up to date before it is answered.
//
// A refresh result is stored only if nothing changed the cache since its
// build: a cleared cache (a repository added or removed) or a newer build
// wins over the older download.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/settings.hpp"
#include "base/io_error.hpp"
#include "base/tasks.hpp"
#include "core/environment/package_collection.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::state {

inline constexpr std::string_view kPackagesTarget = "QUELB::state::packages";

struct LoadedPackages {
  std::shared_ptr<const brumo_vpm::environment::PackageCollection> collection;
  // Every version of `collection`, in the collection's order.
  std::vector<brumo_vpm::environment::PackageInfo> packages;
  MonotonicClock::time_point loaded_at;
};

// How a background refresh reaches the front end.
struct FrontEnd {
  // Sends an event with a JSON payload to every page; failures are ignored.
  std::function<void(std::string_view event, std::string_view payload_json)> emit;
  // The package list of an entry as the front end reads it.
  std::function<std::string(const LoadedPackages& entry)> package_list_json;
};

class PackagesState {
 public:
  static constexpr std::chrono::seconds kFreshFor{300};

  struct Options {
    Now now = [] { return MonotonicClock::now(); };
    // Before the background refresh starts downloading.
    std::chrono::milliseconds refresh_delay{500};
  };

  PackagesState();
  explicit PackagesState(Options options);
  // Stops refreshes that are still running; they store nothing more.
  ~PackagesState();
  PackagesState(const PackagesState&) = delete;
  PackagesState& operator=(const PackagesState&) = delete;

  using Shared = std::shared_ptr<const LoadedPackages>;
  using Io = std::shared_ptr<const brumo_vpm::io::EnvironmentIo>;
  using Client = std::shared_ptr<const brumo_vpm::http::HttpClient>;

  // A fresh entry, or a build from the local caches followed by a background
  // refresh that reports to `events`.
  base::IoResult<Shared> load(const brumo_vpm::environment::Settings& settings, const Io& io, const Client& client,
                              const FrontEnd& front_end);
  // A fresh entry, or a build brought up to date before it is answered.
  base::IoResult<Shared> load_with_update(const brumo_vpm::environment::Settings& settings, const Io& io,
                                          const Client& client);
  // Always builds, brought up to date; no background refresh, no event.
  base::IoResult<Shared> refetch(const brumo_vpm::environment::Settings& settings, const Io& io, const Client& client);
  // The entry whatever its age; nothing is built.
  Shared get_cached() const { return cell_->entry.load(); }
  // Empties the cache; the next load builds, and a refresh still running
  // stores nothing.
  void clear_cache();

  // Waits until the refreshes started so far have ended (tests).
  void wait_for_refreshes();

 private:
  // Shared with the refreshes, which may outlive a call.
  struct Cell {
    std::atomic<Shared> entry;
    std::mutex store_mutex;        // orders stores against clears
    std::uint64_t generation = 0;  // counts stores and clears
  };

  bool is_fresh(const LoadedPackages& entry) const;
  Shared make_entry(brumo_vpm::environment::PackageCollection collection) const;
  base::IoResult<Shared> load_inner(const brumo_vpm::environment::Settings& settings, const Io& io,
                                    const Client& client, const FrontEnd* front_end, bool force);
  // Freeing a whole collection takes 10-20 ms on one thread. A replaced entry
  // goes to a thread of its own, so a caller answers without waiting for it
  // and readers never wait on the store lock for it. One thread is enough
  // there: nobody waits for it, and freeing on many threads at once saved
  // little wall time for the CPU it took from a load running beside it.
  void release_in_background(Shared replaced);
  void refresh(brumo_vpm::environment::PackageCollection collection, Io io, Client client, FrontEnd front_end,
               std::uint64_t generation, std::stop_token stop);

  Options options_;
  std::shared_ptr<Cell> cell_ = std::make_shared<Cell>();
  std::binary_semaphore lock_{1};  // one build at a time
  std::mutex running_mutex_;
  std::condition_variable running_cv_;
  std::size_t running_ = 0;  // refreshes started and not ended
  base::tasks::ThreadPool refreshes_{2};
  // Destroyed first: it drains, so nothing replaced outlives the state.
  base::tasks::ThreadPool releases_{1};
};

}  // namespace quelb::state
