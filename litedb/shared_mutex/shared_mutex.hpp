#pragma once
// A machine-wide named lock that guards a LiteDB data file while one party has it
// open. Each holder owns a thread that waits for the lock, holds it and releases
// it when the holder is destroyed, so the lock never depends on which thread the
// caller happens to run on.
//
// On Linux the lock is flock(LOCK_EX) on a lock file (mode 0600) named after the
// mutex in the user's private runtime folder (base::user_runtime_folder), where
// no other user can create or hold it. Every holder opens its own file
// description, so two holders of one name exclude each other within one process
// too. The data file itself is never locked: it is replaced by rename on every
// save.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace litedb {

class SharedMutex {
 public:
  // Waits, without a time limit, until the mutex of `name` is held. The name is
  // "Global\" followed by ASCII letters, digits, '-', '.' and '_'.
  static base::IoResult<SharedMutex> create(std::string_view name);

  SharedMutex(SharedMutex&&) noexcept;
  SharedMutex& operator=(SharedMutex&&) noexcept;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  // Releases the mutex and waits until the holder thread has let it go.
  ~SharedMutex();

  struct Holder;

 private:
  explicit SharedMutex(std::unique_ptr<Holder> holder);
  std::unique_ptr<Holder> holder_;
};

namespace shared_mutex {

// The name checks of SharedMutex::create, without opening anything.
base::IoResult<void> check_name(std::string_view name);

// Where the lock file of a valid mutex name lives; makes the private folder
// when it is missing, and fails when it is not private.
base::IoResult<std::filesystem::path> lock_file_path(std::string_view name);

}  // namespace shared_mutex
}  // namespace litedb
