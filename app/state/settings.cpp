/*
 * Caches the settings read from disk and lets one writer edit them at a time. Readers take a fresh
 * entry without lock_ and otherwise queue on it before reading the files. load_mut takes lock_ and
 * hands it to the SettingsMutRef it returns, which gives it back in save, maybe_save or its
 * destructor.
 */
#include "app/state/settings.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"

namespace quelb::state {

using brumo_vpm::environment::Settings;

bool SettingsState::is_fresh(const LoadedSettings& entry) const { return now_() - entry.loaded_at < kFreshFor; }

void SettingsState::publish(Settings settings, MonotonicClock::time_point loaded_at) {
  cache_.store(std::make_shared<LoadedSettings>(LoadedSettings{std::move(settings), loaded_at}));
}

base::IoResult<std::shared_ptr<const LoadedSettings>> SettingsState::load(const brumo_vpm::io::EnvironmentIo& io) {
  if (auto entry = cache_.load(); entry && is_fresh(*entry)) return entry;

  lock_.acquire();
  struct Release {
    std::binary_semaphore& lock;
    ~Release() { lock.release(); }
  } release{lock_};
  // Another reader may have read the files while this one waited.
  if (auto entry = cache_.load(); entry && is_fresh(*entry)) return entry;
  auto settings = read(io);
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto entry = std::make_shared<LoadedSettings>(LoadedSettings{std::move(*settings), now_()});
  cache_.store(entry);
  return entry;
}

base::IoResult<Settings> SettingsState::read(const brumo_vpm::io::EnvironmentIo& io) const {
  auto settings = Settings::load(io);
  if (settings) settings->predefined_repositories = predefined_;
  return settings;
}

base::IoResult<SettingsMutRef> SettingsState::load_mut(const brumo_vpm::io::EnvironmentIo& io) {
  // No scope guard here: the lock must outlast this call inside the returned SettingsMutRef, so
  // the failure path below releases it by hand.
  lock_.acquire();
  auto entry = cache_.load();
  if (entry && is_fresh(*entry)) {
    // Until the writer publishes, readers find no entry and wait on the lock; if it drops its
    // edits, the next load reads the files again.
    cache_.store(nullptr);
    const auto loaded_at = entry->loaded_at;
    // The cache no longer hands the entry out, so the count can only fall: at
    // one, nobody else can be reading it.
    if (entry.use_count() == 1) return SettingsMutRef(this, io, std::move(entry->settings), loaded_at);
    base::log_info(kSettingsTarget, "Unwrapping settings arc failed, cloning...");
    return SettingsMutRef(this, io, entry->settings, loaded_at);
  }
  entry.reset();
  auto settings = read(io);
  if (!settings) {
    lock_.release();
    return std::unexpected(std::move(settings.error()));
  }
  return SettingsMutRef(this, io, std::move(*settings), now_());
}

// The source's state_ becomes null, which makes its destructor do nothing, so the lock is released
// once.
SettingsMutRef::SettingsMutRef(SettingsMutRef&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      io_(other.io_),
      settings_(std::move(other.settings_)),
      loaded_at_(other.loaded_at_),
      changed_(other.changed_) {}

SettingsMutRef::~SettingsMutRef() {
  if (!state_) return;
  // Edits that were marked but never saved are a fault of the caller, unless
  // the caller is already failing for another reason.
  if (changed_ && std::uncaught_exceptions() == 0) {
    base::log_error(kSettingsTarget, "dropped without save: {}", "(stack traces are not captured in this build)");
  }
  release();
}

void SettingsMutRef::release() {
  if (auto* state = std::exchange(state_, nullptr)) state->lock_.release();
}

base::IoResult<void> SettingsMutRef::save() && {
  auto saved = settings_.save(*io_);
  if (!saved) {
    // Nothing is published, and with state_ cleared the destructor does not log the edits as
    // dropped.
    release();
    return saved;
  }
  // Published before the release, because release() clears state_ and because a reader waiting on
  // the lock should find this entry.
  state_->publish(std::move(settings_), state_->now_());
  release();
  return {};
}

base::IoResult<void> SettingsMutRef::maybe_save() && {
  if (changed_) return std::move(*this).save();
  // Nothing was written, so the entry keeps its age: settings loaded 200 seconds ago are not
  // counted as new.
  state_->publish(std::move(settings_), loaded_at_);
  release();
  return {};
}

}  // namespace quelb::state
