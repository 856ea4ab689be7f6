#pragma once
// Copying a folder tree from one file access to another: a user package folder
// (read through the environment's file access, where it may be absolute) into
// a project (written through the project's).

#include <filesystem>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::utils {

// Copies every file and folder below `source` into `destination`, whatever
// their names. Folders are visited breadth first; within a folder the files
// are copied while its listing is read. A destination file that exists
// already fails the copy (AlreadyExists). Entries that are neither files nor
// folders (links, junctions) are left out, so nothing outside the package
// folder is copied. The first error ends the copy and what was copied stays.
//
// A destination that is the source itself or lies inside it is refused with
// InvalidInput before anything is copied: the copy would keep finding its own
// output and never end.
base::IoResult<void> copy_recursive(const io::EnvironmentIo& from, const std::filesystem::path& source,
                                    const io::EnvironmentIo& to, const std::filesystem::path& destination);

}  // namespace brumo_vpm::utils
