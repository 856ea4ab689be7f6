/*
 * Turns requests on a project's packages into stored change sets, and carries out those sets and
 * two migrations. Install, remove, resolve and reinstall each compute their changes and end in
 * store_changes, which puts them into the shared ChangesState together with a package collection.
 * project_apply_pending_changes takes them out again and runs them through an
 * EnvironmentPackageInstaller. The migrations use the same kind of installer through
 * migrate_project but bypass ChangesState, so they change the project within the one call. Both
 * routes report progress through PackageInstallProgress and update the project's record once the
 * change has succeeded.
 */
#include "app/commands/project_packages.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/environment_packages.hpp"
#include "app/commands/environment_projects.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/package_progress.hpp"
#include "app/commands/records_projects.hpp"
#include "app/state/changes.hpp"
#include "app/state/held_changes.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "base/paths.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/change_requests.hpp"
#include "core/unity_project/unity_project.hpp"

namespace quelb::commands {

namespace {

namespace up = brumo_vpm::unity_project;
using brumo_vpm::environment::PackageCollection;
using brumo_vpm::io::DefaultEnvironmentIo;

// Stores the change set in place of any earlier one and answers it with its
// new version. The answer is made before the set is stored, so an apply that
// takes it at once cannot race the reading.
CommandResult store_changes(CommandContext& context, std::shared_ptr<const PackageCollection> collection,
                            up::PendingProjectChanges changes) {
  std::string answer;
  // The collection is stored along with the changes because install changes point at manifests
  // inside it; without it those pointers would dangle by the time the set is applied. The callback
  // fills a local by reference, so it has to run before set_changes returns.
  context.state<state::ChangesState>("changes").set_changes(
      std::move(collection), std::move(changes), base::paths::from_utf8(context.args.string("projectPath")),
      [&answer](const up::PendingProjectChanges& stored, std::uint32_t version) {
        answer = to_json(ui_pending_project_changes(version, stored));
      });
  return Json{std::move(answer)};
}

// The settings and the package collection a resolve or reinstall works with:
// the cached collection while it is fresh, else one built now.
struct Loaded {
  // Shared ownership keeps this snapshot of the settings and the collection usable for the whole
  // command, even if the states load newer ones meanwhile.
  std::shared_ptr<const state::LoadedSettings> settings;
  state::PackagesState::Shared packages;
};

// The settings come first because loading the packages takes them as input; the first failure ends
// the load, so a caller gets both parts or an error.
std::expected<Loaded, CommandError> load_settings_and_packages(CommandContext& context) {
  auto io = context.shared_state<DefaultEnvironmentIo>("io");
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto http = context.shared_state<brumo_vpm::http::HttpClient>("http");
  auto packages = context.state<state::PackagesState>("packages")
                      .load((*settings)->settings, io, http, packages_front_end(context.events));
  if (!packages) return std::unexpected(CommandError::from_error(packages.error()));
  return Loaded{std::move(*settings), std::move(*packages)};
}

// Everything answered here comes from the project folder itself, so the details can be shown
// without settings or repositories being readable.
CommandResult project_details(CommandContext& context) {
  auto project = load_project(context.args.string("projectPath"));
  if (!project) return std::unexpected(std::move(project.error()));
  UiProjectDetails details;
  details.unity = {project->unity_version().major, project->unity_version().minor};
  details.unity_str = project->unity_version().to_string();
  details.unity_revision = project->unity_revision();
  details.installed_packages.reserve(project->installed_packages().size());
  for (const auto& [name, manifest] : project->installed_packages()) {
    details.installed_packages.emplace_back(name, ui_base_package_info(manifest));
  }
  details.should_resolve = project->should_resolve();
  return Json{to_json(details)};
}

CommandResult project_install_packages(CommandContext& context) {
  // Needed just for show_prerelease_packages, which is passed to the request below.
  auto settings = context.state<state::SettingsState>("settings").load(context.state<DefaultEnvironmentIo>("io"));
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // The list the user picked from: never reloaded here, so the versions the
  // page showed are the ones looked up.
  const auto packages = context.state<state::PackagesState>("packages").get_cached();
  // With nothing cached there is no list the versions could have been picked from, so the request
  // is refused instead of being matched against a newly loaded list.
  if (!packages) return std::unexpected(CommandError::unrecoverable("Internal Error: environment version mismatch"));

  // All versions are parsed before anything is computed: with three installs of which the second
  // does not parse, the whole request fails and no change set is stored, so an earlier stored set
  // stays as it was.
  std::vector<up::PackageRequest> requests;
  for (const auto& [name, version_text] : context.args.pairs("installs")) {
    auto version = brumo_vpm::version::Version::from_str(version_text);
    if (!version) return std::unexpected(CommandError::unrecoverable("bad version file"));
    requests.push_back(up::PackageRequest{name, std::move(*version)});
  }
  // This takes the folder rather than a loaded project, which is why the project is loaded
  // separately in the error branch.
  auto changes = up::request_package_install(base::paths::from_utf8(context.args.string("projectPath")), requests,
                                             packages->packages, *packages->collection,
                                             (*settings)->settings.vpm.show_prerelease_packages);
  if (!changes) {
    // Why a package is missing depends on the project's editor.
    auto project = up::UnityProject::load(base::paths::from_utf8(context.args.string("projectPath")));
    // If the project cannot be loaded here either, the lookup goes without an editor version and
    // the request's own error is still the one reported.
    const PackageLookup lookup{packages->collection.get(),
                               project ? std::optional(project->unity_version()) : std::nullopt};
    return std::unexpected(from_install_request_error(changes.error(), lookup));
  }
  return store_changes(context, packages->collection, std::move(*changes));
}

// Removal needs neither settings nor repositories, so it works while those cannot be read. It
// installs nothing from a collection, and an empty one is stored to satisfy store_changes.
CommandResult project_remove_packages(CommandContext& context) {
  auto project = load_project(context.args.string("projectPath"));
  if (!project) return std::unexpected(std::move(project.error()));
  auto changes = up::request_package_removal(*project, context.args.strings("names"));
  if (!changes) return std::unexpected(from_remove_package_error(changes.error()));
  return store_changes(context, std::make_shared<const PackageCollection>(), std::move(*changes));
}

CommandResult project_resolve(CommandContext& context) {
  auto loaded = load_settings_and_packages(context);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto project = load_project(context.args.string("projectPath"));
  if (!project) return std::unexpected(std::move(project.error()));
  // The resolve works on the loaded project in memory and yields a change set; the same collection
  // must go to store_changes, since the changes may point into it.
  auto changes = project->resolve(*loaded->packages->collection);
  if (!changes) {
    return std::unexpected(
        from_resolve_error(changes.error(), {loaded->packages->collection.get(), project->unity_version()}));
  }
  return store_changes(context, loaded->packages->collection, std::move(*changes));
}

CommandResult project_reinstall_packages(CommandContext& context) {
  auto loaded = load_settings_and_packages(context);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  auto project = load_project(context.args.string("projectPath"));
  if (!project) return std::unexpected(std::move(project.error()));
  auto changes =
      up::request_package_reinstall(*project, *loaded->packages->collection, context.args.strings("packageIds"));
  if (!changes) {
    // The error is one of two kinds: a reinstall failure, explained with the collection and the
    // editor version, or a conflict between changes. A third alternative added to the variant
    // would make the std::get below throw.
    if (const auto* error = std::get_if<up::ReinstallPackageError>(&changes.error())) {
      return std::unexpected(
          from_reinstall_package_error(*error, {loaded->packages->collection.get(), project->unity_version()}));
    }
    return std::unexpected(from_change_conflict_error(std::get<up::ChangeConflictError>(changes.error())));
  }
  return store_changes(context, loaded->packages->collection, std::move(*changes));
}

CommandResult project_apply_pending_changes(CommandContext& context) {
  const std::string& project_path = context.args.string("projectPath");
  // Changes computed for another folder are refused like a stale version:
  // applying them would install one project's packages into another.
  auto taken = context.state<state::ChangesState>("changes").take_if_version(context.args.u32("changesVersion"),
                                                                             base::paths::from_utf8(project_path));
  // The set is taken before the project is loaded, so a load failure further down uses it up and
  // the front end has to request the changes again. A second apply with the same version ends here
  // as well.
  if (!taken) return std::unexpected(CommandError::unrecoverable("changes version mismatch"));
  auto io = context.shared_state<DefaultEnvironmentIo>("io");
  auto http = context.shared_state<brumo_vpm::http::HttpClient>("http");
  auto project = load_project(project_path);
  if (!project) return std::unexpected(std::move(project.error()));
  // `taken` keeps the collection its changes point into until the end.
  std::vector<const brumo_vpm::records::PackageManifest*> installing;
  // Only installs that carry a package are listed for the progress. Of one removal, one
  // InstallChange with a package and one without, a single manifest is collected. This must be
  // done before the changes are moved into the apply; the pointers outlast that move because they
  // lead into the collection.
  for (const auto& [name, change] : taken->changes.package_changes) {
    if (const auto* install = std::get_if<up::InstallChange>(&change); install && install->package) {
      installing.push_back(install->package->json);
    }
  }
  // Built before the installer, which takes its stop token and reporter, and therefore destroyed
  // after it.
  PackageInstallProgress progress(context.events, project_path, context.stop, installing);
  const up::EnvironmentPackageInstaller installer(*io, http.get(), progress.stop_token(), progress.reporter());
  if (auto applied = project->apply_pending_changes(installer, std::move(taken->changes)); !applied) {
    // An interrupted installation also surfaces as an error from the apply, so this check has to
    // come before the general one; otherwise a cancelled call would be reported as a failure.
    if (progress.cut_short(applied.error())) return std::unexpected(CommandError::cancelled());
    return std::unexpected(CommandError::from_error(applied.error()));
  }
  // Reached only after a successful apply, so a failed or cancelled one does not mark the project
  // as modified. Trouble with the record does not turn the finished apply into an error.
  update_project_last_modified(*io, project_path);
  // A package change can change the project's type (an SDK added or removed).
  project_list::record_project_information(*io, project_path, project_list_events(context.events));
  return Json::null();
}

CommandResult project_clear_pending_changes(CommandContext& context) {
  // No version or folder is compared: whichever set is stored is dropped, and the answer is null
  // even if there was none.
  context.state<state::ChangesState>("changes").clear();
  return Json::null();
}

// Both migrations: the settings and the collection, the project, the
// migration itself, then the record's LastModified and what the migration
// changed of it (the type of a legacy project).
// `editor`: the Unity the migration chooses packages for, when not the
// project's own.
template <class Migrate>
CommandResult migrate_project(CommandContext& context, Migrate migrate,
                              std::optional<brumo_vpm::version::UnityVersion> editor = std::nullopt) {
  // Settings, packages and project are all loaded before `migrate` is called, so a failure in any
  // of them leaves the project unchanged. `migrate` runs inside this call, which lets the callers'
  // lambdas capture locals by reference.
  auto loaded = load_settings_and_packages(context);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const std::string& project_path = context.args.string("projectPath");
  auto project = load_project(project_path);
  if (!project) return std::unexpected(std::move(project.error()));
  auto io = context.shared_state<DefaultEnvironmentIo>("io");
  auto http = context.shared_state<brumo_vpm::http::HttpClient>("http");
  // Unlike the apply, no list of manifests is given: the packages are chosen inside `migrate`,
  // after this object exists.
  PackageInstallProgress progress(context.events, project_path, context.stop);
  const up::EnvironmentPackageInstaller installer(*io, http.get(), progress.stop_token(), progress.reporter());
  if (auto migrated = migrate(*project, installer, *loaded); !migrated) {
    // Cancellation can only show up as an IoError, since that is what cut_short examines; every
    // other alternative of the migration error goes straight to from_migration_error.
    const auto* failure = std::get_if<base::IoError>(&migrated.error().error);
    if (failure != nullptr && progress.cut_short(*failure)) return std::unexpected(CommandError::cancelled());
    // The lookup explains a missing package for the editor the choice was made for. Moving a 2019
    // project to 2022 uses the given 2022 version, whereas the VPM migration passes no editor and
    // falls back to the project's version.
    return std::unexpected(from_migration_error(
        migrated.error(), {loaded->packages->collection.get(), editor ? editor : project->unity_version()}));
  }
  update_project_last_modified(*io, project_path);
  project_list::record_project_information(*io, project_path, project_list_events(context.events));
  return Json::null();
}

CommandResult project_migrate_project_to_vpm(CommandContext& context) {
  return migrate_project(context,
                         [](up::UnityProject& project, const up::PackageInstaller& installer, const Loaded& loaded) {
                           // The prerelease setting is passed on here, so this migration follows
                           // the user's choice; the 2022 migration takes no such argument.
                           return project.migrate_vpm(installer, *loaded.packages->collection,
                                                      loaded.settings->settings.vpm.show_prerelease_packages);
                         });
}

// The move is held until the editor has run on the project (the page's next
// step), so that a kill before then lets the next open undo it.
CommandResult project_migrate_project_to_2022(CommandContext& context) {
  // Filled by the migration through the pointer passed below, and still empty afterwards if the
  // migration handed out no journal.
  std::optional<up::ApplyJournal> held;
  auto migrated = migrate_project(
      context,
      [&held](up::UnityProject& project, const up::PackageInstaller& installer, const Loaded& loaded) {
        return project.migrate_unity_2022(installer, *loaded.packages->collection, &held);
      },
      // NOLINTNEXTLINE(bugprone-optional-value-conversion): a constant that parses.
      *brumo_vpm::version::UnityVersion::parse(up::migrate_unity_2022::kUnity2022));
  // A journal is handed over only after success; if the migration fails, it goes out of scope with
  // this function.
  if (migrated && held) {
    // find gives null when this run has no HeldChanges, and the migration then still succeeds,
    // just without its journal being held.
    if (auto registry = context.states.find<state::HeldChanges>()) {
      // The folder is the key by which call_unity_for_migration later finishes the held change, so
      // both must derive it from projectPath in the same way.
      registry->hold(base::paths::from_utf8(context.args.string("projectPath")), std::move(*held));
    }
  }
  return migrated;
}

}  // namespace

void update_project_last_modified(const DefaultEnvironmentIo& io, std::string_view project_path) {
  // Gathers the three steps that can fail into one result, so the failure is written in a single
  // place. The save comes last and is skipped when the update fails.
  auto touch = [&]() -> base::IoResult<void> {
    auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
    if (!connection) return std::unexpected(std::move(connection.error()));
    if (auto touched = brumo_vpm::diz_db::update_project_last_modified(*connection, project_path); !touched) {
      return touched;
    }
    return connection->save(io);
  };
  if (auto done = touch(); !done) {
    std::fputs(fmt::format("error updating project updated_at on diz: {}\n", done.error().describe()).c_str(), stderr);
  }
}

// The handlers are local to this file and reachable only through the names given here, so a name
// must match what the front end calls.
void register_project_packages(Dispatcher& dispatcher) {
  dispatcher.register_handler("project_details", &project_details);
  dispatcher.register_handler("project_install_packages", &project_install_packages);
  dispatcher.register_handler("project_remove_packages", &project_remove_packages);
  dispatcher.register_handler("project_resolve", &project_resolve);
  dispatcher.register_handler("project_reinstall_packages", &project_reinstall_packages);
  dispatcher.register_handler("project_apply_pending_changes", &project_apply_pending_changes);
  dispatcher.register_handler("project_clear_pending_changes", &project_clear_pending_changes);
  dispatcher.register_handler("project_migrate_project_to_vpm", &project_migrate_project_to_vpm);
  dispatcher.register_handler("project_migrate_project_to_2022", &project_migrate_project_to_2022);
}

}  // namespace quelb::commands
