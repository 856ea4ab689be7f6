#pragma once
// SettingsState: the environment settings (settings.json with its backup copy,
// and brumo/settings.json) shared by every command of the process.
//
// Readers take a snapshot that everyone reuses for one second after it was
// read (load); nobody locks for a fresh snapshot. Writers take the one
// editable copy (load_mut), which holds the state's lock until it is saved or
// dropped: saving writes settings.json and its backup and only then puts the
// saved settings back as the fresh snapshot. An editable copy taken from a
// fresh snapshot empties the cache while it lives, so readers wait for its
// outcome instead of reading settings that are about to change.

#include <chrono>
#include <functional>
#include <memory>
#include <semaphore>
#include <string_view>

#include "base/io_error.hpp"
#include "core/environment/settings.hpp"
#include "core/io/environment_io.hpp"
#include "core/repository/predefined_repositories.hpp"

namespace quelb::state {

inline constexpr std::string_view kSettingsTarget = "QUELB::state::settings";

// The state's notion of time: a monotonic clock, replaceable in tests.
using MonotonicClock = std::chrono::steady_clock;
using Now = std::function<MonotonicClock::time_point()>;

struct LoadedSettings {
  brumo_vpm::environment::Settings settings;
  MonotonicClock::time_point loaded_at;
};

class SettingsState;

// The one editable copy of the settings. It holds the state's lock until it
// ends: save(), maybe_save(), or being dropped (which discards the edits and
// logs an error when mark_changed() was called).
class SettingsMutRef {
 public:
  SettingsMutRef(SettingsMutRef&& other) noexcept;
  SettingsMutRef& operator=(SettingsMutRef&&) = delete;
  ~SettingsMutRef();

  brumo_vpm::environment::Settings& settings() { return settings_; }
  brumo_vpm::environment::Settings* operator->() { return &settings_; }
  // Editing does not mark the copy; helpers that fill in defaults do.
  void mark_changed() { changed_ = true; }
  bool changed() const { return changed_; }

  // Writes settings.json and then its backup copy; on success the saved
  // settings become the fresh snapshot. On failure the edits are lost and the
  // cache keeps what it held, so the next reader reads the files again.
  base::IoResult<void> save() &&;
  // save() when marked changed; otherwise writes nothing and puts the
  // settings back with the age they had, so they go stale when they would
  // have anyway.
  base::IoResult<void> maybe_save() &&;

 private:
  friend class SettingsState;
  SettingsMutRef(SettingsState* state, const brumo_vpm::io::EnvironmentIo& io,
                 brumo_vpm::environment::Settings settings, MonotonicClock::time_point loaded_at)
      : state_(state), io_(&io), settings_(std::move(settings)), loaded_at_(loaded_at) {}
  void release();

  SettingsState* state_;
  const brumo_vpm::io::EnvironmentIo* io_;
  brumo_vpm::environment::Settings settings_;
  MonotonicClock::time_point loaded_at_;
  bool changed_ = false;
};

class SettingsState {
 public:
  static constexpr std::chrono::seconds kFreshFor{1};

  explicit SettingsState(Now now = [] { return MonotonicClock::now(); }) : now_(std::move(now)) {}
  // Settings read by this state download the predefined repositories from
  // `predefined` instead of their public addresses.
  explicit SettingsState(
      brumo_vpm::repository::PredefinedRepositoryUrls predefined, Now now = [] { return MonotonicClock::now(); })
      : now_(std::move(now)), predefined_(std::move(predefined)) {}

  // A snapshot read less than a second ago, or the settings read now (under
  // the lock, so concurrent first readers read the files once).
  base::IoResult<std::shared_ptr<const LoadedSettings>> load(const brumo_vpm::io::EnvironmentIo& io);
  // Waits for the lock and answers the editable copy: taken out of a fresh
  // snapshot (moved when no reader holds it, else copied), or read now.
  // `io` must outlive the copy; saving writes through it.
  base::IoResult<SettingsMutRef> load_mut(const brumo_vpm::io::EnvironmentIo& io);

  // The snapshot as it stands, fresh or not; nothing is read.
  std::shared_ptr<const LoadedSettings> cached() const { return cache_.load(); }

 private:
  friend class SettingsMutRef;
  bool is_fresh(const LoadedSettings& entry) const;
  void publish(brumo_vpm::environment::Settings settings, MonotonicClock::time_point loaded_at);

  base::IoResult<brumo_vpm::environment::Settings> read(const brumo_vpm::io::EnvironmentIo& io) const;

  Now now_;
  brumo_vpm::repository::PredefinedRepositoryUrls predefined_ =
      brumo_vpm::repository::PredefinedRepositoryUrls::defaults();
  std::atomic<std::shared_ptr<LoadedSettings>> cache_;
  // Held while reloading and for the life of a SettingsMutRef, which may move
  // between threads: a semaphore, which any thread may release.
  std::binary_semaphore lock_{1};
};

}  // namespace quelb::state
