#pragma once
// Reading a whole file that a user named (a file chosen in a dialog, a path
// on the command line) into memory: whatever the name turns out to be, the
// read neither waits nor runs away with the memory.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/io_error.hpp"

namespace base {

// The bytes of the regular file at `path`, a link followed. It is opened
// without waiting (a FIFO with no writer answers at once), and the file
// checked is the one read: anything but a regular file (a FIFO, a device such
// as /dev/zero, a folder) is InvalidInput "{path}: not a regular file", and a
// file of more than `max_size` bytes, or one that grows past it while it is
// read, is InvalidData "{path}: the file is too large ({size} bytes, at most
// {max_size})" without more than max_size + 1 bytes read.
IoResult<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size);

}  // namespace base
