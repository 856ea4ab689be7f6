#pragma once
// Moving a file or a folder to the user's trash, where the file manager can
// put it back. On Linux this is the freedesktop Trash: the home trash under
// the data folder for items on the home file system, else the trash at the
// top of the item's own mount. The item is moved with one rename; an item on a
// file system without a usable trash is left where it is and the call fails,
// since copying a whole project and deleting the original could lose it.

#include <filesystem>

#include "base/io_error.hpp"

namespace quelb::platform {

// Moves `path` (the entry itself: a link is trashed, not its target) into the
// trash. Fails when the item is missing, when no trash on its file system can
// be used, or when the move fails; the item then stays in place.
base::IoResult<void> move_to_trash(const std::filesystem::path& path);

}  // namespace quelb::platform
