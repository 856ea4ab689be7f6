#pragma once
// Refreshing the known Unity editors from Unity Hub, and the one shared refresh
// of the process: a request that arrives while a refresh runs waits for it and
// takes its outcome instead of starting another.

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_hub/access_method.hpp"
#include "core/unity_hub/hub_command.hpp"
#include "core/unity_hub/hub_data.hpp"

namespace brumo_vpm::diz_db {

using unity_hub::UnityHubAccessMethod;

// The settings as their owner keeps them: loaded for writing, changed, saved.
class SettingsAccess {
 public:
  virtual ~SettingsAccess() = default;
  // Loads the settings, lets `edit` change them and saves them, changed or
  // not; a failed load or save is the answer.
  virtual base::IoResult<void> edit(const std::function<void(environment::Settings&)>& edit) = 0;
};

// settings.json in the data folder, read and written on every edit.
class SettingsFileAccess final : public SettingsAccess {
 public:
  explicit SettingsFileAccess(const io::EnvironmentIo& io) : io_(io) {}
  base::IoResult<void> edit(const std::function<void(environment::Settings&)>& edit) override;

 private:
  const io::EnvironmentIo& io_;
};

struct HubUpdateOptions {
  UnityHubAccessMethod method = UnityHubAccessMethod::ReadConfig;
  // Where the Hub keeps its files; nullopt: from the environment.
  std::optional<unity_hub::HubLocations> locations;
  // Where the Hub may be installed; nullopt: the places of this platform.
  std::optional<std::vector<std::filesystem::path>> hub_candidates;
  std::chrono::milliseconds hub_timeout = unity_hub::kHubTimeout;
  // Stops a running Hub (the update then fails with Interrupted).
  std::stop_token stop = {};
};

// Lists the editors (ReadConfig: Unity Hub's files; CallHub: the settings are
// loaded, the Hub located and its path kept, the settings saved, then the Hub
// is run), brings the database's editors in line with the list and saves the
// database. true: refreshed and saved; false: CallHub found no Hub, and the
// database was not opened; an error: nothing was saved to the database.
base::IoResult<bool> update_unity_paths_from_hub(SettingsAccess& settings, const io::EnvironmentIo& io,
                                                 const HubUpdateOptions& options);

// The shared refresh. At most one update runs at a time through one state; a
// request that finds one running waits and takes its outcome: true or false as
// it returned, or the error "io error" when it failed (the leader alone gets
// the update's own error). When the running update ends by an exception, its
// waiters start over and one of them runs the update again.
class UnityHubUpdateState {
 public:
  using Update = std::function<base::IoResult<bool>()>;

  base::IoResult<bool> update_shared(const Update& update);
  // Whether an update is running.
  bool in_progress() const;
  // Returns at once when no update runs, else when the running one has ended
  // (normally or not); its outcome is not looked at.
  void wait_for_update();

 private:
  enum class Outcome { Updated, HubNotFound, Failed };
  class Guard;

  mutable std::mutex mutex_;
  // Present while an update runs: one promise per waiting request.
  std::optional<std::vector<std::promise<Outcome>>> waiters_;
};

// The process's one state.
UnityHubUpdateState& unity_hub_update_state();

// The refresh at start-up: waits `delay`, runs the shared update and logs its
// outcome under QUELB::commands::start. A stop during the delay skips the
// update, so a program that ends early need not wait for it.
void update_unity_hub_at_startup(UnityHubUpdateState& state, const UnityHubUpdateState::Update& update,
                                 std::chrono::milliseconds delay = std::chrono::seconds(1), std::stop_token stop = {});

}  // namespace brumo_vpm::diz_db
