#pragma once
// The front-end records of projects and packages: what commands answer about
// projects, package versions, pending package changes and project creation.
//
// Every record is written as compact JSON with its keys exactly as named
// here, in this order; every key is written, an absent value as null.
// Enumerations travel three ways: as a plain name ("Requested"), externally
// tagged ("LocalUser", {"Remote":{…}}), or internally tagged
// ({"type":"FinishedSuccessfully"}). The records are only ever written.
//
// The conversions from the core's types are in helpers.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/writer.hpp"
#include "core/unity_project/pending_project_changes.hpp"
#include "core/unity_project/project_text.hpp"

namespace quelb::commands {

using brumo_vpm::json::Writer;

// Writes one record into a writer (inside another record) or as a whole text.
template <class Record>
std::string to_json(const Record& record) {
  Writer w(brumo_vpm::json::Layout::Compact);
  record.write(w);
  return w.take();
}

// A list of records as a JSON array.
template <class Record>
std::string to_json(const std::vector<Record>& records) {
  Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_array();
  for (const auto& record : records) record.write(w);
  w.end_array();
  return w.take();
}

struct UiVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // without the "-", empty when none
  std::string build;  // without the "+", empty when none
  void write(Writer& w) const;
};

struct UiBasePackageInfo {
  std::string name;
  std::optional<std::string> display_name;
  std::optional<std::string> description;
  std::vector<std::string> keywords;  // aliases, then keywords
  UiVersion version;
  std::optional<std::array<std::uint64_t, 2>> unity;  // major, minor
  std::optional<std::string> changelog_url;
  std::optional<std::string> documentation_url;
  std::vector<std::string> vpm_dependencies;  // names only
  std::vector<std::string> legacy_packages;
  bool is_yanked = false;
  void write(Writer& w) const;
  // The eleven keys without the braces, for the records that extend it.
  void write_members(Writer& w) const;
};

// Where a package version comes from: "LocalUser" or {"Remote":{"id":…,"display_name":…}}.
struct UiPackageSource {
  struct Remote {
    std::string id;
    std::string display_name;
  };
  std::variant<std::monostate, Remote> source;  // monostate: LocalUser
  void write(Writer& w) const;
};

struct UiPackage {
  UiBasePackageInfo info;
  UiPackageSource source;
  void write(Writer& w) const;
};

struct UiUserPackage {
  std::string path;
  UiBasePackageInfo package;
  void write(Writer& w) const;
};

// Plain names, as the project model spells them.
using brumo_vpm::unity_project::ProjectType;
using brumo_vpm::unity_project::RemoveReason;

// {"InstallNew":{…}} or {"Remove":"Requested"}.
struct UiPackageChange {
  std::variant<UiBasePackageInfo, RemoveReason> change;
  void write(Writer& w) const;
};

struct UiConflictInfo {
  std::vector<std::string> packages;
  bool unity_conflict = false;
  std::vector<std::string> unlocked_names;
  void write(Writer& w) const;
};

struct UiPendingProjectChanges {
  std::uint32_t changes_version = 0;
  std::vector<std::pair<std::string, UiPackageChange>> package_changes;
  std::vector<std::string> remove_legacy_files;
  std::vector<std::string> remove_legacy_folders;
  std::vector<std::pair<std::string, UiConflictInfo>> conflicts;
  void write(Writer& w) const;
};

struct UiProjectDetails {
  std::array<std::uint64_t, 2> unity{};  // major, minor
  std::string unity_str;
  std::optional<std::string> unity_revision;
  std::vector<std::pair<std::string, UiBasePackageInfo>> installed_packages;
  bool should_resolve = false;
  void write(Writer& w) const;
};

struct UiProject {
  std::string name;
  std::string path;
  ProjectType project_type = ProjectType::Unknown;
  std::string unity;  // "unknown" when the database knows none
  std::optional<std::string> unity_revision;
  std::int64_t last_modified = 0;  // milliseconds since 1970 UTC, 0 when unknown
  std::int64_t created_at = 0;
  bool favorite = false;
  bool is_exists = false;
  std::optional<bool> is_valid;
  void write(Writer& w) const;
};

// The payload of "projects-updated". A project that did not load is sent as
// not valid, of type Unknown, with an empty Unity text and no revision.
struct UiUpdatedRealProjectInfo {
  std::string path;
  ProjectType project_type = ProjectType::Unknown;
  std::string unity;
  std::optional<std::string> unity_revision;
  bool is_valid = true;
  void write(Writer& w) const;
};

// {"type":"ExistsWithNonZero","status":…} or {"type":"FinishedSuccessfully"}.
struct CallUnityForMigrationResult {
  std::optional<std::string> non_zero_status;  // nullopt: finished successfully
  void write(Writer& w) const;
};

enum class CheckProjectNameResult { InvalidNameForFolderName, MayCompatibilityProblem, WideChar, AlreadyExists, Ok };
std::string_view to_string(CheckProjectNameResult result);

enum class CreateProjectResult { AlreadyExists, TemplateNotFound, Successful };
std::string_view to_string(CreateProjectResult result);

struct UiProjectTemplate {
  std::string display_name;
  std::string id;
  std::vector<std::string> unity_versions;  // newest first, no repeats
  std::optional<std::string> update_date;   // RFC 3339, UTC as +00:00
  bool has_unitypackage = false;
  std::optional<std::string> source_path;
  bool available = false;
  void write(Writer& w) const;
};

struct UiProjectCreationInformation {
  std::vector<UiProjectTemplate> templates;
  std::vector<std::string> recent_project_locations;
  std::vector<std::string> favorite_templates;
  std::optional<std::string> last_used_template;
  std::uint32_t templates_version = 0;
  std::string default_path;
  void write(Writer& w) const;
};

// Small writing helpers shared by the record files.
void write_optional_string(Writer& w, const std::optional<std::string>& value);
void write_strings(Writer& w, const std::vector<std::string>& values);
// A plain name as a JSON string.
template <class Enum>
void write_name(Writer& w, Enum value) {
  w.string(to_string(value));
}

}  // namespace quelb::commands
