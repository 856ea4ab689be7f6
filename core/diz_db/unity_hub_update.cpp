/*
 * Refreshes the stored Unity editors from Unity Hub and lets simultaneous requests share one run.
 * The first request to reach an idle state becomes the leader and runs the update on its own
 * thread, without holding the mutex. Later ones queue a promise and block on its future until the
 * leader publishes an outcome or leaves by an exception. Whether the waiter list exists is the
 * only sign that an update runs, so it is read and changed under the mutex alone.
 */
#include "core/diz_db/unity_hub_update.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/tasks.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/unity_versions.hpp"
#include "core/unity_hub/locate_hub.hpp"

namespace brumo_vpm::diz_db {
namespace {

constexpr std::string_view kSharedTarget = "QUELB::commands::environment::unity_hub";
constexpr std::string_view kStartTarget = "QUELB::commands::start";

}  // namespace

// A failed load returns before the callback runs, so anything the callback was to fill in stays
// unset; callers check the result first.
base::IoResult<void> SettingsFileAccess::edit(const std::function<void(environment::Settings&)>& edit) {
  auto settings = environment::Settings::load(io_);
  if (!settings) return std::unexpected(settings.error());
  edit(*settings);
  return settings->save(io_);
}

// The editor list is complete before the database is opened, so a slow or failing Hub never holds
// a connection, and a failed listing leaves the database as it was.
base::IoResult<bool> update_unity_paths_from_hub(SettingsAccess& settings, const io::EnvironmentIo& io,
                                                 const HubUpdateOptions& options) {
  unity_hub::HubEditorList editors;
  if (options.method == UnityHubAccessMethod::ReadConfig) {
    // The explicit result type gives both branches of the conditional the same type, so given
    // locations and a failed lookup pass through one check.
    auto locations = options.locations ? base::IoResult<unity_hub::HubLocations>(*options.locations)
                                       : unity_hub::HubLocations::from_environment();
    if (!locations) return std::unexpected(locations.error());
    auto listed = unity_hub::load_editors_from_hub_files(io, *locations);
    if (!listed) return std::unexpected(listed.error());
    editors = std::move(*listed);
  } else {
    // The Hub's path is saved before the Hub runs, so a Hub found now stays
    // known even when running it fails.
    std::optional<std::string> hub;
    auto edited = settings.edit([&](environment::Settings& loaded) {
      hub = options.hub_candidates ? unity_hub::find_unity_hub(loaded.vpm, io, *options.hub_candidates)
                                   : unity_hub::find_unity_hub(loaded.vpm, io);
    });
    if (!edited) return std::unexpected(edited.error());
    // A missing Hub is an answer, not an error; the settings have already been saved by then.
    if (!hub) return false;
    auto listed =
        unity_hub::list_editors_via_hub_command(base::paths::from_utf8(*hub), options.hub_timeout, options.stop);
    if (!listed) return std::unexpected(listed.error());
    editors = std::move(*listed);
  }

  auto connection = DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(connection.error());
  auto synced = sync_unity_versions_with_hub(*connection, editors, io);
  if (!synced) return std::unexpected(synced.error());
  // The sync's changes reach the file only here, so returning early on a failed sync leaves the
  // saved database unchanged.
  auto saved = connection->save(io);
  if (!saved) return std::unexpected(saved.error());
  return true;
}

// Armed while its leader runs the update. When the leader leaves by an
// exception, the waiter list goes away with it: every waiter sees its promise
// broken and starts over. (Nothing here can be cancelled half-way otherwise, so
// this runs in the destructor rather than as a task of its own.)
class UnityHubUpdateState::Guard {
 public:
  explicit Guard(UnityHubUpdateState& state) : state_(&state) {}
  // A copy would clear the waiter list a second time, possibly one that belongs to a later leader.
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() {
    if (state_ == nullptr) return;
    // Declared outside the locked block so that the promises are destroyed after the mutex is
    // released. Their destruction wakes the waiters, which need that mutex to start over.
    std::optional<std::vector<std::promise<Outcome>>> dropped;
    {
      std::lock_guard lock(state_->mutex_);
      // The exchange leaves nullopt behind, marking the state idle; merely moving from the
      // optional would leave it engaged.
      dropped = std::exchange(state_->waiters_, std::nullopt);
    }
  }
  void disarm() { state_ = nullptr; }

 private:
  UnityHubUpdateState* state_;
};

// Each turn of the loop either joins a running update or leads a new one. The update must not call
// this on the same state, as it would wait for itself.
base::IoResult<bool> UnityHubUpdateState::update_shared(const Update& update) {
  for (;;) {
    std::unique_lock lock(mutex_);
    if (waiters_) {
      base::log_debug(kSharedTarget, "update unity paths requested but already updating, waiting for it to finish");
      std::promise<Outcome> promise;
      std::future<Outcome> outcome = promise.get_future();
      // Queued under the same lock as the check above, so the leader cannot collect the list in
      // between and miss this promise.
      waiters_->push_back(std::move(promise));
      // The leader needs the mutex to publish its outcome, so waiting with it held would block
      // both.
      lock.unlock();
      try {
        switch (outcome.get()) {
          case Outcome::Updated: return true;
          case Outcome::HubNotFound: return false;
          case Outcome::Failed: return base::io_error(base::IoErrorKind::Other, "io error");
        }
      } catch (const std::future_error&) {
        base::log_debug(kSharedTarget, "previous update failed with panic or was canceled, retrying");
      }
      // The first of the released waiters to take the lock finds no list and becomes the next
      // leader.
      continue;
    }

    waiters_.emplace();
    lock.unlock();
    // Created after the unlock, since its destructor takes the same non-recursive mutex.
    Guard guard(*this);
    base::log_debug(kSharedTarget, "updating unity paths from unity hub");
    base::IoResult<bool> result = update();
    base::log_debug(kSharedTarget, "updating unity paths from unity hub finished, notifying waiters");
    Outcome outcome = !result ? Outcome::Failed : *result ? Outcome::Updated : Outcome::HubNotFound;

    std::vector<std::promise<Outcome>> waiting;
    {
      std::lock_guard relock(mutex_);
      waiting = std::move(*waiters_);
      // Moving the vector out leaves the optional engaged, so the reset is what ends the update.
      // From here a new request leads its own run instead of joining this one.
      waiters_.reset();
      // Without this the destructor would clear the list again, and by then it could be that of
      // the next leader.
      guard.disarm();
    }
    for (auto& waiter : waiting) waiter.set_value(outcome);
    return result;
  }
}

bool UnityHubUpdateState::in_progress() const {
  std::lock_guard lock(mutex_);
  return waiters_.has_value();
}

// Queues like any other waiter but never leads an update or starts over.
void UnityHubUpdateState::wait_for_update() {
  std::unique_lock lock(mutex_);
  if (!waiters_) return;
  std::promise<Outcome> promise;
  std::future<Outcome> outcome = promise.get_future();
  waiters_->push_back(std::move(promise));
  lock.unlock();
  // Ready on a value and on a broken promise alike.
  outcome.wait();
}

UnityHubUpdateState& unity_hub_update_state() {
  static UnityHubUpdateState state;
  return state;
}

void update_unity_hub_at_startup(UnityHubUpdateState& state, const UnityHubUpdateState::Update& update,
                                 std::chrono::milliseconds delay, std::stop_token stop) {
  if (!base::tasks::sleep_for(delay, stop)) {
    base::log_debug(kStartTarget, "the program is stopping: the refresh from unity hub is skipped");
    return;
  }
  auto result = state.update_shared(update);
  // An error after a stop request is taken as the result of the stop and logged quietly, whatever
  // its kind.
  if (!result && stop.stop_requested()) {
    base::log_debug(kStartTarget, "the program is stopping: the refresh from unity hub was stopped");
  } else if (!result) {
    base::log_error(kStartTarget, "failed to update unity from unity hub: {}", result.error().describe());
  } else if (*result) {
    base::log_info(kStartTarget, "finished updating unity from unity hub");
  } else {
    base::log_error(kStartTarget, "Unity Hub not found");
  }
}

}  // namespace brumo_vpm::diz_db
