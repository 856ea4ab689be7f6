#pragma once
// Creating a project from a template: the check of a proposed project name,
// the resolution of a template through its chain of bases, and the making of
// the project folder (filled from the base, the template's Unity packages
// imported, the settings stamped, the template's VPM dependencies written).
//
// The creation command installs the new project's packages with
// install_project_packages() while the folder still has its temporary name,
// then names it and registers it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "app/state/config.hpp"
#include "app/templates/base_projects.hpp"
#include "app/templates/template_error.hpp"
#include "app/templates/template_list.hpp"
#include "core/environment/package_collection.hpp"
#include "core/io/environment_io.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::templates {

// A proposed project name: refused, accepted with a warning, taken, or fine.
enum class ProjectNameCheck { InvalidNameForFolderName, MayCompatibilityProblem, WideChar, AlreadyExists, Ok };

// Judges `project_name` (trimmed of white space) as the name of a new folder
// in `base_path`: refused when empty, over 255 bytes, a reserved device name
// or holding one of the nine characters Windows refuses; then whether
// something of that name exists there (a failed look counts as absence); then
// the warnings for a percent sign and for characters above U+007F.
ProjectNameCheck check_project_name(const std::filesystem::path& base_path, std::string_view project_name);

struct ResolvedTemplate {
  VpmDependencies vpm_dependencies;
  std::vector<std::filesystem::path> unity_packages;
  TemplateBase base;
};

// Every id of the list with its entry; of two entries with one id the later wins.
using TemplatesById = std::unordered_map<std::string_view, const ProjectTemplate*>;
TemplatesById index_templates(std::span<const ProjectTemplate> templates);

// What a project made from template `id` with `unity` is built from: the
// built-in bases by their ids, a peer template by the rest of its id, a user
// template merged over what its base resolves to (its dependencies
// intersected with those of the base of the same name, its Unity packages
// after the base's). None when an id on the chain names no template, or the
// chain leads back to a template already on it, or is deeper than any real
// chain. The error is an internal one: a built-in archive asked for a Unity
// version it does not have, a user entry without its file's content.
std::expected<std::optional<ResolvedTemplate>, std::string> resolve_template(const TemplatesById& templates,
                                                                             std::string_view id,
                                                                             const UnityVersion& unity);

// The GUI configuration's memory of a creation: `location` moved to the end of
// the recent locations (at most eight kept, the oldest dropped first) and
// `template_id` as the last used template, saved.
void remember_project_location(std::vector<std::string>& recent, std::string_view location);
base::IoResult<void> remember_creation_choice(state::GuiConfigState& config, std::string_view location,
                                              std::string_view template_id);

enum class CreationRefusal { AlreadyExists, TemplateNotFound };
using CreatedProject = std::variant<CreationRefusal, brumo_vpm::unity_project::UnityProject>;

// A new project whose folder is still a temporary entry beside its final
// name (core/io/temporary_entry.hpp). Everything the project gets, its
// packages included, goes in while it has the temporary name, so that a
// kill, a full disk or a cancel before take_final_name() leaves nothing under
// the name. Dropped before keep(), as when its packages fail or its
// registration does, the folder goes again, named or not.
struct NewProject {
  // Loaded from the temporary folder, and from the final path once named.
  brumo_vpm::unity_project::UnityProject project;
  brumo_vpm::io::TemporaryEntry folder;

  // The folder under its final name and the project loaded from there. From
  // here until keep(), a start after a kill lists the project
  // (utils::kAddToProjectList). AlreadyExists when something took the name
  // meanwhile; the folder stays this object's.
  base::IoResult<void> take_final_name();
  // The project is registered: its folder stays for good.
  void keep() { folder.release(); }
  // An error of work in the temporary folder as the user knows the project:
  // the temporary folder's path in its texts given as the final path.
  base::IoError as_named(const base::IoError& error) const;
};
using NewProjectOrRefusal = std::variant<CreationRefusal, NewProject>;

struct CreateProjectRequest {
  std::filesystem::path base_path;
  std::string project_name;
  std::string template_id;
  std::string unity_version;
};

// The part of the creation command that makes the folder, with the template
// list the request was made from: the Unity version checked ("Bad Unity
// Version (unparsable)"), the project name required to be one plain folder
// name (so no name can place the project outside the base folder), the
// choice remembered in the GUI configuration, the base folder created, and
// the project made from the template in a temporary folder beside the
// project folder (AlreadyExists when something is there), where it stays
// for its packages; NewProject::take_final_name() gives it the project
// folder's name. A failure or a refusal removes the temporary folder, and a
// start after a kill removes what a killed creation left
// (core/utils/leftover_files.hpp).
std::expected<NewProjectOrRefusal, TemplateError> create_project_folder(
    const brumo_vpm::io::DefaultEnvironmentIo& environment, state::GuiConfigState& config,
    std::span<const ProjectTemplate> templates, const CreateProjectRequest& request);

// Fills the existing empty folder `project_folder` from template `template_id`:
// the base, then each Unity package in order, then the settings stamp with
// `project_name`, then the template's dependencies written into the VPM
// manifest (a bare version pinned with "="). Answers the loaded project, or
// TemplateNotFound.
base::IoResult<CreatedProject> create_project_from_template(const brumo_vpm::io::DefaultEnvironmentIo& environment,
                                                            std::span<const ProjectTemplate> templates,
                                                            std::string_view template_id, const UnityVersion& unity,
                                                            const std::filesystem::path& project_folder,
                                                            std::string_view project_name);

// A new project's packages, while it still has its temporary name: resolved
// against `collection` (the same rules as resolving any project) and
// installed. Dependencies no repository has fail the resolution with its
// ResolvePackageError, which names them, before anything is written; an
// installation fails with its I/O error and leaves the project as it was. A
// project with nothing to install is not written to.
std::expected<void, TemplateError> install_project_packages(
    brumo_vpm::unity_project::UnityProject& project, const brumo_vpm::environment::PackageCollection& collection,
    const brumo_vpm::unity_project::PackageInstaller& installer);

}  // namespace quelb::templates
