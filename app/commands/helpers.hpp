#pragma once
// Steps many commands share: loading the project a command works on, and
// turning the core's package, change-set and template values into the
// front-end records of records_projects.hpp. The conversions decide what the
// user sees: which package changes are shown, which documentation links reach
// the front end, how a package's origin is named, how a template's Unity
// versions are listed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/command_error.hpp"
#include "app/commands/records_projects.hpp"
#include "base/rfc3339.hpp"
#include "core/environment/package_collection.hpp"
#include "core/records/package_manifest.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/migrate_unity_2022.hpp"
#include "core/unity_project/migrate_vpm.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/version/unity_version.hpp"

namespace quelb::commands {

// Loads the project in `project_path` (as the front end sent it); a failure is
// answered through CommandError::from_error, which logs it.
std::expected<brumo_vpm::unity_project::UnityProject, CommandError> load_project(std::string_view project_path);

// Where the packages an operation could not find were looked for: the
// collection it chose from and the editor it chose for. Without a collection
// the front end is told no reason.
struct PackageLookup {
  const brumo_vpm::environment::PackageCollection* collection = nullptr;
  std::optional<brumo_vpm::version::UnityVersion> unity;
};

// The package operations' failures as the front end gets them: dependencies
// (or a migration's package) no version of which could be chosen become the
// Handleable MissingDependencies, each with the reason the user can act on
// (the front end offers to add repositories); the resolver's other failures
// are Localizable, logged in English; an I/O failure is Unrecoverable with
// its causes.
CommandError from_add_package_error(const brumo_vpm::unity_project::AddPackageError& error,
                                    const PackageLookup& lookup = {});
CommandError from_resolve_error(const brumo_vpm::unity_project::ResolvePackageError& error,
                                const PackageLookup& lookup = {});
CommandError from_reinstall_package_error(const brumo_vpm::unity_project::ReinstallPackageError& error,
                                          const PackageLookup& lookup = {});
CommandError from_remove_package_error(const brumo_vpm::unity_project::RemovePackageError& error);
CommandError from_change_conflict_error(const brumo_vpm::unity_project::ChangeConflictError& error);
CommandError from_install_request_error(const brumo_vpm::unity_project::InstallRequestError& error,
                                        const PackageLookup& lookup = {});
CommandError from_migration_error(const brumo_vpm::unity_project::MigrateVpmError& error,
                                  const PackageLookup& lookup = {});
CommandError from_migration_error(const brumo_vpm::unity_project::MigrateUnity2022Error& error,
                                  const PackageLookup& lookup = {});

// The manifest as the front end shows it. Aliases come before the keywords;
// changelog and documentation links are kept only for http and https.
UiBasePackageInfo ui_base_package_info(const brumo_vpm::records::PackageManifest& manifest);
// With its source: a user package folder, or a repository named by its id
// (else its URL) and shown by its name (else that id).
UiPackage ui_package(const brumo_vpm::environment::PackageInfo& package);
// Nothing when the folder's path is not text: such a folder is left out.
std::optional<UiUserPackage> ui_user_package(const std::filesystem::path& folder,
                                             const brumo_vpm::records::PackageManifest& manifest);
// Entries that only change a dependency range are not shown.
UiPendingProjectChanges ui_pending_project_changes(std::uint32_t version,
                                                   const brumo_vpm::unity_project::PendingProjectChanges& changes);

// What the new-project dialog shows of one template: the template component
// fills it from its entry of the template list.
struct ProjectTemplateFacts {
  std::string display_name;
  std::string id;
  std::vector<brumo_vpm::version::UnityVersion> unity_versions;  // may repeat
  bool has_unity_packages = false;                               // its file lists Unity packages
  std::optional<std::filesystem::path> source_path;              // user templates only
  std::optional<base::UtcDateTime> update_date;
  bool available = false;
};
// Unity versions newest first without repeats; the date as RFC 3339 with a
// "+00:00" offset.
UiProjectTemplate ui_project_template(const ProjectTemplateFacts& facts);

}  // namespace quelb::commands
