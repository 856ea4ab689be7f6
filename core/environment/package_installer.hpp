#pragma once
// Putting one package version into a project folder: a repository package from
// the shared download cache (verified by SHA-256) or after a download into it,
// then extracted; a user package folder copied file by file.
//
// The cache under "Repos/<name>/" holds "brumo-<name>-<version>.zip" and
// "brumo-<name>-<version>.zip.sha256" ("<64 hex digits> <archive name>\n"). A
// cached archive is used only when its actual digest equals its digest file's
// and, when the manifest's zipSHA256 is 64 hexadecimal digits, that one too.
// Several installations share the cache without a lock: a download goes to a
// file of its own beside the archive and is renamed into place only once its
// digest has been checked, so no installation ever reads another's half-written
// archive, and a killed download leaves no archive that looks complete.

#include <atomic>
#include <cstdint>
#include <filesystem>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/http/http_client.hpp"
#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::environment::package_installer {

struct InstallOptions {
  // A download longer than this is refused (by its declared length) or
  // stopped, and leaves nothing in the cache. No archive that extraction
  // would take is longer.
  std::uint64_t max_archive_size = zip::largest_archive_size();
};

// Installs `package` into `target`, a folder below the project that does not
// exist yet. `environment` is the data folder's file access (the cache, and
// user package folders that may be absolute); `http` is null offline. An
// `abort` flag set at the start, or once the archive is at hand, fails the
// installation with Interrupted "Aborted". After a failed extraction the
// target is removed.
base::IoResult<void> install_package(const io::EnvironmentIo& environment, const http::HttpClient* http,
                                     const io::EnvironmentIo& project, const PackageInfo& package,
                                     const std::filesystem::path& target, const std::atomic<bool>& abort,
                                     const InstallOptions& options = {});

}  // namespace brumo_vpm::environment::package_installer
