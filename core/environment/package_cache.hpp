#pragma once
// Clearing the package archive cache: the "brumo-*.zip" archives and their
// ".zip.sha256" side files one level below "Repos". The repository cache files
// directly in "Repos" and everything else stay.

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"

namespace brumo_vpm::environment {

// True for a cached archive or side file name (case-sensitive).
bool is_cached_package_file_name(std::string_view name);

// The first error met ends the operation; what was removed before stays
// removed. A missing "Repos" is the listing's NotFound error.
base::IoResult<void> clear_package_cache(const io::EnvironmentIo& io);

}  // namespace brumo_vpm::environment
