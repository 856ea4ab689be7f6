#pragma once
// Removing what killed runs left behind: the temporary entries
// (core/io/temporary_entry.hpp) whose work never finished, wherever they lie
// (a user's project folder, the backup folder, the package cache, the data
// folder). Each is proved this program's own by its record in the data
// folder, whose secret id its name carries; nothing is ever removed for the
// shape of its name: a file a user named like one of ours is never named by a
// record of ours.

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"

namespace brumo_vpm::utils {

// The purpose of a new project's folder (a copy, a creation) renamed to its
// final name before the project list took it in: the start lists it.
inline constexpr std::string_view kAddToProjectList = "add to the project list";

// Does at a start what a killed run left to do after it renamed an entry with
// `purpose` to `final_path`; an error keeps the record for a later start.
using FinishEntry =
    std::function<base::IoResult<void>(std::string_view purpose, const std::filesystem::path& final_path)>;

// Removes the entries of the records that no running work holds (its writer
// lock, or an open descriptor of any process of this user, shows it alive),
// then those records. An entry is removed only while its name carries its
// record's id and this user owns it; a link is never followed, and a folder
// goes with everything in it. One outside the data folder is logged at
// Warning, for it lay among the user's own files. A record whose entry's
// folder is gone (a drive not mounted now) is kept for a later start.
//
// A record whose entry was renamed to its final name with a purpose
// (TemporaryEntry::take_final_name) is handed to `finish` when what stands at
// the final path is the entry renamed, proved by its identity and owner (the
// work after the rename then happens as the killed run would have done it,
// logged at Warning); anything else there, a folder someone made since, is
// left alone and the record goes. A purpose `finish` is not given for keeps
// the record.
//
// The record of a package change (io::WorkRecord) names no entry to remove:
// it stays while the project folder it names holds the change's journal, for
// the project's next open to finish or undo it (a journal is carried out only
// while its record is there), and while that folder cannot be looked at. It
// goes once the journal is gone, with the change's Temp/brumo and Temp when
// they are empty, or once another folder stands where the project was.
// Answers the removed entries' paths. Stops early when `stop` is requested.
std::vector<std::filesystem::path> remove_unfinished_entries(const io::EnvironmentIo& data, std::stop_token stop = {},
                                                             const FinishEntry& finish = {});

}  // namespace brumo_vpm::utils
