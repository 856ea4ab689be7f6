/*
 * Provides a named mutex that works between processes, held for as long as a SharedMutex object
 * lives. Creating one checks the name, opens a Windows mutex or a lock file, and starts a thread
 * that takes the lock and reports the outcome through a promise. That thread then sleeps on a
 * condition variable until the Holder's destructor asks for release. Locking and unlocking thus
 * happen on the same thread, which Windows mutexes require, while the owning object may move
 * between threads.
 */
#include "litedb/shared_mutex/shared_mutex.hpp"

#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "base/runtime_folder.hpp"

namespace litedb {
namespace {

constexpr std::string_view kPrefix = "Global\\";

bool allowed_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

}  // namespace

namespace shared_mutex {

// The prefix is compared case-sensitively, and the rest may hold only ASCII letters, digits, '-',
// '.' and '_'. "Global\db-1" passes, "Global\a b" fails on the space, and the bare prefix passes
// too.
base::IoResult<void> check_name(std::string_view name) {
  if (name.size() < kPrefix.size() || name.substr(0, kPrefix.size()) != kPrefix) {
    return base::io_error(base::IoErrorKind::InvalidInput, "Global Mutex is only supported");
  }
  for (unsigned char c : name.substr(kPrefix.size())) {
    if (!allowed_name_byte(c)) {
      return base::io_error(base::IoErrorKind::InvalidInput, "Invalid character in mutex name");
    }
  }
  return {};
}

// Expects a name that passed check_name, as the prefix is cut off by length alone. "Global\db1"
// becomes "Global-db1.lock" in the user's runtime folder.
base::IoResult<std::filesystem::path> lock_file_path(std::string_view name) {
  auto folder = base::user_runtime_folder();
  if (!folder) return std::unexpected(std::move(folder.error()));
  // The checked name holds no '/', and the fixed "Global-" keeps "." and ".."
  // from ever being the whole file name.
  std::string file = "Global-";
  file += name.substr(kPrefix.size());
  file += ".lock";
  return *folder / file;
}

}  // namespace shared_mutex

#ifdef _WIN32
using NativeHandle = HANDLE;
#else
using NativeHandle = int;
#endif

// Shared between the owner and the holder thread. The owner signals `release`
// once; the holder thread lets the lock go and ends.
struct SharedMutex::Holder {
  NativeHandle handle{};
  std::mutex mutex;
  std::condition_variable changed;
  bool release_requested = false;
  std::thread thread;

  // The order matters: the thread still uses the handle to unlock, so it is joined before the
  // handle is closed.
  ~Holder() {
    {
      // Setting the flag under the mutex keeps the thread from missing the wake-up between testing
      // the flag and going to sleep.
      std::lock_guard lock(mutex);
      release_requested = true;
    }
    changed.notify_all();
    if (thread.joinable()) thread.join();
#ifdef _WIN32
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
#else
    if (handle >= 0) ::close(handle);
#endif
  }
};

namespace {

#ifdef _WIN32
base::IoResult<NativeHandle> open_handle(std::string_view name) {
  std::wstring wide(name.begin(), name.end());  // the name is ASCII after the checks
  // The mutex is created without an owner; the holder thread takes ownership in acquire.
  HANDLE handle = CreateMutexExW(nullptr, wide.c_str(), 0, 0x2100001);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return base::io_error(base::IoErrorKind::Other,
                          "CreateMutexExW failed (os error " + std::to_string(GetLastError()) + ")");
  }
  return handle;
}

base::IoResult<void> acquire(NativeHandle handle) {
  DWORD result = WaitForSingleObject(handle, INFINITE);
  if (result == WAIT_FAILED) {
    return base::io_error(base::IoErrorKind::Other,
                          "WaitForSingleObject failed (os error " + std::to_string(GetLastError()) + ")");
  }
  if (result == WAIT_ABANDONED) {
    return base::io_error(base::IoErrorKind::Other,
                          "The mutex is held by another thread and the thread exited with lock in kept.");
  }
  return {};
}

void release(NativeHandle handle) { ReleaseMutex(handle); }
#else
base::IoResult<NativeHandle> open_handle(std::string_view name) {
  auto path = shared_mutex::lock_file_path(name);
  if (!path) return std::unexpected(std::move(path.error()));
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and with it the lock,
  // and O_NOFOLLOW makes the open fail if the last path part is a symbolic link.
  int fd = ::open(path->c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(base::IoError::last_os_error("opening lock file " + path->string()));
  return fd;
}

base::IoResult<void> acquire(NativeHandle fd) {
  // Waits without a time limit, and a signal that interrupts the wait just starts it again.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(base::IoError::last_os_error("locking the shared mutex"));
  }
  return {};
}

// Closing the descriptor would release the lock too; unlocking first keeps the
// release explicit and ordered before the owner is told.
void release(NativeHandle fd) { ::flock(fd, LOCK_UN); }
#endif

// Reports the result before sleeping, since create waits for it. A failed acquire ends the thread
// with nothing to release.
void lock_holder_thread(SharedMutex::Holder* holder, std::promise<base::IoResult<void>> result) {
  auto locked = acquire(holder->handle);
  bool ok = locked.has_value();
  result.set_value(std::move(locked));
  if (!ok) return;
  std::unique_lock lock(holder->mutex);
  // The predicate covers spurious wake-ups and a release requested before the wait began.
  holder->changed.wait(lock, [&] { return holder->release_requested; });
  release(holder->handle);
}

}  // namespace

// Blocks until the lock is held or has failed.
base::IoResult<SharedMutex> SharedMutex::create(std::string_view name) {
  if (auto checked = shared_mutex::check_name(name); !checked) return std::unexpected(checked.error());
  auto handle = open_handle(name);
  if (!handle) return std::unexpected(handle.error());

  auto holder = std::make_unique<Holder>();
  holder->handle = *handle;
  std::promise<base::IoResult<void>> promise;
  auto future = promise.get_future();
  // The thread keeps a raw pointer, which stays valid when the SharedMutex is moved because the
  // Holder itself stays put on the heap.
  holder->thread = std::thread(lock_holder_thread, holder.get(), std::move(promise));
  auto locked = future.get();
  // On failure the holder's destructor joins the finished thread and closes the handle.
  if (!locked) return std::unexpected(locked.error());
  return SharedMutex(std::move(holder));
}

SharedMutex::SharedMutex(std::unique_ptr<Holder> holder) : holder_(std::move(holder)) {}
SharedMutex::SharedMutex(SharedMutex&&) noexcept = default;
// Assigning over an object that holds a lock destroys its old Holder, which releases that lock.
SharedMutex& SharedMutex::operator=(SharedMutex&&) noexcept = default;
SharedMutex::~SharedMutex() = default;

}  // namespace litedb
