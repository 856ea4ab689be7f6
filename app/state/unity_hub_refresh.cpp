/*
 * Refreshes the known Unity editors from Unity Hub by joining three things: the access method from
 * the GUI configuration, the shared settings state, and the update in diz_db, which sees the
 * settings only through SettingsStateAccess.
 */
#include "app/state/unity_hub_refresh.hpp"

#include <functional>
#include <utility>

#include "core/diz_db/unity_hub_update.hpp"

namespace quelb::state {

namespace {

using brumo_vpm::io::DefaultEnvironmentIo;

// The shared settings state as the editor refresh edits it: loaded for
// writing, changed, saved.
class SettingsStateAccess final : public brumo_vpm::diz_db::SettingsAccess {
 public:
  // Keeps references only, so both arguments must outlive the object.
  SettingsStateAccess(SettingsState& settings, const DefaultEnvironmentIo& io) : settings_(settings), io_(io) {}
  // The settings are held for writing only during this call, so readers are not kept waiting for
  // the whole refresh. If they cannot be loaded, the callback is not run.
  base::IoResult<void> edit(const std::function<void(brumo_vpm::environment::Settings&)>& edit) override {
    auto settings = settings_.load_mut(io_);
    if (!settings) return std::unexpected(settings.error());
    edit(settings->settings());
    return std::move(*settings).save();
  }

 private:
  SettingsState& settings_;
  const DefaultEnvironmentIo& io_;
};

}  // namespace

base::IoResult<bool> refresh_unity_from_hub(SettingsState& settings, const GuiConfigState& config,
                                            const DefaultEnvironmentIo& io, std::stop_token stop) {
  brumo_vpm::diz_db::HubUpdateOptions options;
  options.stop = std::move(stop);
  // Read on each call, so a changed method applies from the next refresh.
  options.method = config.get()->config.unity_hub_access_method;
  SettingsStateAccess access(settings, io);
  return brumo_vpm::diz_db::update_unity_paths_from_hub(access, io, options);
}

}  // namespace quelb::state
