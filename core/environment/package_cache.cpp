/*
 * Clears the cached archives in two stages. The folders directly under "Repos" are collected
 * first, then clear_folder runs for them on the shared task pool, a bounded number at a time. File
 * names are tested before file types, so entries with other names are not examined further.
 */
#include "core/environment/package_cache.hpp"

#include <filesystem>
#include <vector>

#include "base/tasks.hpp"

namespace brumo_vpm::environment {
namespace {

// Package folders are examined this many at a time, so a large cache does not
// open a listing for every folder at once.
constexpr std::size_t kMaxOpenFolders = 8;

base::IoResult<void> clear_folder(const io::EnvironmentIo& io, const std::filesystem::path& folder) {
  auto listing = io.read_dir(folder);
  if (!listing) return std::unexpected(std::move(listing.error()));
  while (auto next = (*listing)->next()) {
    if (!*next) return std::unexpected(std::move(next->error()));
    const auto& entry = **next;
    if (!is_cached_package_file_name(entry.file_name())) continue;
    auto type = entry.file_type();
    if (!type) return std::unexpected(std::move(type.error()));
    // A folder that happens to bear an archive's name is left alone.
    if (!type->is_file) continue;
    auto removed = io.remove_file(folder / entry.file_name());
    if (!removed) return removed;
  }
  return {};
}

}  // namespace

// The installer's unfinished downloads match too: their names start with "brumo-" and end in
// ".part-", an id and ".zip".
bool is_cached_package_file_name(std::string_view name) {
  return name.starts_with("brumo-") && (name.ends_with(".zip") || name.ends_with(".zip.sha256"));
}

base::IoResult<void> clear_package_cache(const io::EnvironmentIo& io) {
  const std::filesystem::path repos = "Repos";
  auto listing = io.read_dir(repos);
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<std::filesystem::path> folders;
  while (auto next = (*listing)->next()) {
    if (!*next) return std::unexpected(std::move(next->error()));
    auto type = (*next)->file_type();
    if (!type) return std::unexpected(std::move(type.error()));
    if (type->is_dir) folders.push_back(repos / (*next)->file_name());
  }
  // The tasks refer to `folders` by index, so the list must be complete before they start and stay
  // unchanged while they run.
  return base::tasks::fan_out(base::tasks::shared_pool(), folders.size(),
                              base::tasks::FanOutOptions{.max_in_flight = kMaxOpenFolders},
                              [&](std::size_t index) { return clear_folder(io, folders[index]); });
}

}  // namespace brumo_vpm::environment
