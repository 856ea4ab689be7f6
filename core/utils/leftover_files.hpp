#pragma once
// Removing what killed runs left behind: files that were still being written
// when their program ended (a download's part file, a backup under its
// temporary name), which no later run would ever finish or reuse.
//
// A file goes only when all of these hold:
//   - the caller's rule takes its name (the names its own writer gives such
//     files, and no others);
//   - it is a regular file, not a link, and this user owns it;
//   - no writer holds its lock (core/io/writer_lock.hpp): another QUELB, of
//     this user or another, that still writes it keeps it;
//   - no other process of this user has it open: a writer that takes no lock
//     (the peer program) keeps it as well.
// The sweep holds its own lock on the file while it removes it, and removes
// it only while its name still stands for the file it looked at.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/environment_io.hpp"

namespace brumo_vpm::utils {

// Removes the leftovers among the files directly in `folder` (through `io`;
// not its sub-folders) and answers their names. A folder that cannot be listed
// has none; a file that cannot be examined or removed stays. Stops early when
// `stop` is requested.
std::vector<std::string> remove_leftover_files(const io::EnvironmentIo& io, const std::filesystem::path& folder,
                                               const std::function<bool(std::string_view name)>& is_leftover_name,
                                               std::stop_token stop = {});

}  // namespace brumo_vpm::utils
