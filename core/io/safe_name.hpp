#pragma once
// Package names, repository file names and template names become folder and file
// names. Every subsystem checks such a name here before joining it to a path, so
// a hostile name cannot climb out of its folder or name a device stream.

#include <string_view>

#include "base/io_error.hpp"

namespace brumo_vpm::io {

// True when `name` is one safe path component: not empty, not "." or "..", and
// without "/", "\", ":" or control characters (C0, DEL and C1).
bool is_safe_path_component(std::string_view name);

// The same check as an error of kind InvalidInput naming what was checked:
// "invalid <what> \"<name>\": not a single file or folder name".
base::IoResult<void> check_safe_path_component(std::string_view name, std::string_view what);

}  // namespace brumo_vpm::io
