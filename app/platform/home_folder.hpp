#pragma once
// The user's home folder: where the default project and backup folders, the
// update downloads and, without XDG variables, the desktop entry's folders
// lie.

#include <filesystem>

#include "base/io_error.hpp"

namespace quelb::platform {

// $HOME when it is an absolute path, else the home folder of the user's
// account; NotFound "Failed to get home directory" when neither is known.
base::IoResult<std::filesystem::path> home_folder();

}  // namespace quelb::platform
