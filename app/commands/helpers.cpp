#include "app/commands/helpers.hpp"

#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "base/paths.hpp"
#include "core/repository/identity.hpp"
#include "core/url/url.hpp"

namespace quelb::commands {

namespace ep = brumo_vpm::environment;
namespace up = brumo_vpm::unity_project;
using brumo_vpm::records::PackageManifest;

std::expected<up::UnityProject, CommandError> load_project(std::string_view project_path) {
  auto project = up::UnityProject::load(base::paths::from_utf8(project_path));
  if (!project) return std::unexpected(CommandError::from_error(project.error()));
  return std::move(*project);
}

namespace {

CommandError missing_dependencies(std::string message, const up::DependenciesNotFound& missing) {
  CommandError::Dependencies pairs;
  pairs.reserve(missing.dependencies.size());
  for (const auto& dependency : missing.dependencies) pairs.emplace_back(dependency.name, dependency.range.to_string());
  return CommandError::missing_dependencies(std::move(message), std::move(pairs));
}

// The one conversion of the three package-operation errors, whose
// dependencies-not-found case is the only one the front end can settle.
template <class Error>
CommandError from_package_error(const Error& error) {
  if (const auto* missing = std::get_if<up::DependenciesNotFound>(&error.error)) {
    return missing_dependencies(error.to_string(), *missing);
  }
  return CommandError::unrecoverable(error.to_string());
}

template <class Error>
CommandError from_migration_error_of(const Error& error) {
  if (const auto* add = std::get_if<up::AddPackageError>(&error.error)) return from_add_package_error(*add);
  if (const auto* io = std::get_if<base::IoError>(&error.error)) return CommandError::from_error(*io);
  return CommandError::unrecoverable(error.to_string());
}

// A link the front end may open: only http and https (the parser writes
// schemes in lower case).
std::optional<std::string> web_link(const brumo_vpm::records::BoxedOptional<brumo_vpm::url::Url>& link) {
  if (!link) return std::nullopt;
  const auto scheme = link->scheme();
  if (scheme != "https" && scheme != "http") return std::nullopt;
  return link->href();
}

}  // namespace

CommandError from_add_package_error(const up::AddPackageError& error) { return from_package_error(error); }
CommandError from_resolve_error(const up::ResolvePackageError& error) { return from_package_error(error); }
CommandError from_reinstall_package_error(const up::ReinstallPackageError& error) { return from_package_error(error); }
CommandError from_migration_error(const up::MigrateVpmError& error) { return from_migration_error_of(error); }
CommandError from_migration_error(const up::MigrateUnity2022Error& error) { return from_migration_error_of(error); }

UiBasePackageInfo ui_base_package_info(const PackageManifest& manifest) {
  UiBasePackageInfo info;
  info.name = manifest.name;
  info.display_name = manifest.display_name;
  info.description = manifest.description;
  info.keywords = manifest.brumo.aliases;
  info.keywords.insert(info.keywords.end(), manifest.keywords.begin(), manifest.keywords.end());
  info.version = UiVersion{manifest.version.major, manifest.version.minor, manifest.version.patch,
                           std::string(manifest.version.pre.as_str()), std::string(manifest.version.build.as_str())};
  if (manifest.unity) info.unity = std::array<std::uint64_t, 2>{manifest.unity->major, manifest.unity->minor};
  info.changelog_url = web_link(manifest.changelog_url);
  info.documentation_url = web_link(manifest.documentation_url);
  for (const auto& [name, range] : manifest.vpm_dependencies) info.vpm_dependencies.push_back(name);
  info.legacy_packages = manifest.legacy_packages;
  info.is_yanked = manifest.brumo.is_yanked();
  return info;
}

UiPackage ui_package(const ep::PackageInfo& package) {
  UiPackage out{ui_base_package_info(*package.json), {}};
  if (const auto* repository = package.remote()) {
    const auto& repo = repository->repo;
    // Every loaded repository has a URL, so it is always known by something.
    UiPackageSource::Remote remote;
    remote.id = brumo_vpm::repository::identity_of(repo.id(), repo.url()).value_or("");
    remote.display_name = brumo_vpm::repository::display_name_of(repo.name(), remote.id);
    out.source.source = std::move(remote);
  }
  return out;
}

std::optional<UiUserPackage> ui_user_package(const std::filesystem::path& folder, const PackageManifest& manifest) {
  auto path = base::paths::to_utf8(folder);
  if (!path) return std::nullopt;
  return UiUserPackage{std::move(*path), ui_base_package_info(manifest)};
}

UiPendingProjectChanges ui_pending_project_changes(std::uint32_t version, const up::PendingProjectChanges& changes) {
  UiPendingProjectChanges out;
  out.changes_version = version;
  for (const auto& [name, change] : changes.package_changes) {
    if (const auto* install = std::get_if<up::InstallChange>(&change)) {
      if (install->package) out.package_changes.emplace_back(name, UiPackageChange{ui_base_package_info(*install->package->json)});
    } else {
      out.package_changes.emplace_back(name, UiPackageChange{std::get<up::RemoveChange>(change).reason});
    }
  }
  for (const auto& asset : changes.remove_legacy_files) {
    out.remove_legacy_files.push_back(base::paths::to_utf8_lossy(asset.path));
  }
  for (const auto& asset : changes.remove_legacy_folders) {
    out.remove_legacy_folders.push_back(base::paths::to_utf8_lossy(asset.path));
  }
  for (const auto& [name, conflict] : changes.conflicts) {
    out.conflicts.emplace_back(name, UiConflictInfo{conflict.packages, conflict.unity_conflict, conflict.unlocked_names});
  }
  return out;
}

UiProjectTemplate ui_project_template(const ProjectTemplateFacts& facts) {
  UiProjectTemplate out;
  out.display_name = facts.display_name;
  out.id = facts.id;
  // Newest first; versions that rank alike ("f" and "c" of one release) stay
  // in the order given. Sorted by position rather than with std::stable_sort,
  // whose buffer goes through a function this standard library deprecates.
  const auto& versions = facts.unity_versions;
  std::vector<std::size_t> order(versions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    if (const auto c = versions[b] <=> versions[a]; c != 0) return c < 0;
    return a < b;
  });
  std::unordered_set<std::string> seen;
  for (const std::size_t i : order) {
    auto text = versions[i].to_string();
    if (seen.insert(text).second) out.unity_versions.push_back(std::move(text));
  }
  if (facts.update_date) out.update_date = base::format_rfc3339(*facts.update_date, base::UtcOffsetStyle::Numeric);
  out.has_unitypackage = facts.has_unity_packages;
  if (facts.source_path) out.source_path = base::paths::to_utf8_lossy(*facts.source_path);
  out.available = facts.available;
  return out;
}

}  // namespace quelb::commands
