/*
 * Keeps one process-wide provider function behind a mutex; taking a named lock checks the name,
 * copies the provider out and calls the copy.
 */
#include "core/io/named_mutex.hpp"

#include <mutex>
#include <utility>

namespace brumo_vpm::io {
namespace {

std::mutex provider_mutex;
// Built on first use, so code running during static initialisation can already install a provider;
// callers hold provider_mutex while they touch the slot.
NamedMutexProvider& provider_slot() {
  static NamedMutexProvider provider;
  return provider;
}

}  // namespace

base::IoResult<void> check_named_mutex_name(std::string_view name) {
  constexpr std::string_view prefix = "Global\\";
  if (!name.starts_with(prefix)) {
    return base::io_error(base::IoErrorKind::InvalidInput, "Global Mutex is only supported");
  }
  // A backslash passes only inside the prefix: "Global\a\b" fails at its second one.
  for (char c : name.substr(prefix.size())) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    if (!ok) return base::io_error(base::IoErrorKind::InvalidInput, "Invalid character in mutex name");
  }
  return {};
}

NamedMutexProvider set_named_mutex_provider(NamedMutexProvider provider) {
  std::lock_guard lock(provider_mutex);
  return std::exchange(provider_slot(), std::move(provider));
}

base::IoResult<NamedMutexLock> lock_named_mutex(std::string_view name) {
  if (auto checked = check_named_mutex_name(name); !checked) return std::unexpected(checked.error());
  NamedMutexProvider provider;
  {
    // Held only for the copy: the provider may wait long, and keeping provider_mutex meanwhile
    // would block every other caller, while the copy outlives a replacement.
    std::lock_guard lock(provider_mutex);
    provider = provider_slot();
  }
  // A lock that only this process honours would let another process write the
  // database at the same time, so there is no fallback.
  if (!provider) {
    return base::io_error(base::IoErrorKind::Unsupported,
                          "cannot lock the named mutex: no machine-wide mutex provider is installed");
  }
  return provider(name);
}

}  // namespace brumo_vpm::io
