/*
 * Creates projects from templates and lets the user inspect, save, export, remove and import the
 * templates themselves. The creation page first asks for its information, which loads the template
 * list, stores it under a version and sends both; the creation request must name that version, so
 * it works on the list the user chose from. Creation then runs in a fixed order: make the folder
 * under a temporary name, install packages, take the final name, register the project and only
 * then keep the folder. The other template commands take a snapshot of the stored list where they
 * need one. Handlers mostly translate between the front end's records and the template code's, and
 * template errors pass through from_template_error.
 */
#include "app/commands/environment_templates.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/json/array.hpp>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/commands/folders.hpp"
#include "app/commands/helpers.hpp"
#include "app/commands/package_progress.hpp"
#include "app/commands/records_environment.hpp"
#include "app/commands/records_projects.hpp"
#include "app/platform/dialogs.hpp"
#include "app/platform/trash.hpp"
#include "app/state/config.hpp"
#include "app/state/packages.hpp"
#include "app/state/settings.hpp"
#include "app/templates/project_creation.hpp"
#include "app/templates/template_list.hpp"
#include "app/templates/template_store.hpp"
#include "app/templates/templates_state.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/projects.hpp"
#include "core/diz_db/unity_versions.hpp"
#include "core/http/http_client.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_project/apply_pending_changes.hpp"

namespace quelb::commands {

namespace {

namespace fs = std::filesystem;
using brumo_vpm::io::DefaultEnvironmentIo;
using templates::ProjectTemplate;
using templates::TemplatesState;

// There is no default case, so compilers that check switches over enums can point out an
// enumerator left out here. Without a case of its own, such a value would fall through to the end
// and be answered as Ok.
CheckProjectNameResult ui_name_check(templates::ProjectNameCheck check) {
  using Check = templates::ProjectNameCheck;
  switch (check) {
    case Check::InvalidNameForFolderName: return CheckProjectNameResult::InvalidNameForFolderName;
    case Check::MayCompatibilityProblem: return CheckProjectNameResult::MayCompatibilityProblem;
    case Check::WideChar: return CheckProjectNameResult::WideChar;
    case Check::AlreadyExists: return CheckProjectNameResult::AlreadyExists;
    case Check::Ok: break;
  }
  return CheckProjectNameResult::Ok;
}

// The answer holds only for the moment of the check. A folder of that name can appear before the
// user confirms, which is why environment_create_project can still answer AlreadyExists.
CommandResult environment_check_project_name(CommandContext& context) {
  const auto result = templates::check_project_name(base::paths::from_utf8(context.args.string("basePath")),
                                                    context.args.string("projectName"));
  return Json::string(to_string(ui_name_check(result)));
}

ProjectTemplateFacts facts_of(const ProjectTemplate& entry) {
  ProjectTemplateFacts facts;
  facts.display_name = entry.display_name;
  facts.id = entry.id;
  facts.unity_versions = entry.unity_versions;
  // The content can be absent, so it is tested before its package list is read. A template without
  // content and one with an empty list both give false.
  facts.has_unity_packages = entry.content && !entry.content->unity_packages.empty();
  facts.source_path = entry.source_path;
  facts.update_date = entry.update_date;
  facts.available = entry.available;
  return facts;
}

// The Unity versions the peer's database knows, in record order; records
// without a readable version are left out. The database (and its lock) is
// let go before the answer.
base::IoResult<std::vector<brumo_vpm::version::UnityVersion>> known_unity_versions(const DefaultEnvironmentIo& io) {
  // The connection is local, so it closes on return. environment_project_creation_information
  // relies on this: it takes the settings lock later, and holding the database meanwhile would
  // reverse the order used by register_new_project, where two requests could then wait for each
  // other.
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(std::move(connection.error()));
  std::vector<brumo_vpm::version::UnityVersion> versions;
  for (const auto& record : brumo_vpm::diz_db::get_unity_versions(*connection)) {
    if (auto version = record.version()) versions.push_back(*version);
  }
  return versions;
}

// Gathers what the creation page shows from four places: the Unity versions in the database, the
// GUI configuration, the templates and the settings. The versions come first because loading the
// templates needs them.
CommandResult environment_project_creation_information(CommandContext& context) {
  auto& io = context.state<DefaultEnvironmentIo>("io");
  auto versions = known_unity_versions(io);
  if (!versions) return std::unexpected(CommandError::from_error(versions.error()));

  UiProjectCreationInformation info;
  {
    // The block lets go of the configuration before the templates are loaded and the settings lock
    // is taken; the three values are copied out for that reason.
    auto config = context.state<state::GuiConfigState>("config").get();
    info.recent_project_locations = config->config.recent_project_locations;
    info.last_used_template = config->config.last_used_template;
    info.favorite_templates = config->config.favorite_templates;
  }

  // Each request for this information stores a freshly loaded list. The version it gets travels to
  // the page and comes back as templateVersion when the project is created.
  auto stored = context.state<TemplatesState>("templates").set_templates(templates::load_templates(io, *versions));
  info.templates_version = stored->version;

  // An edit guard is taken although the page only asks for a path, because default_project_path
  // can fill in a missing default. maybe_save below then writes it.
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto default_path = utils::default_project_path(*settings);
  if (!default_path) return std::unexpected(CommandError::from_error(default_path.error()));
  info.default_path = std::move(*default_path);
  if (auto saved = std::move(*settings).maybe_save(); !saved) {
    return std::unexpected(CommandError::from_error(saved.error()));
  }

  // The entries come from the same stored value as the version above, so the list shown and the
  // version sent belong together even if another request stores a new list in between.
  info.templates.reserve(stored->value.size());
  for (const auto& entry : stored->value) info.templates.push_back(ui_project_template(facts_of(entry)));
  return Json{to_json(info)};
}

// The package collection a new project's packages are resolved from, brought
// up to date with the repositories first.
std::expected<state::PackagesState::Shared, CommandError> packages_for_new_project(
    CommandContext& context, const std::shared_ptr<DefaultEnvironmentIo>& io) {
  // The settings are only read here, so load is used and not load_mut; register_new_project takes
  // the edit lock later, once the packages are in.
  auto settings = context.state<state::SettingsState>("settings").load(*io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  // A missing client is thrown as MissingState, while the failures around it are returned as a
  // CommandError.
  auto http = context.states.find<brumo_vpm::http::HttpClient>();
  if (!http) throw MissingState(context.missing_state_text("http"));
  auto packages = context.state<state::PackagesState>("packages").load_with_update((*settings)->settings, io, http);
  if (!packages) return std::unexpected(CommandError::from_error(packages.error()));
  return std::move(*packages);
}

// Adds the new project to the peer's database and the settings' project
// list, under the settings lock.
std::expected<void, CommandError> register_new_project(CommandContext& context, const DefaultEnvironmentIo& io,
                                                       const brumo_vpm::unity_project::UnityProject& project) {
  // The settings lock comes before the database, the order kept by the commands that change the
  // project list.
  auto settings = context.state<state::SettingsState>("settings").load_mut(io);
  if (!settings) return std::unexpected(CommandError::from_error(settings.error()));
  auto connection = brumo_vpm::diz_db::DizDatabaseConnection::connect(io);
  if (!connection) return std::unexpected(CommandError::from_error(connection.error()));
  // The sync below rewrites the settings' list from the database, so projects known only to the
  // settings must enter the database first. With A and B in the settings and only A in the
  // database, this adds B, the next step adds the new project C, and the settings end up with A, B
  // and C. Without this step B would drop out of the list.
  if (auto migrated = brumo_vpm::diz_db::migrate_projects_from_settings(*connection, settings->settings().vpm);
      !migrated) {
    return std::unexpected(CommandError::from_error(migrated.error()));
  }
  if (auto added = brumo_vpm::diz_db::add_project(*connection, project); !added) {
    return std::unexpected(CommandError::from_error(added.error()));
  }
  if (auto saved = connection->save(io); !saved) return std::unexpected(CommandError::from_error(saved.error()));
  // Registered from here on: the database is the list, and the settings'
  // copy of it catches up with the next list request when it cannot be
  // written now.
  brumo_vpm::diz_db::sync_user_projects_to_settings(*connection, settings->settings().vpm);
  // Logged and not returned on purpose: the caller treats an error from here as a failed creation
  // and lets `made` take the folder away, which would leave the database listing a project that is
  // gone.
  if (auto saved = std::move(*settings).save(); !saved) {
    base::log_error(templates::kCommandsLogTarget, "the project is listed, but settings.json could not be written: {}",
                    saved.error().describe());
  }
  return {};
}

// The new project as the pages name it when they open it (newProjectPath in
// the front end): the base folder without separators at its end, the
// system's separator and the name.
std::string new_project_path(std::string_view base, std::string_view name) {
  // On Windows the preferred separator is a wide character, hence the cast; it is plain ASCII, so
  // its value is unchanged. There the base "C:\Work\" and the name "Demo" give "C:\Work\Demo", and
  // "C:/Work/" gives "C:/Work\Demo", since only separators at the end are replaced. Elsewhere a
  // base of "/" is trimmed to nothing and gives "/Demo".
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  while (!base.empty() && (base.back() == '/' || base.back() == kSeparator)) base.remove_suffix(1);
  return std::string(base) + kSeparator + std::string(name);
}

CommandResult environment_create_project(CommandContext& context) {
  // Empty when the version sent does not match, so a page holding an outdated list gets an error
  // and not a project from a template it did not show.
  auto stored = context.state<TemplatesState>("templates").get_versioned(context.args.u32("templateVersion"));
  if (!stored) return std::unexpected(CommandError::unrecoverable("Templates info version mismatch (bug)"));
  // Looked up with find to get the shared pointer, which packages_for_new_project needs;
  // context.state would give only a reference.
  auto io = context.states.find<DefaultEnvironmentIo>();
  if (!io) throw MissingState(context.missing_state_text("io"));

  templates::CreateProjectRequest request;
  request.base_path = base::paths::from_utf8(context.args.string("basePath"));
  request.project_name = context.args.string("projectName");
  request.template_id = context.args.string("templateId");
  request.unity_version = context.args.string("unityVersion");
  auto created =
      templates::create_project_folder(*io, context.state<state::GuiConfigState>("config"), stored->value, request);
  if (!created) return std::unexpected(from_template_error(created.error()));
  // The result has two layers: the outer one holds failures, which become errors, and the inner
  // one holds refusals, which are ordinary answers the page can show. Any refusal other than
  // AlreadyExists is answered as TemplateNotFound, so a new kind needs its own branch.
  if (const auto* refusal = std::get_if<templates::CreationRefusal>(&*created)) {
    return Json::string(to_string(*refusal == templates::CreationRefusal::AlreadyExists
                                      ? CreateProjectResult::AlreadyExists
                                      : CreateProjectResult::TemplateNotFound));
  }
  // A reference into `created`, which therefore owns the new folder until the end of the function.
  // Each return before keep() destroys it and with it the unfinished project.
  auto& made = std::get<templates::NewProject>(*created);
  // Built from the argument as it was sent and not from request.base_path, so the progress events
  // carry the same spelling of the path that the page uses.
  const std::string project_path = new_project_path(context.args.string("basePath"), request.project_name);

  // The packages go in while the folder still has its temporary name: up to
  // the answer, a kill, a full disk or a cancel leaves no project, and a
  // failure takes the folder away again with `made`. Only dependencies that
  // no repository offers leave the project made and listed without them,
  // for its page to resolve once the user has added a repository.
  auto packages = packages_for_new_project(context, io);
  if (!packages) return std::unexpected(std::move(packages.error()));
  std::optional<templates::TemplateError> unresolved;
  {
    // Not tested for null again: packages_for_new_project looked up the same client and throws
    // when there is none.
    auto http = context.states.find<brumo_vpm::http::HttpClient>();
    // The pages know the project by its final path.
    PackageInstallProgress progress(context.events, project_path, context.stop);
    // Takes its stop token and reporter from `progress`, which is declared first and so outlives
    // it. Both are gone at the end of the block, before the folder is renamed.
    const brumo_vpm::unity_project::EnvironmentPackageInstaller installer(*io, http.get(), progress.stop_token(),
                                                                          progress.reporter());
    auto installed = templates::install_project_packages(made.project, *(*packages)->collection, installer);
    if (!installed) {
      // Three ways on from a failed install. An error that is not an IoError is set aside in
      // `unresolved` and creation continues; an IoError caused by the user's stop is answered as
      // cancelled; any other IoError ends the creation. The first branch takes every other kind of
      // TemplateError, so a new kind that should stop the creation has to be tested before it.
      const auto* failure = std::get_if<base::IoError>(&installed.error().error);
      if (failure == nullptr) {
        unresolved = std::move(installed.error());
      } else if (progress.cut_short(*failure)) {
        return std::unexpected(CommandError::cancelled());
      } else {
        return std::unexpected(CommandError::from_error(made.as_named(*failure)));
      }
    }
  }

  // The name was free when the folder was made, but another folder may have taken it while the
  // packages were installed. That case gets the same answer as the early refusal, and the
  // temporary folder goes with `made`.
  if (auto named = made.take_final_name(); !named) {
    if (named.error().kind() == base::IoErrorKind::AlreadyExists) {
      return Json::string(to_string(CreateProjectResult::AlreadyExists));
    }
    return std::unexpected(CommandError::from_error(named.error()));
  }
  // Comes after the rename, so a project is not listed before its folder has its final name, and
  // before keep(), so a failure still removes the folder. A kill between the rename and this step
  // leaves a finished folder that is not listed, the case list_project_left_unlisted exists for.
  if (auto registered = register_new_project(context, *io, made.project); !registered) {
    return std::unexpected(std::move(registered.error()));
  }
  // Must stand before the return for unresolved packages: the project is registered by now, and
  // leaving without keep() would delete the folder of a listed project.
  made.keep();
  // The page gets an error here although the project exists and is listed. The collection and the
  // project's Unity version go along for the lookup that from_resolve_error makes.
  if (unresolved) {
    return std::unexpected(
        from_template_error(*unresolved, {(*packages)->collection.get(), made.project.unity_version()}));
  }
  return Json::string(to_string(CreateProjectResult::Successful));
}

// Gives a pointer into the snapshot and not a copy, so callers keep `stored` in a local for as
// long as they use the list. The pointer is handed on to the template functions without being
// tested here.
const std::vector<ProjectTemplate>* current_list(const TemplatesState::Stored& stored) {
  return TemplatesState::list_of(stored);
}

CommandResult environment_get_quelb_template(CommandContext& context) {
  const auto stored = context.state<TemplatesState>("templates").get();
  auto content = templates::get_template_details(current_list(stored), context.args.string("id"));
  if (!content) return std::unexpected(from_template_error(content.error()));
  Writer w(brumo_vpm::json::Layout::Compact);
  template_details(*content).write(w);
  return Json{w.take()};
}

// Writes the template through the store but does not replace the list in TemplatesState. The
// stored list stays as it was until the creation information is requested again and loads the
// templates anew.
CommandResult environment_save_template(CommandContext& context) {
  const auto stored = context.state<TemplatesState>("templates").get();
  templates::SaveTemplateRequest request;
  // Read as optional, so a request without an id reaches save_template with none instead of an
  // empty text.
  request.id = context.args.optional_string("id");
  request.base = context.args.string("base");
  request.name = context.args.string("name");
  request.unity_range = context.args.string("unityRange");
  request.vpm_packages = context.args.pairs("vpmPackages");
  request.unity_packages = context.args.strings("unityPackages");
  const auto now = std::chrono::system_clock::now();
  // Rounding down keeps the rest between 0 and 999,999,999 nanoseconds, which fits the unsigned
  // field. A clock set a quarter second before 1970 gives second -1 and 750,000,000; cutting
  // toward zero would give second 0 and -250,000,000, which wraps to 4,044,967,296. Both parts
  // come from one reading of the clock, so they belong to the same instant.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
  const base::UtcDateTime stamp{
      seconds, static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - seconds).count())};
  if (auto saved =
          templates::save_template(context.state<DefaultEnvironmentIo>("io"), current_list(stored), request, stamp);
      !saved) {
    return std::unexpected(from_template_error(saved.error()));
  }
  return Json::null();
}

// Shared by the export and import dialogs. The ending is spelled out here, while the export's
// suggested name takes templates::kTemplateExtension, so a change to one calls for the same change
// to the other.
const platform::FileFilter kTemplateFilter{"QUELB Project Template", {"*.quelbtemplate"}};
const platform::FileFilter kUnityPackageFilter{"Unity Package", {"*.unitypackage"}};

// No lock is held while the dialog is open: the entry is looked up in a
// snapshot of the list, which stays valid whatever is stored meanwhile.
CommandResult environment_export_template(CommandContext& context) {
  const auto stored = context.state<TemplatesState>("templates").get();
  auto entry = templates::find_template_to_export(current_list(stored), context.args.string("id"));
  if (!entry) return std::unexpected(from_template_error(entry.error()));
  // The display name is offered as it is: the dialog refuses what the file
  // system cannot hold.
  auto chosen = platform::dialogs()->save_file(
      {.file_name = (*entry)->display_name + std::string(templates::kTemplateExtension), .filters = {kTemplateFilter}});
  // Closing the dialog without a choice is answered like a finished export, so the page cannot
  // tell the two apart from the answer.
  if (!chosen) return Json::null();
  if (auto exported = templates::export_template(context.state<DefaultEnvironmentIo>("io"), **entry, *chosen);
      !exported) {
    return std::unexpected(from_template_error(exported.error()));
  }
  return Json::null();
}

// A failed move is logged and still answered as done, as the page expects.
CommandResult environment_remove_template(CommandContext& context) {
  const auto stored = context.state<TemplatesState>("templates").get();
  if (auto removed = templates::remove_template(context.state<DefaultEnvironmentIo>("io"), current_list(stored),
                                                context.args.string("id"), &platform::move_to_trash);
      !removed) {
    return std::unexpected(from_template_error(removed.error()));
  }
  return Json::null();
}

// A choice of no files is not treated separately and goes through the import as an empty list.
// Duplicates are answered with their full data, so the page can ask the user and send the accepted
// ones to environment_import_template_override without the files being picked again.
CommandResult environment_import_template(CommandContext& context) {
  const auto chosen = platform::dialogs()->pick_files({.filters = {kTemplateFilter}});
  const auto result =
      ui_template_import_result(templates::import_templates(context.state<DefaultEnvironmentIo>("io"), chosen));
  // Turning this result into JSON can itself fail, so it is checked before it becomes the answer.
  auto json = result.to_json();
  if (!json) return std::unexpected(CommandError::from_error(json.error()));
  return Json{std::move(*json)};
}

// Second half of an import: works only from the data the page sends back and returns the number of
// templates written. It has no error answer of its own, so the page has to compare that number
// with what it sent.
CommandResult environment_import_template_override(CommandContext& context) {
  std::vector<templates::DuplicateTemplate> overrides;
  for (const auto& duplicated : context.args.import_duplicates("importOverride")) {
    overrides.push_back(duplicate_template(duplicated));
  }
  const auto written = templates::import_template_override(context.state<DefaultEnvironmentIo>("io"), overrides);
  return Json::number(written);
}

CommandResult environment_pick_unity_package(CommandContext& context) {
  // The folder of the current choice is only a starting point for the dialog; the call can fail,
  // and then no dialog is opened.
  auto start = utils::existing_dir_or_home(base::paths::from_utf8(context.args.string("current")));
  if (!start) return std::unexpected(CommandError::from_error(start.error()));
  auto chosen = platform::dialogs()->pick_file({.start_folder = std::move(*start), .filters = {kUnityPackageFilter}});
  Writer w(brumo_vpm::json::Layout::Compact);
  PickPathResult::from_dialog(chosen).write(w);
  return Json{w.take()};
}

// A name that is not text still reaches the template, with replacement
// characters, rather than being dropped from a choice of several.
CommandResult environment_pick_unity_packages(CommandContext&) {
  // Stays empty when nothing is picked, so the page receives an empty array and neither null nor
  // an error.
  boost::json::array paths;
  for (const auto& path : platform::dialogs()->pick_files({.filters = {kUnityPackageFilter}})) {
    paths.emplace_back(base::paths::to_utf8_lossy(path));
  }
  return Json::from(paths);
}

}  // namespace

// The kinds are tried one after another, and the last line takes what remains as a resolve error.
// std::get throws std::bad_variant_access for any other kind, so an alternative added to
// TemplateError needs a test above it. `lookup` matters only for resolve errors, which is why most
// callers leave it out.
CommandError from_template_error(const templates::TemplateError& error, const PackageLookup& lookup) {
  using Error = templates::TemplateError;
  if (const auto* refused = std::get_if<Error::Refused>(&error.error))
    return CommandError::unrecoverable(refused->message);
  if (const auto* io = std::get_if<base::IoError>(&error.error)) return CommandError::from_error(*io);
  if (const auto* folder = std::get_if<Error::FolderNotCreated>(&error.error)) {
    return folder_not_created(folder->folder, folder->error);
  }
  return from_resolve_error(std::get<brumo_vpm::unity_project::ResolvePackageError>(error.error), lookup);
}

// Versions and ranges become text for the page. A template without a Unity version leaves that
// field unset, which differs from an empty text.
TemplateDetails template_details(const templates::QuelbTemplateContent& content) {
  TemplateDetails out;
  out.display_name = content.display_name;
  out.base = content.base;
  if (content.unity_version) out.unity_version = content.unity_version->to_string();
  for (const auto& [name, range] : content.vpm_dependencies) out.vpm_dependencies.emplace_back(name, range.to_string());
  for (const auto& path : content.unity_packages) out.unity_packages.push_back(base::paths::to_utf8_lossy(path));
  return out;
}

// Takes the result by value so that the texts and the data of each duplicate can be moved out of
// it; the import handler passes a temporary, so nothing is copied on the way.
TemplateImportResult ui_template_import_result(templates::ImportResult result) {
  TemplateImportResult out;
  out.imported = result.imported;
  for (auto& duplicate : result.duplicates) {
    out.duplicates.push_back(UiImportDuplicated{.id = std::move(duplicate.id),
                                                .existing_path = std::move(duplicate.existing_path),
                                                .existing_name = std::move(duplicate.existing_name),
                                                .existing_update_date = duplicate.existing_update_date,
                                                .importing_name = std::move(duplicate.importing_name),
                                                .importing_update_date = duplicate.importing_update_date,
                                                .data = std::move(duplicate.data)});
  }
  return out;
}

// The way back from ui_template_import_result, for duplicates the user chose to overwrite. Both
// functions list the fields one by one, so a field added to the record has to be added in both or
// it is lost between the import and the override. The argument is const, so the values are copied
// here.
templates::DuplicateTemplate duplicate_template(const UiImportDuplicated& duplicated) {
  return templates::DuplicateTemplate{.id = duplicated.id,
                                      .existing_path = duplicated.existing_path,
                                      .existing_name = duplicated.existing_name,
                                      .existing_update_date = duplicated.existing_update_date,
                                      .importing_name = duplicated.importing_name,
                                      .importing_update_date = duplicated.importing_update_date,
                                      .data = duplicated.data};
}

// The handlers live in the unnamed namespace, so other files reach them only through the names
// registered here, which must match those the front end calls. They keep no state of their own
// between requests; what has to last, such as the template list, lies in the states found through
// the context.
void register_environment_templates(Dispatcher& dispatcher) {
  dispatcher.register_handler("environment_check_project_name", &environment_check_project_name);
  dispatcher.register_handler("environment_project_creation_information", &environment_project_creation_information);
  dispatcher.register_handler("environment_create_project", &environment_create_project);
  dispatcher.register_handler("environment_get_quelb_template", &environment_get_quelb_template);
  dispatcher.register_handler("environment_save_template", &environment_save_template);
  dispatcher.register_handler("environment_export_template", &environment_export_template);
  dispatcher.register_handler("environment_remove_template", &environment_remove_template);
  dispatcher.register_handler("environment_import_template", &environment_import_template);
  dispatcher.register_handler("environment_import_template_override", &environment_import_template_override);
  dispatcher.register_handler("environment_pick_unity_package", &environment_pick_unity_package);
  dispatcher.register_handler("environment_pick_unity_packages", &environment_pick_unity_packages);
}

}  // namespace quelb::commands
