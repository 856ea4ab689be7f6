/*
 * Backs the core's named locks with LiteDB shared mutexes: the installed callback creates one for
 * the requested name and returns it inside a lock object.
 */
#include "app/named_mutex.hpp"

#include <memory>

#include "core/io/named_mutex.hpp"
#include "litedb/shared_mutex/shared_mutex.hpp"

namespace quelb {
namespace {

class HeldSharedMutex final : public brumo_vpm::io::NamedMutexLock::Held {
 public:
  explicit HeldSharedMutex(litedb::SharedMutex mutex) : mutex_(std::move(mutex)) {}

 private:
  // Released with this holder, which the lock owns through a unique_ptr.
  litedb::SharedMutex mutex_;
};

}  // namespace

void install_named_mutex_provider() {
  brumo_vpm::io::set_named_mutex_provider([](std::string_view name) -> base::IoResult<brumo_vpm::io::NamedMutexLock> {
    auto mutex = litedb::SharedMutex::create(name);
    if (!mutex) return std::unexpected(std::move(mutex.error()));
    return brumo_vpm::io::NamedMutexLock(std::make_unique<HeldSharedMutex>(std::move(*mutex)));
  });
}

}  // namespace quelb
