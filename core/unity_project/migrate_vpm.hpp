#pragma once
// Migrating a project that carries the SDK as plain assets to VPM packages:
// the worlds or avatars SDK package, and every curated package whose legacy
// copy the project holds, in one change set that also deletes those copies;
// then the two input-system switches of the project's settings
// (UnityProject::migrate_vpm).

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "core/environment/package_collection.hpp"
#include "core/unity_project/errors.hpp"
#include "core/unity_project/package_lookup.hpp"
#include "core/unity_project/project_text.hpp"

namespace brumo_vpm::unity_project {

struct MigrateVpmError {
  // "Project type is LegacySdk2"
  struct UnexpectedProjectType {
    ProjectType type;
  };
  // "VPM package com.ziruro.worlds not found"
  struct VpmPackageNotFound {
    std::string package_name;
  };
  std::variant<UnexpectedProjectType, VpmPackageNotFound, AddPackageError, base::IoError> error;

  std::string to_string() const;
};

namespace migrate_vpm {

// Written in full where it is used: inside UnityProject's members the class's
// own kLogTarget hides a using-declaration of this one.
inline constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::migrate_vpm";
inline constexpr std::string_view kCuratedRepositoryId = "com.ziruro.repos.curated";
inline constexpr std::string_view kProjectSettingsPath = "ProjectSettings/ProjectSettings.asset";

struct SettingSwitch {
  std::string_view key;  // with its colon and the blank after it
  std::string_view old_value;
  std::string_view new_value;
};
// Applied in this order.
inline constexpr SettingSwitch kInputSystemSwitches[] = {
    {"enableNativePlatformBackendsForNewInputSystem: ", "0", "1"},
    {"disableOldInputManagerSupport: ", "1", "0"},
};

// The first loaded repository, in the collection's order, whose id is the
// curated repository's.
const repository::LocalCachedRepository* find_curated_repository(const environment::PackageCollection& collection);

// One version per package of `repository` (in its order) that `selector`
// accepts.
std::vector<environment::PackageInfo> collect_migration_packages(const repository::LocalCachedRepository& repository,
                                                                 const VersionSelector& selector);

// Replaces `old_value` right after the first occurrence of `key` with
// `new_value`, when that occurrence starts the text or follows ASCII white
// space and the old value is there. Answers whether the text changed.
bool replace_setting_value(std::string& text, std::string_view key, std::string_view old_value,
                           std::string_view new_value);

}  // namespace migrate_vpm

}  // namespace brumo_vpm::unity_project
