#pragma once
// How a file that is still being written shows that its writer lives, to the
// sweep that removes what killed runs left behind (a download's part file, a
// backup under its temporary name). The writer holds an open-file-description
// write lock over the whole file for as long as it keeps the file open, and
// the lock ends with its process however that ends. The sweep removes a file
// only while it holds a lock on it itself, so never one that a writer holds.
//
// Open-file-description locks (fcntl F_OFD_*) belong to the open file, not to
// the process: another open of the same file in the same process conflicts
// with them as well, and closing some other descriptor of the file keeps them.
// Other users' processes see them too, and so do other QUELB programs sharing
// a folder.

#include <filesystem>

#include "base/io_error.hpp"

namespace brumo_vpm::io {

// Takes the writer's lock on `fd`, a file just created at `path` for writing.
// A sweep holds its lock only while it removes a file, so this waits for it;
// when the sweep removed the file meanwhile (its name was free again), the
// answer is AlreadyExists and the caller tries another name. On a file system
// without such locks the file goes unlocked.
base::IoResult<void> hold_writer_lock(int fd, const std::filesystem::path& path);

// The sweep's probe: a lock on `fd` (open for reading), taken without waiting
// and kept until `fd` is closed. True when taken, so no writer holds the file;
// false when one does.
base::IoResult<bool> try_sweeper_lock(int fd, const std::filesystem::path& path);

// The probe of a sweep that finishes a writer's work rather than removing it,
// and must be the only one to do so: a lock on `fd` (open for reading and
// writing) that excludes the writer and every other such sweep, taken without
// waiting and kept until `fd` is closed. True when taken.
base::IoResult<bool> try_exclusive_lock(int fd, const std::filesystem::path& path);

}  // namespace brumo_vpm::io
