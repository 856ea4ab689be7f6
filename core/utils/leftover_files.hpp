#pragma once
// Removing what killed runs left behind: the temporary entries
// (core/io/temporary_entry.hpp) whose work never finished, wherever they lie
// (a user's project folder, the backup folder, the package cache, the data
// folder). Each is proved this program's own by its record in the data
// folder, whose secret id its name carries; nothing is ever removed for the
// shape of its name: a file a user named like one of ours is never named by a
// record of ours.

#include <filesystem>
#include <stop_token>
#include <vector>

#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"

namespace brumo_vpm::utils {

// Removes the entries of the records that no running work holds (its writer
// lock, or an open descriptor of any process of this user, shows it alive),
// then those records. An entry is removed only while its name carries its
// record's id and this user owns it; a link is never followed, and a folder
// goes with everything in it. One outside the data folder is logged at
// Warning, for it lay among the user's own files. A record whose entry's
// folder is gone (a drive not mounted now) is kept for a later start.
// Answers the removed entries' paths. Stops early when `stop` is requested.
std::vector<std::filesystem::path> remove_unfinished_entries(const io::EnvironmentIo& data,
                                                             std::stop_token stop = {});

}  // namespace brumo_vpm::utils
