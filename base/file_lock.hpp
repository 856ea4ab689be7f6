#pragma once
// Whether another process holds a lock on a file. Asked of a project's
// "Temp/UnityLockFile": true means a Unity editor has the project open.

#include <filesystem>

#include "base/io_error.hpp"

namespace base {

// True when another process holds a byte-range lock (open-file-description or
// classic POSIX) or a whole-file flock on `file`; false when none does. The
// probe takes no lock that outlives the call and changes nothing. An error
// when the file cannot be opened for reading.
IoResult<bool> test_file_lock(const std::filesystem::path& file);

}  // namespace base
