/*
 * Builds an in-memory view of a Unity project from its folder and answers questions about it.
 * Loading first settles interrupted package changes, then reads the VPM manifest, the Unity
 * package manifest, the folders under Packages and the editor version, in that order. Folders are
 * sorted into installed and unlocked by comparing their package.json with the locked entries, so
 * the VPM manifest has to be there before the folders are listed. Lookups and the project type
 * then work from these members, and save() writes the manifests back.
 */
#include "core/unity_project/unity_project.hpp"

#include <fmt/format.h>

#include "base/file_lock.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"
#include "core/io/safe_name.hpp"
#include "core/unity_project/apply_journal.hpp"
#include "core/utils/file_utils.hpp"
#include "core/utils/json_file.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kProjectVersionPath = "ProjectSettings/ProjectVersion.txt";

// Package names of the VPM manifest become folder names under Packages when
// packages are installed, moved or removed.
base::IoResult<void> check_package_names(const VpmManifest& manifest) {
  // Puts the manifest's path before the reason, because the component check does not know which
  // file the name came from.
  auto check = [](std::string_view name) -> base::IoResult<void> {
    auto safe = io::check_safe_path_component(name, "package name");
    if (safe) return {};
    return std::unexpected(base::IoError(base::IoErrorKind::InvalidData,
                                         fmt::format("{}: {}", VpmManifest::kPath, safe.error().message())));
  };
  for (const auto& [name, dependency] : manifest.dependencies()) {
    if (auto checked = check(name); !checked) return checked;
  }
  for (const auto& [name, locked] : manifest.all_locked()) {
    if (auto checked = check(name); !checked) return checked;
    if (!locked.dependencies) continue;
    // The names a locked package depends on are checked as well, since they are package names that
    // may be installed later.
    for (const auto& [dependency, range] : *locked.dependencies) {
      if (auto checked = check(dependency); !checked) return checked;
    }
  }
  return {};
}

// Early releases of the peer wrote a range its own later releases cannot
// read; a manifest that still holds it is rewritten in the current form. Any
// failure leaves the file as it is.
void rewrite_legacy_range(const io::EnvironmentIo& io, const VpmManifest& manifest) {
  auto file = io.open(VpmManifest::kPath);
  if (!file) return;
  auto content = utils::read_to_end(**file);
  // The parsed manifest prints this range as "3.2 - 3.8", so the old spelling can be found only in
  // the raw text. The rewritten file no longer contains it, so the next load does not write again.
  if (!content || content->find("\"3.2-3.8\"") == std::string::npos) return;
  auto text = manifest.to_pretty_json();
  if (!text) return;
  (void)io.write_atomic(VpmManifest::kPath, *text, io::FileSecrecy::Ordinary);
}

struct EditorVersion {
  version::UnityVersion version;
  std::optional<std::string> revision;
};

base::IoResult<EditorVersion> read_editor_version(const io::EnvironmentIo& io) {
  auto file = io.open(kProjectVersionPath);
  if (!file) {
    // Any open failure is returned as NotFound, whatever its own kind was; the original cause
    // survives only in the text.
    return base::io_error(base::IoErrorKind::NotFound,
                          fmt::format("Error opening ProjectVersion.txt: {}", file.error().describe()));
  }
  auto text = utils::read_to_end(**file);
  // Invalid UTF-8 is turned into a read error here, so the branch below reports it like one, also
  // as NotFound.
  if (text && !base::unicode::is_valid_utf8(*text)) {
    text = base::io_error(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  }
  if (!text) {
    return base::io_error(base::IoErrorKind::NotFound,
                          fmt::format("Error reading ProjectVersion.txt: {}", text.error().describe()));
  }
  // The colon is part of the key, which keeps it from matching the m_EditorVersionWithRevision
  // line.
  auto value = find_line_value(*text, "m_EditorVersion:");
  if (!value) {
    return base::io_error(base::IoErrorKind::InvalidData,
                          "Failed to parse m_EditorVersion: No m_EditorVersion was found");
  }
  auto parsed = version::UnityVersion::parse(*value);
  if (!parsed) {
    return base::io_error(base::IoErrorKind::InvalidData, fmt::format("Failed to parse m_EditorVersion: {}", *value));
  }
  EditorVersion out{*parsed, std::nullopt};
  // The line may be missing, which leaves the revision empty, but a line that is present and
  // cannot be parsed fails the whole read.
  if (auto with_revision = find_line_value(*text, "m_EditorVersionWithRevision:")) {
    auto revision = parse_revision(*with_revision);
    if (!revision) return base::io_error(base::IoErrorKind::InvalidData, "Failed to parse m_EditorVersionWithRevision");
    out.revision = std::string(*revision);
  }
  return out;
}

}  // namespace

bool is_open_in_unity(const io::EnvironmentIo& project) {
  auto lock_file = project.resolve(kUnityLockFile);
  if (!lock_file) return false;
  auto held = base::test_file_lock(*lock_file);
  // False also covers a lock path that cannot be resolved and a lock test that fails, so it does
  // not prove that the editor is closed.
  return held && *held;
}

base::IoResult<version::UnityVersion> saved_editor_version(const io::EnvironmentIo& project) {
  // Reads the revision too and drops it, so a malformed revision line fails this call as well.
  auto editor = read_editor_version(project);
  if (!editor) return std::unexpected(std::move(editor.error()));
  return editor->version;
}

base::IoResult<UnityProject> UnityProject::load(const fs::path& project_folder) {
  return load(std::make_shared<io::ProjectFolderIo>(project_folder));
}

base::IoResult<UnityProject> UnityProject::load(std::shared_ptr<const io::EnvironmentIo> io) {
  // Has to run before anything is read, because finishing or undoing a change can replace the
  // manifests and package folders.
  recover_interrupted_applies(*io);
  auto vpm = VpmManifest::load(*io);
  if (!vpm) return std::unexpected(std::move(vpm.error()));
  if (auto checked = check_package_names(*vpm); !checked) return std::unexpected(std::move(checked.error()));
  auto upm = UpmManifest::load(*io);
  if (!upm) return std::unexpected(std::move(upm.error()));
  // Waits until both manifests have loaded and the names are checked, so a project refused for one
  // of these is not rewritten.
  rewrite_legacy_range(*io, *vpm);

  UnityProject project(io, std::move(*vpm), std::move(*upm));
  auto listing = io->read_dir("Packages");
  if (!listing) {
    // A project without a Packages folder still loads, with no package folders; other listing
    // errors fail the load.
    if (listing.error().kind() != base::IoErrorKind::NotFound) return std::unexpected(std::move(listing.error()));
    base::log_warn(kLogTarget, "Packages directory not found");
  } else {
    while (auto next = (*listing)->next()) {
      if (!*next) return std::unexpected(std::move(next->error()));
      const auto& entry = **next;
      auto type = entry.file_type();
      if (!type) return std::unexpected(std::move(type.error()));
      // Plain files, such as the two manifests themselves, are not packages.
      if (!type->is_dir) continue;
      const fs::path folder = fs::path("Packages") / entry.file_name();
      std::string name = base::paths::to_utf8_lossy(fs::path(entry.file_name()));
      auto manifest = utils::try_load_json(*io, folder / "package.json",
                                           [](json::Reader& r) { return records::LooseManifest::read(r); });
      std::optional<records::PackageManifest> found;
      // A missing or unreadable package.json does not fail the load; the folder is then kept as
      // unlocked without a manifest.
      if (manifest && *manifest) found = std::move(**manifest);
      // The folder name, the manifest's name and a locked entry must all agree. A folder a whose
      // package.json says b goes to the unlocked ones, even when b is locked.
      if (found && found->name == name && project.is_locked(name)) {
        project.installed_packages_.insert_or_assign(std::move(name), std::move(*found));
      } else {
        project.unlocked_packages_.push_back({std::move(name), std::move(found)});
      }
    }
  }

  auto editor = read_editor_version(*io);
  if (!editor) return std::unexpected(std::move(editor.error()));
  project.unity_version_ = editor->version;
  project.unity_revision_ = std::move(editor->revision);
  return project;
}

const records::PackageManifest* UnityProject::get_installed_package(std::string_view name) const {
  auto found = installed_packages_.find(std::string(name));
  // The pointer refers to the map's own entry, so it must not outlive the project.
  return found == installed_packages_.end() ? nullptr : &found->second;
}

// The first match wins, so the order decides. With both SDK packages locked the result is Avatars.
// If com.ziruro.avatars is only a dependency and nothing is locked, the result is VpmStarter, and
// the Unity package manifest is not consulted.
ProjectType UnityProject::detect_project_type() const {
  if (get_locked("com.ziruro.avatars")) return ProjectType::Avatars;
  if (get_locked("com.ziruro.worlds")) return ProjectType::Worlds;
  if (!vpm_manifest_.dependencies().empty() || !vpm_manifest_.all_locked().empty()) return ProjectType::VpmStarter;
  if (has_upm_dependency("com.ziruro.avatars")) return ProjectType::UpmAvatars;
  if (has_upm_dependency("com.ziruro.worlds")) return ProjectType::UpmWorlds;
  if (has_upm_dependency("com.ziruro.base")) return ProjectType::UpmStarter;
  if (io_->is_file("Assets/VURSDK/Plugins/VURSDK2.dll")) return ProjectType::LegacySdk2;
  if (io_->is_file("Assets/VURSDK/Plugins/VURSDK3.dll")) return ProjectType::LegacyWorlds;
  if (io_->is_file("Assets/VURSDK/Plugins/VURSDK3A.dll")) return ProjectType::LegacyAvatars;
  return ProjectType::Unknown;
}

base::IoResult<void> UnityProject::save() {
  // When the second save fails, the VPM manifest is already on disk with its flag clear, so a
  // retry writes only the Unity package manifest.
  if (auto saved = vpm_manifest_.save(*io_); !saved) return saved;
  return upm_manifest_.save(*io_);
}

}  // namespace brumo_vpm::unity_project
