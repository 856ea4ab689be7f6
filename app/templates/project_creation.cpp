/*
 * Turns a template id and a Unity version into a filled project folder. create_project_folder()
 * checks the request, saves the choice and has the project built in a temporary folder;
 * install_project_packages() and then NewProject::take_final_name() work on what it returns.
 * Underneath, the template list is indexed by id, a recursive resolver flattens the chain of bases
 * into one ResolvedTemplate, and its base, Unity packages and dependencies are applied in that
 * order. Index and resolver hold only views and pointers into the caller's template list, which
 * must outlive them.
 */
#include "app/templates/project_creation.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "app/templates/unitypackage.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/io/safe_name.hpp"
#include "core/io/temporary_entry.hpp"
#include "core/tar/file_source.hpp"
#include "core/utils/leftover_files.hpp"

namespace quelb::templates {

namespace fs = std::filesystem;
namespace io = brumo_vpm::io;
using brumo_vpm::unity_project::UnityProject;
using brumo_vpm::version::DependencyRange;
using brumo_vpm::version::VersionRange;

namespace {

// Real chains are a few templates long; this only ends a chain gone wrong.
constexpr std::size_t kMaxTemplateDepth = 64;

// Compares the whole name, ignoring ASCII case, with the device names. "com1" becomes "COM1",
// whose stem and digit match, so it is reserved; "COM10" has five bytes and leaves at the length
// test. That test also makes upper[3] valid further down.
bool is_reserved_device_name(std::string_view name) {
  if (name.size() != 3 && name.size() != 4) return false;
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper.size() == 3) return upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL";
  const std::string_view stem = std::string_view(upper).substr(0, 3);
  return (stem == "COM" || stem == "LPT") && upper[3] >= '0' && upper[3] <= '9';
}

// Serves one resolution: it recurses down to a built-in, blank or peer base, then merges each user
// template over the result on the way back up. chain_ holds the ids of the user templates still
// waiting for their base.
class Resolver {
 public:
  Resolver(const TemplatesById& templates, const UnityVersion& unity) : templates_(templates), unity_(unity) {}

  // Has three outcomes: an error, an empty optional for a template that can't be found, or the
  // merged template. The fixed ids and the prefix are tested before the list, so a list entry
  // using one of them is never looked at.
  std::expected<std::optional<ResolvedTemplate>, std::string> resolve(std::string_view id) {
    if (id == kWorldsId || id == kAvatarsId) {
      auto archive = choose_builtin_archive(id, unity_);
      if (!archive) return std::unexpected(std::move(archive.error()));
      return ResolvedTemplate{.vpm_dependencies = {}, .unity_packages = {}, .base = ArchiveBase{*archive}};
    }
    if (id == kBlankId)
      return ResolvedTemplate{.vpm_dependencies = {}, .unity_packages = {}, .base = BlankBase{unity_}};
    if (id.starts_with(kDizPrefix)) {
      // The folder name is checked where the folder is copied.
      return ResolvedTemplate{.vpm_dependencies = {},
                              .unity_packages = {},
                              .base = DizTemplateBase{std::string(id.substr(kDizPrefix.size()))}};
    }

    auto found = templates_.find(id);
    if (found == templates_.end()) return std::nullopt;
    // Tested before the id is pushed: with A based on B and B based on A, the chain is [A, B] when
    // A comes up again, and the answer is none. The size test lets 64 user templates onto the
    // chain and stops at the 65th; the fixed bases returned earlier and don't count.
    if (chain_.size() >= kMaxTemplateDepth || std::ranges::find(chain_, id) != chain_.end()) {
      base::log_warn(kLogTarget, "template {} is its own base through its chain of bases", id);
      return std::nullopt;
    }
    const ProjectTemplate& entry = *found->second;
    if (!entry.content) return std::unexpected(std::string("no .quelbtemplate info"));

    // The pushed view points at the caller's id or at a base string inside the template list, and
    // both outlive the recursion.
    chain_.push_back(id);
    auto below = resolve(entry.content->base);
    chain_.pop_back();
    // An error or a missing base further down is handed up unchanged, so one broken link fails the
    // whole chain instead of giving a partly merged template.
    if (!below || !*below) return below;

    // A reference into `below`, so the merging edits the very object that is returned.
    ResolvedTemplate& result = **below;
    // A package named on both levels has to satisfy both: a base asking for >=1.0.0 and a template
    // asking for <2.0.0 leave the range between them.
    for (const auto& [name, range] : entry.content->vpm_dependencies) {
      if (VersionRange* held = result.vpm_dependencies.find(name)) {
        *held = VersionRange::intersect(range, *held);
      } else {
        result.vpm_dependencies.insert_or_assign(name, range);
      }
    }
    result.unity_packages.insert(result.unity_packages.end(), entry.content->unity_packages.begin(),
                                 entry.content->unity_packages.end());
    return below;
  }

 private:
  const TemplatesById& templates_;
  const UnityVersion& unity_;
  std::vector<std::string_view> chain_;
};

}  // namespace

// The order of the tests decides the answer when several apply: an existing folder "50%" gives
// AlreadyExists, not the percent warning. The length is counted in UTF-8 bytes, so 85 three-byte
// characters (255) pass and 86 (258) are refused.
ProjectNameCheck check_project_name(const fs::path& base_path, std::string_view project_name) {
  const std::string_view name = base::unicode::trim_white_space(project_name);
  if (name.empty() || name.size() > 255) return ProjectNameCheck::InvalidNameForFolderName;
  if (is_reserved_device_name(name)) return ProjectNameCheck::InvalidNameForFolderName;
  if (name.find_first_of("\"*/:<>?\\|") != std::string_view::npos) {
    return ProjectNameCheck::InvalidNameForFolderName;
  }
  std::error_code error;
  // Given an error_code, fs::status doesn't throw but returns a status without a known type, for
  // which exists() is false.
  if (fs::exists(fs::status(base_path / base::paths::from_utf8(name), error))) {
    return ProjectNameCheck::AlreadyExists;
  }
  if (name.contains('%')) return ProjectNameCheck::MayCompatibilityProblem;
  // char may be signed; without the cast, bytes above 0x7F would be negative there and never
  // match.
  if (std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
    return ProjectNameCheck::WideChar;
  }
  return ProjectNameCheck::Ok;
}

// The keys view the entries' own id strings and the values point at the entries, so the span's
// storage must neither move nor change while the map is in use.
TemplatesById index_templates(std::span<const ProjectTemplate> templates) {
  TemplatesById by_id;
  for (const auto& entry : templates) by_id.insert_or_assign(std::string_view(entry.id), &entry);
  return by_id;
}

std::expected<std::optional<ResolvedTemplate>, std::string> resolve_template(const TemplatesById& templates,
                                                                             std::string_view id,
                                                                             const UnityVersion& unity) {
  return Resolver(templates, unity).resolve(id);
}

// A location already listed is only moved to the end. A new one first cuts the list to its last
// seven: with eight entries the oldest goes, and the append makes eight again. `location` must not
// view a string inside `recent`, because the erase would shift or destroy it.
void remember_project_location(std::vector<std::string>& recent, std::string_view location) {
  if (auto found = std::ranges::find(recent, location); found != recent.end()) {
    recent.erase(found);
  } else if (recent.size() > 7) {
    recent.erase(recent.begin(), recent.end() - 7);
  }
  recent.emplace_back(location);
}

// Both values go into one edit, so a single save writes them together.
base::IoResult<void> remember_creation_choice(state::GuiConfigState& config, std::string_view location,
                                              std::string_view template_id) {
  auto edit = config.load_mut();
  remember_project_location(edit->recent_project_locations, location);
  edit->last_used_template = std::string(template_id);
  return std::move(edit).save();
}

// The version and the name are checked before anything is written. The choice is saved before the
// project is built, so it stays remembered even when the creation later fails or is refused.
std::expected<NewProjectOrRefusal, TemplateError> create_project_folder(const io::DefaultEnvironmentIo& environment,
                                                                        state::GuiConfigState& config,
                                                                        std::span<const ProjectTemplate> templates,
                                                                        const CreateProjectRequest& request) {
  auto unity = UnityVersion::parse(request.unity_version);
  if (!unity) return std::unexpected(TemplateError::refused("Bad Unity Version (unparsable)"));
  // The name is joined to the base folder: anything but one plain name
  // ("..", "a/b", "/x") would put the project somewhere else.
  if (auto checked = io::check_safe_path_component(request.project_name, "project name"); !checked) {
    return std::unexpected(TemplateError{std::move(checked.error())});
  }

  if (auto saved = remember_creation_choice(config, base::paths::to_utf8_lossy(request.base_path), request.template_id);
      !saved) {
    return std::unexpected(TemplateError{std::move(saved.error())});
  }
  std::error_code error;
  // The return value is no use here, since it is also false when the folder already exists; only
  // the error code tells of a failure.
  if (fs::create_directories(request.base_path, error); error) {
    return std::unexpected(TemplateError{TemplateError::FolderNotCreated{request.base_path, error}});
  }
  const fs::path project_folder = request.base_path / base::paths::from_utf8(request.project_name);
  // Built beside its final name, which it takes only once the base and the
  // Unity packages are in; a failure or a kill before leaves nothing there.
  auto building = io::TemporaryEntry::beside(environment, project_folder, io::TemporaryEntry::Kind::Folder);
  if (!building) {
    // A taken name is an ordinary answer for the user, so it leaves as a refusal in the value and
    // not as an error.
    if (building.error().kind() == base::IoErrorKind::AlreadyExists) return CreationRefusal::AlreadyExists;
    return std::unexpected(TemplateError{std::move(building.error())});
  }

  auto created = create_project_from_template(environment, templates, request.template_id, *unity, building->path(),
                                              request.project_name);
  if (!created) return std::unexpected(TemplateError{std::move(created.error())});
  if (const auto* refusal = std::get_if<CreationRefusal>(&*created)) return *refusal;
  // The folder's ownership moves out together with the project, which was loaded from the
  // temporary path and is loaded again by take_final_name().
  return NewProject{std::move(std::get<UnityProject>(*created)), std::move(*building)};
}

// The rename comes first because the project must be loaded from its final path; the one held so
// far belongs to a path that no longer exists. If the load fails, the folder already has its final
// name but is still removed unless keep() is called.
base::IoResult<void> NewProject::take_final_name() {
  // Until it is registered, a start after a kill lists it.
  if (auto named = folder.take_final_name(brumo_vpm::utils::kAddToProjectList); !named) return named;
  auto loaded = UnityProject::load(folder.final_path());
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  project = std::move(*loaded);
  return {};
}

// Rewrites the message and, by recursion, those of the inner errors, while the error kind stays
// the same for callers that branch on it.
base::IoError NewProject::as_named(const base::IoError& error) const {
  const std::string& temporary = folder.path().native();
  const std::string& named = folder.final_path().native();
  // An empty search text matches at every position, so the loop below would insert the final path
  // without end.
  if (temporary.empty()) return error;
  std::string message = error.message();
  // The search resumes behind the inserted path, so a final path that itself contains the
  // temporary one is not replaced again.
  for (std::size_t at = message.find(temporary); at != std::string::npos;
       at = message.find(temporary, at + named.size())) {
    message.replace(at, temporary.size(), named);
  }
  base::IoError out(error.kind(), std::move(message));
  if (const base::IoError* inner = error.inner()) out.set_inner(as_named(*inner));
  return out;
}

// The order of the steps matters: the stamp follows the Unity packages and so applies to the
// settings file as they leave it, and the project is loaded only once its files are in place.
base::IoResult<CreatedProject> create_project_from_template(const io::DefaultEnvironmentIo& environment,
                                                            std::span<const ProjectTemplate> templates,
                                                            std::string_view template_id, const UnityVersion& unity,
                                                            const fs::path& project_folder,
                                                            std::string_view project_name) {
  const TemplatesById by_id = index_templates(templates);
  auto resolved = resolve_template(by_id, template_id, unity);
  if (!resolved) return base::io_error(base::IoErrorKind::Other, std::move(resolved.error()));
  // Nothing has been written yet, so an unknown template leaves the folder as it was.
  if (!*resolved) return CreationRefusal::TemplateNotFound;
  const ResolvedTemplate& chosen = **resolved;

  auto project_io = std::make_shared<const io::ProjectFolderIo>(project_folder);
  base::log_info(kLogTarget, "Extracting base template");
  if (auto filled = fill_project(chosen.base, *project_io, environment); !filled) {
    return std::unexpected(std::move(filled.error()));
  }

  for (const auto& package : chosen.unity_packages) {
    base::log_info(kLogTarget, "extracting unity package: {}", base::paths::to_utf8_lossy(package));
    // The list may come from a template file someone else wrote: a FIFO or
    // a device there must not hold the creation up or feed it forever.
    auto file = environment.open_with_options({.read = true, .regular_only = true}, package);
    if (!file) return std::unexpected(std::move(file.error()));
    brumo_vpm::tar::FileByteSource source(std::move(*file));
    if (auto imported = extract_unity_package(*project_io, source); !imported) {
      return std::unexpected(std::move(imported.error()));
    }
  }

  base::log_info(kLogTarget, "Updating ProjectSettings.asset");
  if (auto stamped = stamp_project_settings(*project_io, project_name); !stamped) {
    return std::unexpected(std::move(stamped.error()));
  }

  base::log_info(kLogTarget, "Adding dependencies");
  auto project = UnityProject::load(project_io);
  if (!project) return std::unexpected(std::move(project.error()));
  for (const auto& [name, range] : chosen.vpm_dependencies) {
    // Records only the wanted range, for example "1.2.3" as "=1.2.3"; the packages themselves
    // arrive with install_project_packages().
    project->vpm_manifest().add_dependency(name, DependencyRange{VersionRange::pin_bare_version(range)});
  }
  if (auto saved = project->save(); !saved) return std::unexpected(std::move(saved.error()));
  return std::move(*project);
}

// Works in two stages: resolve() computes the changes, and apply_pending_changes() takes them over
// and carries them out. Removals of legacy files or folders count as work too, even when no
// package changes.
std::expected<void, TemplateError> install_project_packages(
    UnityProject& project, const brumo_vpm::environment::PackageCollection& collection,
    const brumo_vpm::unity_project::PackageInstaller& installer) {
  auto changes = project.resolve(collection);
  if (!changes) return std::unexpected(TemplateError{std::move(changes.error())});
  // Nothing to install or remove: the manifests the template's files gave
  // stand as they were saved, and nothing is written.
  if (changes->package_changes.empty() && changes->remove_legacy_files.empty() &&
      changes->remove_legacy_folders.empty()) {
    return {};
  }
  if (auto applied = project.apply_pending_changes(installer, std::move(*changes)); !applied) {
    return std::unexpected(TemplateError{std::move(applied.error())});
  }
  return {};
}

}  // namespace quelb::templates
