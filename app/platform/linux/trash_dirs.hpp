#pragma once
// The pieces of the freedesktop Trash behind platform::move_to_trash, apart so
// the tests can reach a mount's own trash without mounting anything. Used only
// by app/platform.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace quelb::platform::trash_detail {

// One trash: the folder that holds files/ and info/, and the folder the
// stored paths are relative to (none for the home trash, whose paths are
// absolute).
struct TrashDir {
  std::filesystem::path root;
  std::optional<std::filesystem::path> relative_to;
};

// $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/Trash; none without either.
std::optional<std::filesystem::path> home_trash_location();

// The home trash at `location`, with files/ and info/ created (mode 0700)
// where missing. Fails when any of them is not a folder of its own (a link or
// a file in its place).
base::IoResult<TrashDir> open_home_trash(const std::filesystem::path& location);

// The trash of the mount whose top folder is `top`: `top`/.Trash/`uid` when
// .Trash is a real folder with the sticky bit, else `top`/.Trash-`uid`
// (created when missing); either must be a folder owned by `uid`, not a link.
base::IoResult<TrashDir> open_top_trash(const std::filesystem::path& top, uid_t uid);

// The topmost folder above `folder` (itself included) on the device `device`.
std::filesystem::path mount_top(const std::filesystem::path& folder, dev_t device);

// The Path value of a .trashinfo file: every byte but the unreserved URI
// characters and "/" written as %XX.
std::string encode_trash_path(std::string_view path);

// Moves `item` (absolute, lexically normal) into `trash` under a free name
// (the item's name, else name.2, name.3, …) after writing its .trashinfo file,
// which is created exclusively so two callers never take one name. Returns
// the item's new path. On failure the .trashinfo file is removed again.
base::IoResult<std::filesystem::path> trash_into(const TrashDir& trash, const std::filesystem::path& item);

}  // namespace quelb::platform::trash_detail
