#pragma once
// Importing a .unitypackage into a project being created: a gzip-compressed
// tar archive in which every asset is a folder named by its GUID holding
// "asset" (the content; none for a folder asset), "asset.meta" and
// "pathname" (where it goes, under "Assets/" or "Packages/").
//
// The whole archive is read and checked before anything is placed: contents
// are extracted into a temporary folder under the project's "Library", and
// only when every asset has a valid path and its metadata are they moved to
// their places. A pathname is accepted only as a plain relative path below
// "Assets/" or "Packages/" with "/" and "\" both taken as separators, so no
// archive can place a file outside the project.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/tar/file_source.hpp"
#include "core/zip/streams.hpp"

namespace quelb::templates {

struct UnityPackageLimits {
  // "asset.meta" and "pathname" are held in memory until the assets are
  // placed; larger ones are refused before they are read.
  std::size_t max_meta = 4 * 1024 * 1024;
  std::size_t max_pathname = 32 * 1024;
  // All of them together.
  std::uint64_t max_held = 256ull * 1024 * 1024;
  // What the archive may expand to, judged by the sizes its headers declare
  // before a byte of the member is written: one asset's content, and every
  // member with its header together. A few hundred compressed bytes can
  // declare terabytes, so without a bound the disk would fill first.
  // The largest packages passed around (whole environments, character packs)
  // hold a few GiB in all, and a single asset above a GiB or two (a long
  // video, baked lighting) is rare; four times that leaves every real package
  // room.
  std::uint64_t max_asset = 8ull << 30;
  std::uint64_t max_total = 32ull << 30;
};

// The checks of one "pathname" member: the path to place the asset at (its
// first line), nothing for a path outside "Assets/" and "Packages/" (logged),
// or the InvalidData error naming `guid`. An accepted path is relative, stays
// below the project under both the Windows and the POSIX rules, and has no
// empty, "." or ".." part.
base::IoResult<std::optional<std::string>> check_pathname(std::string_view text, std::string_view guid);

// A new empty folder ".temp-dir.<32 hex digits>" in `parent` (which must
// exist), relative to `io`'s root; a name already taken is drawn again.
base::IoResult<std::filesystem::path> create_temp_dir(const brumo_vpm::io::EnvironmentIo& io,
                                                      const std::filesystem::path& parent);

// Reads `package` (the compressed file, from its start) and places its assets
// into the project that `project` is rooted at. Errors of kind InvalidData
// name the GUID: "duplicate asset for …", "duplicate asset.meta for …",
// "duplicate pathname for …", "non-utf8 pathname for …", "bad pathname for …
// (banned chars)", "bad pathname for … (possible path traversal)",
// "asset.meta too large for …", "pathname too large for …", "asset too
// large for … (<size> bytes, at most <limit>)", "no pathname for …", "no
// metadata for <pathname> (<guid>)", "member of … is not a regular file:
// <member path>" (a link, a folder or a device where Unity writes a file:
// no link of a package is ever made); besides "sparse archive member refused:
// <member path>" (no writer of these archives makes one, and its holes would
// expand from nothing) and "package too large: it expands to more than
// <limit> bytes". The tar reader's and the gzip
// decoder's errors pass through. An asset whose path lies outside "Assets/"
// and "Packages/" is logged and left out with its other members. The
// temporary folder is removed whatever happens.
base::IoResult<void> extract_unity_package(const brumo_vpm::io::EnvironmentIo& project,
                                           brumo_vpm::zip::ByteSource& package, const UnityPackageLimits& limits = {});
// The same import with the same outcome, faster: the package is inflated on a
// thread of its own while the archive is read and its contents written (see
// tar::GzipReadAhead). Where that decoder gives up, mostly on damaged data,
// the package is read once more from its start as above.
base::IoResult<void> extract_unity_package(const brumo_vpm::io::EnvironmentIo& project,
                                           brumo_vpm::tar::RewindableSource& package,
                                           const UnityPackageLimits& limits = {});

}  // namespace quelb::templates
