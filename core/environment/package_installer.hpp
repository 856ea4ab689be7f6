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
// part file of its own beside the archive ("brumo-<name>-<version>.part-<id>
// .zip", the id of its temporary entry's record), so no installation ever
// reads another's half-written archive, and a killed download leaves no
// archive that looks complete.
//
// A download enters the cache only once it has served: its digest matched the
// published one where there is one, and its extraction read it whole as an
// archive. Whatever fails on the way (a body that is no archive, a stop, a
// failed sibling) removes the part file, so a hostile server cannot fill the
// disk with bodies that fail again on every installation. A part file is a
// temporary entry (core/utils/leftover_files.hpp): the start-up sweep removes
// those of killed runs, and only those.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/zip/zip_reader.hpp"

namespace brumo_vpm::environment::package_installer {

// How far one installation got, for a progress display: Downloading as the
// bytes arrive (`total` is the length the server declared, if it did), then
// Installing (extracting, or copying a user package folder; straight after
// the start for a cached archive), then Finished once the target is whole.
// A failed or stopped installation reports nothing more.
struct InstallReport {
  enum class Step { Downloading, Installing, Finished };
  Step step = Step::Downloading;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
};
// Called on the installing thread; the installations of one apply run at
// once, so one reporter shared by them must be safe to call from several.
using InstallReporter = std::function<void(const records::PackageManifest& package, const InstallReport& report)>;

struct InstallOptions {
  // A download longer than this is refused (by its declared length) or
  // stopped, and leaves nothing in the cache. No archive that extraction
  // would take is longer.
  std::uint64_t max_archive_size = zip::largest_archive_size();
  // May be empty.
  InstallReporter report;
};

// Installs `package` into `target`, a folder below the project that does not
// exist yet. `environment` is the data folder's file access (the cache, and
// user package folders that may be absolute); `http` is null offline. A stop
// requested on `abort` fails the installation with Interrupted "Aborted": a
// download under way ends at once and leaves nothing behind, and an extraction
// ends at its next write. After a failed or stopped extraction the target is
// removed.
base::IoResult<void> install_package(const io::EnvironmentIo& environment, const http::HttpClient* http,
                                     const io::EnvironmentIo& project, const PackageInfo& package,
                                     const std::filesystem::path& target, std::stop_token abort,
                                     const InstallOptions& options = {});

}  // namespace brumo_vpm::environment::package_installer
