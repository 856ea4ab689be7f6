#include "app/named_mutex.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/temp_dir.hpp"
#include "core/io/named_mutex.hpp"
#include "litedb/shared_mutex/shared_mutex.hpp"

namespace quelb {
namespace {

// Whether another open file description could take the lock file right now.
bool lock_file_is_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  const int error = errno;
  ::close(fd);
  if (!free) {
    EXPECT_EQ(error, EWOULDBLOCK);
  }
  return free;
}

TEST(NamedMutexProvider, CoreLocksTakeTheMachineWideMutex) {
  base::testing::TempDir runtime;
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  install_named_mutex_provider();

  const std::string name = "Global\\quelb-app-test";
  auto lock_path = litedb::shared_mutex::lock_file_path(name);
  ASSERT_TRUE(lock_path.has_value()) << lock_path.error().message();
  const std::string lock_file = lock_path->string();
  {
    auto lock = brumo_vpm::io::lock_named_mutex(name);
    ASSERT_TRUE(lock.has_value()) << lock.error().message();
    EXPECT_TRUE(lock->held());
    EXPECT_FALSE(lock_file_is_free(lock_file));
  }
  EXPECT_TRUE(lock_file_is_free(lock_file));

  // The core's name rules still apply in front of the provider.
  EXPECT_FALSE(brumo_vpm::io::lock_named_mutex("NoGlobalPrefix").has_value());
  brumo_vpm::io::set_named_mutex_provider({});
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace quelb
