#include "app/backup/backup.hpp"

#include <fmt/format.h>

#include "app/project_files/collect_project_files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/io/environment_io.hpp"
#include "core/utils/leftover_files.hpp"

namespace quelb::backup {

namespace fs = std::filesystem;
using compressor::CompressionMethod;
using compressor::CompressorError;
using compressor::DeflateOption;

BackupFormat backup_format(std::string_view lowered) {
  if (lowered == "zip-store") return {CompressionMethod::Stored, DeflateOption::Fast};
  if (lowered == "zip-best") return {CompressionMethod::Deflate, DeflateOption::Maximum};
  if (lowered != "zip-fast" && lowered != "default") {
    base::log_warn(kLogTarget, "unknown backup format: {}, using zip-fast", lowered);
  }
  return {CompressionMethod::Deflate, DeflateOption::Fast};
}

std::string archive_file_name(std::string_view folder_name, const std::tm& t) {
  return fmt::format("{}-{:04}-{:02}-{:02}T{:02}-{:02}-{:02}.zip", folder_name, t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "-YYYY-MM-DDTHH-MM-SS": the time stamp that archive_file_name puts after the folder name.
bool is_time_stamp(std::string_view text) {
  constexpr std::string_view kShape = "-0000-00-00T00-00-00";
  if (text.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

bool is_temporary_archive_name(std::string_view name) {
  constexpr std::string_view kTemp = ".temp.";
  const auto temp = name.rfind(kTemp);
  if (temp == std::string_view::npos || !is_digits(name.substr(temp + kTemp.size()))) return false;
  std::string_view archive = name.substr(0, temp);
  constexpr std::string_view kZip = ".zip";
  constexpr std::size_t kStamp = 20;
  if (!archive.ends_with(kZip) || archive.size() <= kZip.size() + kStamp) return false;
  archive.remove_suffix(kZip.size());
  return is_time_stamp(archive.substr(archive.size() - kStamp));
}

std::vector<std::string> remove_abandoned_archives(const fs::path& backup_folder, std::stop_token stop) {
  // An absolute folder stands as it is.
  const brumo_vpm::io::DefaultEnvironmentIo io(backup_folder);
  return brumo_vpm::utils::remove_leftover_files(io, backup_folder, &is_temporary_archive_name, std::move(stop));
}

std::string format_duration(std::chrono::nanoseconds elapsed) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  struct Unit {
    std::uint64_t size;
    int digits;
    const char* suffix;
  };
  for (const Unit unit : {Unit{1'000'000'000, 9, "s"}, Unit{1'000'000, 6, "ms"}, Unit{1'000, 3, "µs"}}) {
    if (ns < unit.size) continue;
    std::string fraction = fmt::format("{:0{}}", ns % unit.size, unit.digits);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fmt::format("{}{}{}{}", ns / unit.size, fraction.empty() ? "" : ".", fraction, unit.suffix);
  }
  return fmt::format("{}ns", ns);
}

std::expected<void, CompressorError> create_backup_archive(const fs::path& project_path, const fs::path& archive_path,
                                                           bool exclude_vpm_packages, const compressor::ZipOptions& zip) {
  const std::string project = base::paths::to_utf8_lossy(project_path);
  base::log_info(kLogTarget, "Collecting files to backup {}...", project);
  const auto started = std::chrono::steady_clock::now();
  auto tree = utils::collect_project_files(
      project_path, {.exclude_vpm_packages = exclude_vpm_packages, .exclude_library = true, .stop = zip.stop});
  if (!tree) return std::unexpected(CompressorError(CompressorError::Kind::Io, tree.error()));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  base::log_info(kLogTarget, "Collecting files took {}, starting creating archive with {} files...", seconds,
                 tree->count_all());
  if (auto r = compressor::create_zip(archive_path, *tree, zip); !r) return r;
  base::log_info(kLogTarget, "Creating backup archive for {} finished!", project);
  return {};
}

}  // namespace quelb::backup
