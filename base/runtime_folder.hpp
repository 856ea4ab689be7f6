#pragma once
// The folder for this user's lock files and sockets, where no other user can
// create, hold or replace them.

#include <filesystem>

#include "base/io_error.hpp"

namespace base {

// $XDG_RUNTIME_DIR when it is set to an absolute path (the session manager
// makes it private to the user). Otherwise "quelb-<uid>" in ${TMPDIR:-/tmp},
// created with mode 0700 when missing; an existing one must be a real folder
// (not a link), owned by this user, with no access for group or others, else
// the answer is an error that names the folder and what is wrong with it.
IoResult<std::filesystem::path> user_runtime_folder();

}  // namespace base
