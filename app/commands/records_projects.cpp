/*
 * Writes the records about projects, packages, pending changes and project creation as JSON, and
 * defines the helpers for optional texts and string lists that the other record files share.
 * Larger records are composed from smaller ones: a change list or project detail writes its pairs,
 * each pair writes its package record, and that record writes its version, all into one Writer in
 * call order. Each method must leave the writer balanced, closing what it opened, because its
 * caller goes on with the next key or element. The one exception in shape is the member list of a
 * package, which relies on an object opened by its caller.
 */
#include "app/commands/records_projects.hpp"

namespace quelb::commands {

// Tests the presence of the value, not its content: an empty string is written as "" and only
// nullopt as null. The key must already have been written.
void write_optional_string(Writer& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

void write_strings(Writer& w, const std::vector<std::string>& values) {
  w.begin_array();
  for (const auto& value : values) w.string(value);
  w.end_array();
}

namespace {

// The pair becomes a two-element array, so Unity 2022.3 is [2022,3].
void write_major_minor(Writer& w, const std::array<std::uint64_t, 2>& numbers) {
  w.begin_array();
  w.integer(numbers[0]);
  w.integer(numbers[1]);
  w.end_array();
}

}  // namespace

// The version is sent in parts: 1.2.0-beta.1 gives major 1, minor 2, patch 0, pre "beta.1" and
// build "". A missing pre or build is an empty string here, not null.
void UiVersion::write(Writer& w) const {
  w.begin_object();
  w.key("major");
  w.integer(major);
  w.key("minor");
  w.integer(minor);
  w.key("patch");
  w.integer(patch);
  w.key("pre");
  w.string(pre);
  w.key("build");
  w.string(build);
  w.end_object();
}

// Needs an open object and neither opens nor closes one. That lets write wrap the keys in plain
// braces, and UiPackage::write add "source" beside them in the same object. A key added here
// therefore appears in both forms.
void UiBasePackageInfo::write_members(Writer& w) const {
  w.key("name");
  w.string(name);
  w.key("display_name");
  write_optional_string(w, display_name);
  w.key("description");
  write_optional_string(w, description);
  w.key("keywords");
  write_strings(w, keywords);
  w.key("version");
  version.write(w);
  w.key("unity");
  if (unity) {
    write_major_minor(w, *unity);
  } else {
    w.null();
  }
  w.key("changelog_url");
  write_optional_string(w, changelog_url);
  w.key("documentation_url");
  write_optional_string(w, documentation_url);
  w.key("vpm_dependencies");
  write_strings(w, vpm_dependencies);
  w.key("legacy_packages");
  write_strings(w, legacy_packages);
  w.key("is_yanked");
  w.boolean(is_yanked);
}

void UiBasePackageInfo::write(Writer& w) const {
  w.begin_object();
  write_members(w);
  w.end_object();
}

void UiPackageSource::write(Writer& w) const {
  const auto* remote = std::get_if<Remote>(&source);
  // The local case is a bare string without an object around it, so it must return before
  // begin_object.
  if (!remote) return w.string("LocalUser");
  w.begin_object();
  w.key("Remote");
  w.begin_object();
  w.key("id");
  w.string(remote->id);
  w.key("display_name");
  w.string(remote->display_name);
  w.end_object();
  w.end_object();
}

// The package keys and "source" share one flat object, whereas UiUserPackage nests its package
// under a key.
void UiPackage::write(Writer& w) const {
  w.begin_object();
  info.write_members(w);
  w.key("source");
  source.write(w);
  w.end_object();
}

void UiUserPackage::write(Writer& w) const {
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("package");
  package.write(w);
  w.end_object();
}

// The single key names the case and its value is the payload: a full package object for an
// install, a reason name for a removal. The else branch relies on RemoveReason being the only
// other alternative.
void UiPackageChange::write(Writer& w) const {
  w.begin_object();
  if (const auto* install = std::get_if<UiBasePackageInfo>(&change)) {
    w.key("InstallNew");
    install->write(w);
  } else {
    w.key("Remove");
    write_name(w, std::get<RemoveReason>(change));
  }
  w.end_object();
}

void UiConflictInfo::write(Writer& w) const {
  w.begin_object();
  w.key("packages");
  write_strings(w, packages);
  w.key("unity_conflict");
  w.boolean(unity_conflict);
  w.key("unlocked_names");
  write_strings(w, unlocked_names);
  w.end_object();
}

namespace {

// Writes [[name, record], …] instead of an object keyed by name, which keeps the order of the
// vector and any repeated name. It works for any Record that has a write method taking the writer.
template <class Record>
void write_pairs(Writer& w, const std::vector<std::pair<std::string, Record>>& pairs) {
  w.begin_array();
  for (const auto& [name, record] : pairs) {
    w.begin_array();
    w.string(name);
    record.write(w);
    w.end_array();
  }
  w.end_array();
}

}  // namespace

void UiPendingProjectChanges::write(Writer& w) const {
  w.begin_object();
  w.key("changes_version");
  // Widened to 64 bits like the other unsigned numbers passed to the writer; the braces make the
  // compiler reject a conversion that could lose digits.
  w.integer(std::uint64_t{changes_version});
  w.key("package_changes");
  write_pairs(w, package_changes);
  w.key("remove_legacy_files");
  write_strings(w, remove_legacy_files);
  w.key("remove_legacy_folders");
  write_strings(w, remove_legacy_folders);
  w.key("conflicts");
  write_pairs(w, conflicts);
  w.end_object();
}

void UiProjectDetails::write(Writer& w) const {
  w.begin_object();
  w.key("unity");
  // Sent both as numbers and as text: "unity" holds only major and minor, while "unity_str"
  // carries the text as stored in the record.
  write_major_minor(w, unity);
  w.key("unity_str");
  w.string(unity_str);
  w.key("unity_revision");
  write_optional_string(w, unity_revision);
  w.key("installed_packages");
  write_pairs(w, installed_packages);
  w.key("should_resolve");
  w.boolean(should_resolve);
  w.end_object();
}

void UiProject::write(Writer& w) const {
  w.begin_object();
  w.key("name");
  w.string(name);
  w.key("path");
  w.string(path);
  w.key("project_type");
  write_name(w, project_type);
  w.key("unity");
  w.string(unity);
  w.key("unity_revision");
  write_optional_string(w, unity_revision);
  w.key("last_modified");
  w.integer(last_modified);
  w.key("created_at");
  w.integer(created_at);
  w.key("favorite");
  w.boolean(favorite);
  w.key("is_exists");
  w.boolean(is_exists);
  w.key("is_valid");
  // Three states reach the reader: true, false, and null when the record holds no verdict. Null
  // must not be folded into false.
  if (is_valid) {
    w.boolean(*is_valid);
  } else {
    w.null();
  }
  w.end_object();
}

void UiUpdatedRealProjectInfo::write(Writer& w) const {
  w.begin_object();
  w.key("path");
  w.string(path);
  w.key("is_valid");
  w.boolean(is_valid);
  w.key("project_type");
  write_name(w, project_type);
  w.key("unity");
  w.string(unity);
  w.key("unity_revision");
  write_optional_string(w, unity_revision);
  w.end_object();
}

void CallUnityForMigrationResult::write(Writer& w) const {
  w.begin_object();
  w.key("type");
  // The tag depends on whether a status is present, not on its text, so even an empty status is
  // reported as "ExistsWithNonZero". On success there is no "status" key.
  if (non_zero_status) {
    w.string("ExistsWithNonZero");
    w.key("status");
    w.string(*non_zero_status);
  } else {
    w.string("FinishedSuccessfully");
  }
  w.end_object();
}

std::string_view to_string(CheckProjectNameResult result) {
  switch (result) {
    case CheckProjectNameResult::InvalidNameForFolderName: return "InvalidNameForFolderName";
    case CheckProjectNameResult::MayCompatibilityProblem: return "MayCompatibilityProblem";
    case CheckProjectNameResult::WideChar: return "WideChar";
    case CheckProjectNameResult::AlreadyExists: return "AlreadyExists";
    case CheckProjectNameResult::Ok: return "Ok";
  }
  // Serves only values outside the enumerators. A new enumerator needs its own case above, or it
  // would be reported as "Ok".
  return "Ok";
}

std::string_view to_string(CreateProjectResult result) {
  switch (result) {
    case CreateProjectResult::AlreadyExists: return "AlreadyExists";
    case CreateProjectResult::TemplateNotFound: return "TemplateNotFound";
    case CreateProjectResult::Successful: return "Successful";
  }
  // As above, an enumerator without a case would come out as "Successful".
  return "Successful";
}

void UiProjectTemplate::write(Writer& w) const {
  w.begin_object();
  w.key("display_name");
  w.string(display_name);
  w.key("id");
  w.string(id);
  w.key("unity_versions");
  write_strings(w, unity_versions);
  w.key("update_date");
  write_optional_string(w, update_date);
  w.key("has_unitypackage");
  w.boolean(has_unitypackage);
  w.key("source_path");
  write_optional_string(w, source_path);
  w.key("available");
  w.boolean(available);
  w.end_object();
}

void UiProjectCreationInformation::write(Writer& w) const {
  w.begin_object();
  w.key("templates");
  w.begin_array();
  // The templates write complete objects, so the array needs only its brackets here; with no
  // templates it is [], not null.
  for (const auto& entry : templates) entry.write(w);
  w.end_array();
  w.key("recent_project_locations");
  write_strings(w, recent_project_locations);
  w.key("favorite_templates");
  write_strings(w, favorite_templates);
  w.key("last_used_template");
  write_optional_string(w, last_used_template);
  w.key("templates_version");
  w.integer(std::uint64_t{templates_version});
  w.key("default_path");
  w.string(default_path);
  w.end_object();
}

}  // namespace quelb::commands
