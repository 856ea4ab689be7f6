#pragma once
// Project backups (app/backup/): the compressor that writes a project's file
// tree into a zip archive (compressor.hpp) and the archive stage of a backup,
// with their own error, which the backup command translates.
//
// This header: the archive stage of a project backup: the configured format,
// the archive's name, collecting the project's files (Library left out but for
// its LastSceneManagerSetup.txt, and on request the packages a repository
// gives back) and compressing them into the archive.

#include <chrono>
#include <ctime>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "app/backup/compressor.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/version.hpp"

namespace quelb::backup {

inline constexpr std::string_view kLogTarget = "QUELB::commands::project";

struct BackupFormat {
  compressor::CompressionMethod method = compressor::CompressionMethod::Deflate;
  compressor::DeflateOption option = compressor::DeflateOption::Fast;
  friend bool operator==(const BackupFormat&, const BackupFormat&) = default;
};

// The GUI configuration's backup format, its ASCII letters lower-cased by the
// caller: "zip-store", "zip-best", "zip-fast" or "default"; any other text,
// the empty one included, is logged at Warn and taken as "zip-fast".
BackupFormat backup_format(std::string_view lowered);

// "<folder name>-<YYYY-MM-DD>T<HH-MM-SS>.zip" for a local time.
std::string archive_file_name(std::string_view folder_name, const std::tm& local_time);

// "3.2041577s", "250ms", "1.5ms", "12µs", "800ns": the largest unit that is
// at least 1, its fraction without trailing zeros.
std::string format_duration(std::chrono::nanoseconds elapsed);

// Whether a backup without the package's folder can still be made whole: a
// repository of `collection`, or a user package, offers `name` at exactly
// `version`, which resolving the restored project installs again.
bool can_give_back(const brumo_vpm::environment::PackageCollection& collection, std::string_view name,
                   const brumo_vpm::version::Version& version);

// Collects the files of the project at `project_path` and writes them into a
// new archive at `archive_path` with `zip`'s method, option, progress and
// stop, under a temporary name recorded in the data folder `data` until it
// is whole. With `packages_from`, the folders of the project's locked VPM
// packages that it can give back are left out; every other package, which
// such a backup could never restore, stays in, and the log says so at Info.
// A failed collection is an Io error; nothing is left at `archive_path`
// unless the archive is complete.
std::expected<void, compressor::CompressorError> create_backup_archive(
    const brumo_vpm::io::EnvironmentIo& data, const std::filesystem::path& project_path,
    const std::filesystem::path& archive_path, const brumo_vpm::environment::PackageCollection* packages_from,
    const compressor::ZipOptions& zip);

}  // namespace quelb::backup
