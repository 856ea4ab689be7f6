#pragma once
// UpdaterState: the record of the last update check that found a newer
// release, kept under its version number until the user installs exactly
// that release. Installing takes the record whatever the number: a stale
// number needs a new check.

#include <cstdint>
#include <optional>

#include "app/state/versioned.hpp"
#include "app/updater/updater.hpp"

namespace quelb::state {

class UpdaterState {
 public:
  // Keeps `record` in place of any earlier one; answers its version.
  std::uint32_t set_response(updater::UpdateCheckRecord record) { return cell_.set(std::move(record)); }
  // The same, calling before_store(record, version) before anyone can take it.
  template <class F>
  std::uint32_t set_response(updater::UpdateCheckRecord record, F&& before_store) {
    return cell_.set(std::move(record), std::forward<F>(before_store));
  }
  // Empties the state and answers what it held.
  std::optional<Versioned<updater::UpdateCheckRecord>> take_response() { return cell_.take(); }

 private:
  TakeCell<updater::UpdateCheckRecord> cell_;
};

}  // namespace quelb::state
