#include "core/io/named_mutex.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace brumo_vpm::io {
namespace {

// Unlocking may happen on another thread than locking (the lock is a value that
// moves between tasks), so this is a flag under a condition variable rather than
// a std::mutex per name.
struct InProcessMutexes {
  std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, bool, std::less<>> held;
};

InProcessMutexes& in_process() {
  static InProcessMutexes instance;
  return instance;
}

class InProcessHeld final : public NamedMutexLock::Held {
 public:
  explicit InProcessHeld(std::string name) : name_(std::move(name)) {}
  ~InProcessHeld() override {
    auto& state = in_process();
    {
      std::lock_guard lock(state.mutex);
      state.held.erase(name_);
    }
    state.released.notify_all();
  }

 private:
  std::string name_;
};

base::IoResult<NamedMutexLock> lock_in_process(std::string_view name) {
  auto& state = in_process();
  std::unique_lock lock(state.mutex);
  state.released.wait(lock, [&] { return !state.held.contains(name); });
  state.held.emplace(std::string(name), true);
  return NamedMutexLock(std::make_unique<InProcessHeld>(std::string(name)));
}

std::mutex provider_mutex;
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
  for (char c : name.substr(prefix.size())) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '.' || c == '_';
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
    std::lock_guard lock(provider_mutex);
    provider = provider_slot();
  }
  if (provider) return provider(name);
  return lock_in_process(name);
}

}  // namespace brumo_vpm::io
