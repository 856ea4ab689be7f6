/*
 * Replaces an SDK kept as plain assets with packages. The detected project type picks the SDK
 * package, and a trial resolution of the curated repository's packages shows which of them have
 * legacy copies in the project. A second resolution, of the SDK and just those packages, gives the
 * change set that is applied. The settings edit is prepared before that and handed over with it,
 * while trouble with the settings file is kept aside and reported afterwards.
 */
#include "core/unity_project/migrate_vpm.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "core/unity_project/add_package.hpp"
#include "core/unity_project/apply_pending_changes.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;

namespace {

// Lets std::visit pick a lambda by the type of the error held; each alternative of the variant
// needs one.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

std::unexpected<MigrateVpmError> failed(auto error) { return std::unexpected(MigrateVpmError{std::move(error)}); }

// Space, tab, line feed, form feed and carriage return; not vertical tab.
bool is_ascii_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The separator goes in front of every item but the first, so an empty list prints as "[]".
std::string debug_list(const std::vector<environment::PackageInfo>& packages) {
  std::string out = "[";
  for (std::size_t i = 0; i < packages.size(); ++i) {
    if (i > 0) out += ", ";
    out += packages[i].debug_string();
  }
  return out + "]";
}

// The two input-system switches, read before the packages are installed so
// that the edited file goes in with them, all at once. A missing file is no
// failure: the packages go in and Unity writes its defaults. A file that
// cannot be read or is not UTF-8 fails the migration, but only after the
// packages are in, as an edit after them would.
struct InputSystemSwitch {
  std::optional<std::string> text;  // the edited file, when anything changed
  bool missing = false;
  std::optional<base::IoError> error;
};

// Sets at most one of the three members. When none is set, the file was read but neither switch
// found its old value to replace, and there is nothing to write.
InputSystemSwitch switch_input_system(const io::EnvironmentIo& io) {
  InputSystemSwitch out;
  auto file = io.open(migrate_vpm::kProjectSettingsPath);
  if (!file) {
    if (file.error().kind() == base::IoErrorKind::NotFound) {
      out.missing = true;
    } else {
      out.error = std::move(file.error());
    }
    return out;
  }
  auto text = utils::read_to_end(**file);
  if (!text) {
    out.error = std::move(text.error());
    return out;
  }
  file->reset();
  // Tested ahead of the edits, so that a file in another encoding is never put forward as a
  // replacement.
  if (!base::unicode::is_valid_utf8(*text)) {
    out.error = base::IoError(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
    return out;
  }
  bool changed = false;
  for (const auto& change : migrate_vpm::kInputSystemSwitches) {
    // The call stands on the right of |= and so runs for every switch, even after an earlier one
    // has changed the text; a short-circuiting || could skip the second. A file that already holds
    // 1 and 0 leaves `changed` false.
    changed |= migrate_vpm::replace_setting_value(*text, change.key, change.old_value, change.new_value);
  }
  if (changed) out.text = std::move(*text);
  return out;
}

}  // namespace

std::string MigrateVpmError::to_string() const {
  return std::visit(
      Overloaded{
          [](const UnexpectedProjectType& e) {
            return fmt::format("Project type is {}", unity_project::to_string(e.type));
          },
          [](const VpmPackageNotFound& e) { return fmt::format("VPM package {} not found", e.package_name); },
          [](const AddPackageError& e) { return e.to_string(); },
          [](const base::IoError& e) { return e.describe(); },
      },
      error);
}

namespace migrate_vpm {

// Returns a pointer into the collection, or null when no loaded repository has the id; the caller
// then goes on without curated packages.
const repository::LocalCachedRepository* find_curated_repository(const environment::PackageCollection& collection) {
  for (const auto& [path, entry] : collection.repositories().entries()) {
    const auto* cache = environment::RepoHolder::loaded(entry);
    // An entry that is not loaded gives null and is passed over.
    if (cache && cache->repo.id() == kCuratedRepositoryId) return cache;
  }
  return nullptr;
}

// A package with no acceptable version is left out. The results point at manifests inside
// `repository` and at the repository itself, so it must outlive them.
std::vector<environment::PackageInfo> collect_migration_packages(const repository::LocalCachedRepository& repository,
                                                                 const VersionSelector& selector) {
  std::vector<environment::PackageInfo> out;
  for (const auto& [name, package] : repository.repo.packages()) {
    if (const auto* chosen = select_package_version(package.versions, selector)) {
      out.push_back({chosen, environment::PackageInfo::Remote{&repository}});
    }
  }
  return out;
}

bool replace_setting_value(std::string& text, std::string_view key, std::string_view old_value,
                           std::string_view new_value) {
  // With the text "  disableOldInputManagerSupport: 1", the key is found at 2 and is 31 long with
  // its colon and blank, so the value is looked for at 33, where "1" becomes "0".
  const auto at = text.find(key);
  if (at == std::string::npos) return false;
  // Guards against a key that is merely the tail of a longer name. The search is not resumed after
  // such a hit.
  if (at > 0 && !is_ascii_whitespace(text[at - 1])) return false;
  const auto value_at = at + key.size();
  // value_at is at most the text's length, so substr cannot throw; with the key at the very end
  // the view is empty and the comparison fails.
  if (std::string_view(text).substr(value_at).substr(0, old_value.size()) != old_value) return false;
  text.replace(value_at, old_value.size(), new_value);
  return true;
}

}  // namespace migrate_vpm

std::expected<void, MigrateVpmError> UnityProject::migrate_vpm(const PackageInstaller& installer,
                                                               const environment::PackageCollection& collection,
                                                               bool include_prerelease) {
  const auto type = detect_project_type();
  std::string_view sdk_name;
  std::string_view label;
  if (type == ProjectType::LegacyWorlds) {
    sdk_name = "com.ziruro.worlds";
    label = "Worlds";
  } else if (type == ProjectType::LegacyAvatars) {
    sdk_name = "com.ziruro.avatars";
    label = "Avatars";
  } else {
    // Any other type stops here, before anything is looked up or changed, and the error carries
    // the type that was found.
    return failed(MigrateVpmError::UnexpectedProjectType{type});
  }
  base::log_info(migrate_vpm::kLogTarget, "Migrating {} Project", label);

  // Versions are chosen for the editor the project uses now. On 2022.3, for instance, SDK releases
  // up to 3.4 are ruled out because they count as 2019 only.
  const auto selector = VersionSelector::latest(include_prerelease, unity_version());
  auto sdk = find_package_by_name(collection, sdk_name, selector);
  // The SDK package is the one that must exist; the curated packages below are optional.
  if (!sdk) return failed(MigrateVpmError::VpmPackageNotFound{std::string(sdk_name)});
  std::vector<environment::PackageInfo> requested{*sdk};

  std::vector<environment::PackageInfo> candidates;
  if (const auto* curated = migrate_vpm::find_curated_repository(collection)) {
    candidates = migrate_vpm::collect_migration_packages(*curated, selector);
  }
  // The level is asked first so that the list of all candidates is put into text only when it will
  // be logged.
  if (base::log_enabled(base::LogLevel::Debug, migrate_vpm::kLogTarget)) {
    base::log_debug(
        migrate_vpm::kLogTarget,
        "Trying to add the following curated packages to find legacy curated packages with legacyAssets: {}",
        debug_list(candidates));
  }

  // A trial run tells which curated packages have legacy copies here: those
  // are the ones whose legacy files or folders it would delete.
  std::set<std::string, std::less<>> with_legacy_copy;
  {
    // This change set is only read and then dropped at the end of the block; nothing of it reaches
    // the project. A resolution that fails here still fails the whole migration.
    auto trial = add_package(collection, candidates, AddPackageOperation::AddDependency, include_prerelease);
    if (!trial) return failed(std::move(trial.error()));
    // Files and folders are read alike, since either is enough to show a legacy copy. The set
    // keeps each package name once, however many assets it has.
    for (const auto* assets : {&trial->remove_legacy_files, &trial->remove_legacy_folders}) {
      for (const auto& asset : *assets) with_legacy_copy.insert(asset.package_name);
    }
  }
  const auto before = requested.size();
  for (const auto& candidate : candidates) {
    if (!with_legacy_copy.contains(candidate.json->name)) continue;
    base::log_info(migrate_vpm::kLogTarget, "We found migrate curated package: {}", candidate.json->name);
    requested.push_back(candidate);
  }
  if (requested.size() == before) base::log_info(migrate_vpm::kLogTarget, "No legacy curated packages found");

  // Resolved afresh because the trial covered every candidate, with or without a legacy copy, and
  // did not request the SDK package.
  auto changes = add_package(collection, requested, AddPackageOperation::AddDependency, include_prerelease);
  if (!changes) return failed(std::move(changes.error()));
  auto settings = switch_input_system(*io_);
  std::vector<ReplacedFile> replaced;
  // Left empty when the settings need no edit, so the file is then not replaced at all.
  if (settings.text) replaced.push_back({fs::path(migrate_vpm::kProjectSettingsPath), std::move(*settings.text)});
  if (auto applied = apply_pending_changes(installer, std::move(*changes), std::move(replaced)); !applied) {
    return failed(std::move(applied.error()));
  }
  if (settings.missing) base::log_error(migrate_vpm::kLogTarget, "ProjectSettings.asset not found");
  // A caller that receives this error has a project whose packages are already in place, unlike
  // with the failures returned above.
  if (settings.error) return failed(std::move(*settings.error));
  return {};
}

}  // namespace brumo_vpm::unity_project
