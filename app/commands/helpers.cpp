/*
 * Translates core values for the front end: failures become a CommandError, mostly with a message
 * id and arguments, while manifests, packages, change sets and templates become Ui records. The
 * from_..._error functions open the variant in an error's `error` member. Failures of adding,
 * resolving and reinstalling meet in from_package_error, which sends unfound dependencies to
 * missing_dependencies and the rest to an overload of from_case; an AddPackageError wrapped in a
 * migration or install-request error takes the same way. The PackageLookup travels along only so
 * that missing_reason can explain an absent package. Nothing is kept between calls.
 */
#include "app/commands/helpers.hpp"

#include <algorithm>
#include <numeric>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "base/paths.hpp"
#include "core/repository/identity.hpp"
#include "core/unity_project/missing_package.hpp"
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

using Localized = CommandError::Localized;

std::string listed(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

// Why one dependency was not found, in the front end's words; nothing when it
// cannot be told.
std::optional<Localized> missing_reason(const PackageLookup& lookup, std::string_view name,
                                        const brumo_vpm::version::VersionRange* range) {
  using Kind = up::MissingPackageReason::Kind;
  if (lookup.collection == nullptr) return std::nullopt;
  const auto reason = up::explain_missing_package(*lookup.collection, name, range, lookup.unity);
  // With versions 1.2.0 and 1.1.0 and `more` at 4 the text ends in ", 1.1.0, …": the ellipsis says
  // that there are others, their number is not shown.
  std::string versions = listed(reason.versions);
  // The ellipsis stays on the line of the last version shown.
  if (reason.more > 0) versions += ",\u00a0…";
  // Both arguments accompany each reason built by `with`, so a message text may use either without
  // a change here.
  const std::pair<std::string, std::string> offered[] = {{"sources", listed(reason.sources)}, {"versions", versions}};
  const auto with = [&](std::string id, CommandError::LocalizableArgs more = {}) {
    CommandError::LocalizableArgs args(std::begin(offered), std::end(offered));
    args.insert(args.end(), more.begin(), more.end());
    return Localized{std::move(id), std::move(args)};
  };
  switch (reason.kind) {
    case Kind::NotOffered: {
      // It may be in a repository the list has never reached.
      std::vector<std::string> unread;
      // An unreachable repository whose entry is loaded is not counted, since its packages were
      // there to be searched. `at` relies on each unreachable repository having an entry under its
      // cache path.
      for (const auto& unreached : lookup.collection->unreachable()) {
        const auto& entry = lookup.collection->repositories().entries().at(unreached.cache_path);
        if (!brumo_vpm::environment::RepoHolder::loaded(entry)) {
          // The address is shown to the user, so a user name or password in it must stay out.
          unread.push_back(unreached.failure.url.href_without_credentials());
        }
      }
      // One unread repository is enough for the weaker message: the package may exist there, so a
      // plain "not offered" would claim too much.
      if (!unread.empty()) {
        return Localized{"projects:manage:dialog:missing reason:not offered unreachable", {{"urls", listed(unread)}}};
      }
      return Localized{"projects:manage:dialog:missing reason:not offered", {}};
    }
    case Kind::OutOfRange: return with("projects:manage:dialog:missing reason:out of range");
    case Kind::OnlyYanked: return with("projects:manage:dialog:missing reason:yanked");
    case Kind::OnlyPrerelease: return with("projects:manage:dialog:missing reason:prerelease");
    case Kind::OtherUnity:
      // The editor may be unknown in the lookup; the argument is then sent as empty text, not left
      // out.
      return with("projects:manage:dialog:missing reason:other unity",
                  {{"unity", listed(reason.unity)}, {"projectUnity", lookup.unity ? lookup.unity->to_string() : ""}});
    case Kind::Unexplained: return std::nullopt;
  }
  // Reached only by a value that is none of the enumerators; the switch has no default.
  return std::nullopt;
}

// The two lists run in parallel: entry i of `reasons` explains entry i of `pairs`. A dependency
// without a known reason therefore still adds an empty one; skipping it would shift later reasons
// onto the wrong package.
CommandError missing_dependencies(std::string message, const up::DependenciesNotFound& missing,
                                  const PackageLookup& lookup) {
  CommandError::Dependencies pairs;
  std::vector<std::optional<Localized>> reasons;
  pairs.reserve(missing.dependencies.size());
  for (const auto& dependency : missing.dependencies) {
    pairs.emplace_back(dependency.name, dependency.range.to_string());
    reasons.push_back(missing_reason(lookup, dependency.name, &dependency.range));
  }
  return CommandError::missing_dependencies(std::move(message), std::move(pairs), std::move(reasons));
}

CommandError localized(std::string message, std::string id, CommandError::LocalizableArgs args) {
  return CommandError::localized_failure(std::move(message), std::move(id), std::move(args));
}

// The from_case overloads give each failure its message id and arguments; the type held by the
// variant picks the overload. They must stay above from_package_error: a template finds functions
// of this namespace only if they are declared before it, and the failure types belong to another
// namespace.
CommandError from_case(const up::AddPackageError::UpgradingNonLockedPackage& e, std::string message) {
  return localized(std::move(message), "projects:manage:error:upgrading non-locked package",
                   {{"name", e.package_name}});
}
CommandError from_case(const up::AddPackageError::DowngradingNonLockedPackage& e, std::string message) {
  return localized(std::move(message), "projects:manage:error:downgrading non-locked package",
                   {{"name", e.package_name}});
}
CommandError from_case(const up::AddPackageError::UpgradingWithDowngrade& e, std::string message) {
  return localized(std::move(message), "projects:manage:error:downgrading locked package", {{"name", e.package_name}});
}
CommandError from_case(const up::ResolutionCycle& e, std::string message) {
  return localized(std::move(message), "projects:manage:error:resolution cycle", {{"packages", listed(e.packages)}});
}
CommandError from_case(const up::ChangeConflictError& e, std::string message) {
  using Kind = up::ChangeConflictError::Kind;
  switch (e.kind) {
    case Kind::RequestedTwice:
      return localized(std::move(message), "projects:manage:error:requested more than once",
                       {{"name", e.package_name}});
    case Kind::DeclaredLegacy:
      return localized(std::move(message), "projects:manage:error:declared legacy", {{"name", e.package_name}});
    // Leaves the switch for the general answer below, which also takes a value that is none of the
    // enumerators.
    case Kind::Internal: break;
  }
  // `message` is copied here and not moved: it is used twice in one call, and the order in which
  // arguments are evaluated is not fixed, so a move could empty the second use.
  return localized(message, "projects:manage:error:internal change conflict", {{"message", message}});
}
CommandError from_case(const up::ReinstallPackageError::NotInstalled& e, std::string message) {
  return localized(std::move(message), "projects:manage:error:not installed", {{"name", e.package_name}});
}

// The one conversion of the three package-operation errors: the
// dependencies-not-found case is the one the front end can settle.
template <class Error>
CommandError from_package_error(const Error& error, const PackageLookup& lookup) {
  // The visited case supplies the data, the whole error supplies the text. The choice has to be
  // made with `if constexpr`, because from_case has no overload for DependenciesNotFound and
  // missing_dependencies accepts nothing else.
  return std::visit(
      [&](const auto& failure) -> CommandError {
        if constexpr (std::is_same_v<std::decay_t<decltype(failure)>, up::DependenciesNotFound>) {
          return missing_dependencies(error.to_string(), failure, lookup);
        } else {
          return from_case(failure, error.to_string());
        }
      },
      error.error);
}

// A migration's package no version of which suits the editor.
CommandError package_not_found(std::string message, const std::string& name, const PackageLookup& lookup) {
  // No range was asked for here, so the pair shows "*" and missing_reason gets a null range. Both
  // lists hold exactly one entry, which keeps them parallel.
  return CommandError::missing_dependencies(std::move(message), {{name, "*"}}, {missing_reason(lookup, name, nullptr)});
}

// The part both migrations share. Each error type has its own nested VpmPackageNotFound, hence the
// template. A case that deserves its own message must be handled by the caller first: whatever is
// not recognised here ends as an unrecoverable error with plain text.
template <class Error>
CommandError from_migration_error_of(const Error& error, const PackageLookup& lookup) {
  if (const auto* add = std::get_if<up::AddPackageError>(&error.error)) return from_add_package_error(*add, lookup);
  if (const auto* io = std::get_if<base::IoError>(&error.error)) return CommandError::from_error(*io);
  if (const auto* missing = std::get_if<typename Error::VpmPackageNotFound>(&error.error)) {
    return package_not_found(error.to_string(), missing->package_name, lookup);
  }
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

// These three functions are the way in for other files, since the template they call is in the
// unnamed namespace.
CommandError from_add_package_error(const up::AddPackageError& error, const PackageLookup& lookup) {
  return from_package_error(error, lookup);
}
CommandError from_resolve_error(const up::ResolvePackageError& error, const PackageLookup& lookup) {
  return from_package_error(error, lookup);
}
CommandError from_reinstall_package_error(const up::ReinstallPackageError& error, const PackageLookup& lookup) {
  return from_package_error(error, lookup);
}

// This error is no variant, so it goes straight to its from_case overload, with its own stored
// message as the text.
CommandError from_change_conflict_error(const up::ChangeConflictError& error) {
  return from_case(error, error.message);
}

CommandError from_remove_package_error(const up::RemovePackageError& error) {
  if (const auto* io = std::get_if<base::IoError>(&error.error)) return CommandError::from_error(*io);
  if (const auto* absent = std::get_if<up::RemovePackageError::NotInstalled>(&error.error)) {
    return localized(error.to_string(), "projects:manage:error:packages not installed",
                     {{"names", listed(absent->names)}});
  }
  // Takes the one case left after the two tests above. std::get throws for any other, so a new
  // case in this error needs its own test before this line.
  const auto& needed = std::get<up::RemovePackageError::ConflictsWith>(error.error);
  return localized(error.to_string(), "projects:manage:error:removal conflicts", {{"names", listed(needed.names)}});
}

// The lookup matters only when adding failed. Whatever is neither an I/O nor an add failure gets
// the last message, which carries no names.
CommandError from_install_request_error(const up::InstallRequestError& error, const PackageLookup& lookup) {
  if (const auto* io = std::get_if<base::IoError>(&error.error)) return CommandError::from_error(*io);
  if (const auto* add = std::get_if<up::AddPackageError>(&error.error)) return from_add_package_error(*add, lookup);
  return localized(error.to_string(), "projects:manage:error:some packages not found", {});
}

CommandError from_migration_error(const up::MigrateVpmError& error, const PackageLookup& lookup) {
  // Has to be tested before the shared function, which does not know this case and would answer it
  // as unrecoverable.
  if (const auto* unexpected = std::get_if<up::MigrateVpmError::UnexpectedProjectType>(&error.error)) {
    return localized(error.to_string(), "projects:error:unexpected project type",
                     {{"type", std::string(up::to_string(unexpected->type))}});
  }
  return from_migration_error_of(error, lookup);
}
CommandError from_migration_error(const up::MigrateUnity2022Error& error, const PackageLookup& lookup) {
  if (std::holds_alternative<up::MigrateUnity2022Error::UnityVersionNot2019>(error.error)) {
    return localized(error.to_string(), "projects:error:unity version is not 2019", {});
  }
  return from_migration_error_of(error, lookup);
}

UiBasePackageInfo ui_base_package_info(const PackageManifest& manifest) {
  UiBasePackageInfo info;
  info.name = manifest.name;
  info.display_name = manifest.display_name;
  info.description = manifest.description;
  info.keywords = manifest.brumo.aliases;
  // The lists are joined without removing repeats: a word that is both alias and keyword appears
  // twice.
  info.keywords.insert(info.keywords.end(), manifest.keywords.begin(), manifest.keywords.end());
  info.version = UiVersion{manifest.version.major, manifest.version.minor, manifest.version.patch,
                           std::string(manifest.version.pre.as_str()), std::string(manifest.version.build.as_str())};
  // Only the first two numbers are passed on: 2022.3 becomes [2022, 3]. A manifest without a Unity
  // version leaves the field empty.
  if (manifest.unity) info.unity = std::array<std::uint64_t, 2>{manifest.unity->major, manifest.unity->minor};
  info.changelog_url = web_link(manifest.changelog_url);
  info.documentation_url = web_link(manifest.documentation_url);
  // Only the names are kept; the ranges are dropped.
  for (const auto& [name, range] : manifest.vpm_dependencies) info.vpm_dependencies.push_back(name);
  info.legacy_packages = manifest.legacy_packages;
  info.is_yanked = manifest.brumo.is_yanked();
  return info;
}

UiPackage ui_package(const ep::PackageInfo& package) {
  UiPackage out{ui_base_package_info(*package.json), {}};
  // For a package that came from no repository this is null, and the source keeps the default it
  // was given above.
  if (const auto* repository = package.remote()) {
    const auto& repo = repository->repo;
    // Every loaded repository has a URL, so it is always known by something.
    UiPackageSource::Remote remote;
    // The id must be set before the display name, which falls back on it. A repository with
    // neither id nor name is thus known by its URL in both fields.
    remote.id = brumo_vpm::repository::identity_of(repo.id(), repo.url()).value_or("");
    remote.display_name = brumo_vpm::repository::display_name_of(repo.name(), remote.id);
    out.source.source = std::move(remote);
  }
  return out;
}

std::optional<UiUserPackage> ui_user_package(const std::filesystem::path& folder, const PackageManifest& manifest) {
  // The strict conversion, unlike the lossy one used for legacy files: a path with replaced
  // characters would no longer name this folder.
  auto path = base::paths::to_utf8(folder);
  if (!path) return std::nullopt;
  return UiUserPackage{std::move(*path), ui_base_package_info(manifest)};
}

UiPendingProjectChanges ui_pending_project_changes(std::uint32_t version, const up::PendingProjectChanges& changes) {
  UiPendingProjectChanges out;
  out.changes_version = version;
  for (const auto& [name, change] : changes.package_changes) {
    if (const auto* install = std::get_if<up::InstallChange>(&change)) {
      // An install change without a package has no manifest to show, so it adds no entry.
      if (install->package)
        out.package_changes.emplace_back(name, UiPackageChange{ui_base_package_info(*install->package->json)});
    } else {
      // Relies on a change being either an install or a removal; std::get would throw for a third
      // kind.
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
    out.conflicts.emplace_back(name,
                               UiConflictInfo{conflict.packages, conflict.unity_conflict, conflict.unlocked_names});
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
  // The operands are swapped to put the newest first, and the position breaks ties, so no two
  // elements compare equal and the result is fixed although the sort is not stable. Given
  // 2019.4.31f1, 2022.3.6f1, 2019.4.31f1, the positions 0, 1, 2 become 1, 0, 2 and the list shows
  // 2022.3.6f1, 2019.4.31f1.
  std::ranges::sort(order, [&](std::size_t a, std::size_t b) {
    if (const auto c = versions[b] <=> versions[a]; c != 0) return c < 0;
    return a < b;
  });
  // Repeats are found by text and not by rank, so versions that rank alike but are written
  // differently both stay.
  std::unordered_set<std::string> seen;
  for (const std::size_t i : order) {
    auto text = versions[i].to_string();
    // The set takes a copy of the text, which leaves the original free to be moved into the list.
    if (seen.insert(text).second) out.unity_versions.push_back(std::move(text));
  }
  if (facts.update_date) out.update_date = base::format_rfc3339(*facts.update_date, base::UtcOffsetStyle::Numeric);
  out.has_unitypackage = facts.has_unity_packages;
  if (facts.source_path) out.source_path = base::paths::to_utf8_lossy(*facts.source_path);
  out.available = facts.available;
  return out;
}

}  // namespace quelb::commands
