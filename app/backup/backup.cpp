/*
 * Turns a project folder into a zip archive and supplies the small helpers around that step:
 * choosing the compression, naming the archive and printing a duration. create_backup_archive
 * first collects the whole file tree, asking can_give_back about packages when a collection is
 * passed, and then hands the tree to the compressor. The same stop token reaches both stages, and
 * a failure in either returns at once. The helpers keep no state and don't call each other.
 */
#include "app/backup/backup.hpp"

#include <fmt/format.h>

#include "app/project_files/collect_project_files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/unity_project/package_lookup.hpp"

namespace quelb::backup {

namespace fs = std::filesystem;
using compressor::CompressionMethod;
using compressor::CompressorError;
using compressor::DeflateOption;

BackupFormat backup_format(std::string_view lowered) {
  if (lowered == "zip-store") return {CompressionMethod::Stored, DeflateOption::Fast};
  if (lowered == "zip-best") return {CompressionMethod::Deflate, DeflateOption::Maximum};
  // Both accepted names of the fallback are tested here only to keep them out of the warning; they
  // share the final return with unknown text.
  if (lowered != "zip-fast" && lowered != "default") {
    base::log_warn(kLogTarget, "unknown backup format: {}, using zip-fast", lowered);
  }
  return {CompressionMethod::Deflate, DeflateOption::Fast};
}

std::string archive_file_name(std::string_view folder_name, const std::tm& t) {
  // std::tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 print as
  // 2024-01.
  return fmt::format("{}-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.zip", folder_name, t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string format_duration(std::chrono::nanoseconds elapsed) {
  // A negative duration is clamped to 0 and prints "0ns"; cast unclamped, it would wrap to a huge
  // unsigned value.
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* suffix;
  };
  // Units run from largest to smallest, so the first one that fits wins. digits must equal the
  // number of zeros in size, or the fraction would be padded wrongly.
  for (const Unit unit : {Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "µs"}}) {
    if (ns < unit.size) continue;
    // Leading zeros carry the place value: 1,050,000,000 ns leaves 50,000,000, padded to
    // "050000000" and trimmed to "05", giving "1.05s" rather than "1.5s".
    std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fmt::format("{}{}{}{}", ns / unit.size, fraction.empty() ? "" : ".", fraction, unit.suffix);
  }
  return fmt::format("{}ns", ns);
}

bool can_give_back(const brumo_vpm::environment::PackageCollection& collection, std::string_view name,
                   const brumo_vpm::version::Version& version) {
  namespace up = brumo_vpm::unity_project;
  return up::find_package_by_name(collection, name, up::VersionSelector::specific_version(version)).has_value();
}

std::expected<void, CompressorError> create_backup_archive(
    const brumo_vpm::io::EnvironmentIo& data, const fs::path& project_path, const fs::path& archive_path,
    const brumo_vpm::environment::PackageCollection* packages_from, const compressor::ZipOptions& zip) {
  const std::string project = base::paths::to_utf8_lossy(project_path);
  base::log_info(kLogTarget, "Collecting files to backup {}...", project);
  const auto started = std::chrono::steady_clock::now();
  utils::PackageExclusion exclusion;
  if (packages_from != nullptr) {
    // Captures the raw pointer, so the collection must stay alive while the files are collected.
    exclusion = [packages_from](std::string_view name, const brumo_vpm::version::Version& version) {
      if (can_give_back(*packages_from, name, version)) return true;
      base::log_info(kLogTarget, "keeping {}@{} in the backup: no repository offers that version", name,
                     version.to_string());
      return false;
    };
  }
  auto tree = utils::collect_project_files(
      project_path, {.exclude_vpm_package = std::move(exclusion), .exclude_library = true, .stop = zip.stop});
  if (!tree) return std::unexpected(CompressorError(CompressorError::Kind::Io, tree.error()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  base::log_info(kLogTarget, "Collecting files took {}, starting creating archive with {} files...", seconds,
                 tree->count_all());
  if (auto r = compressor::create_zip(data, archive_path, *tree, zip); !r) return r;
  base::log_info(kLogTarget, "Creating backup archive for {} finished!", project);
  return {};
}

}  // namespace quelb::backup
