#pragma once
// Changing files beneath a folder through no link. A project folder is input
// from anywhere (a zip, a git clone, a shared drive), and a link inside it
// (`Packages -> ~/Documents`) must never let a write, a rename or a removal
// reach what lies outside. So a change resolves the folder it happens in
// beneath the project folder with no link in any name on the way: on Linux
// one openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, where the kernel
// or a seccomp filter refuses openat2 (ENOSYS, EPERM), a walk one name at a
// time with O_NOFOLLOW | O_DIRECTORY, each name opened in the folder held
// before it. The change itself is then one *at call on the last name in the
// folder found, so a link standing there is acted on as a link: removed,
// renamed or replaced, never followed. Reading through links stays allowed and
// is not done here: people link the packages they develop into `Packages`.
//
// On Windows the same holds for reparse points (symbolic links, junctions,
// mount points), and the Windows build must do it thus: open each folder on
// the way with NtCreateFile relative to the handle of the folder before it
// (OBJECT_ATTRIBUTES.RootDirectory), with FILE_OPEN_REPARSE_POINT and
// FILE_DIRECTORY_FILE, and refuse it when GetFileInformationByHandleEx
// (FileAttributeTagInfo) shows FILE_ATTRIBUTE_REPARSE_POINT; then create,
// rename (FileRenameInfoEx with RootDirectory set to the last folder's handle)
// and delete (FileDispositionInfoEx on a handle opened with
// FILE_OPEN_REPARSE_POINT, which deletes a link as a link) relative to the
// last folder's handle; a folder's contents are removed through handles
// opened the same way, never through a path.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace brumo_vpm::io::beneath {

// A relative path as the names it walks through: "." and empty names (a
// trailing or doubled slash) dropped, ".." taking back the name before it.
// InvalidInput for a path that is absolute or climbs above its start.
base::IoResult<std::vector<std::string>> names_of(const std::filesystem::path& path);

// The folder everything is beneath, opened path-only. Links on the way to
// it are followed: where a project lies is its user's choice.
base::IoResult<base::UniqueFd> open_root(const std::filesystem::path& root);

enum class Missing : bool { Fail, Create };
// A path-only descriptor serves every *at call; reading a listing, syncing
// or setting a mode need one open for reading.
enum class Access : bool { PathOnly, Read };

// The folder `names` (joined) beneath `root_fd`, `root` being its path in
// messages, reached with no link on the way or at its end: a link is refused
// with link_in_the_way naming it, something that is not a folder with
// NotADirectory. With Missing::Create the folders that are missing are made.
base::IoResult<base::UniqueFd> open_folder(int root_fd, const std::filesystem::path& root,
                                           std::span<const std::string> names, Missing missing, Access access);

// The first of `names` (joined beneath `root_fd`) that is a link, the last
// one included, as a relative path; nothing when none is, and nothing once
// the path reaches a name that does not exist or is no folder.
base::IoResult<std::optional<std::filesystem::path>> find_link(int root_fd, std::span<const std::string> names);

// Removes `name` in the folder `folder_fd`: a file or a link as itself, a
// folder with everything in it, its contents walked through descriptors of
// the folders that hold them, so that no link inside is ever followed.
// `shown` names it in messages. Nothing at `name` is NotFound; what goes
// meanwhile inside the folder is no error.
base::IoResult<void> remove_tree(int folder_fd, const std::string& name, const std::filesystem::path& shown);

// The error of a change refused because `link`, a path relative to the project
// folder `root`, is a link: it names the link and says what the user can do.
base::IoError link_in_the_way(const std::filesystem::path& root, const std::filesystem::path& link);

// For tests: while one lives, every resolution walks name by name, as where
// openat2 is missing. Not for use beside concurrent work of other tests.
class ScopedWalkOnly {
 public:
  ScopedWalkOnly();
  ~ScopedWalkOnly();
  ScopedWalkOnly(const ScopedWalkOnly&) = delete;
  ScopedWalkOnly& operator=(const ScopedWalkOnly&) = delete;
};

}  // namespace brumo_vpm::io::beneath
