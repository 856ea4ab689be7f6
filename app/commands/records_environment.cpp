/*
 * Turns the records about repositories, templates, pickers and settings into JSON through a fixed
 * sequence of calls on a Writer. A write method opens one object, puts each key directly before
 * its value, lets nested records write themselves into the same Writer, and closes the object, so
 * the output can stand alone or sit inside another record. Outcomes with several cases put their
 * tag first and then only the keys of that case. Paths need a UTF-8 check before they become JSON
 * strings: an import duplicate then reports an error, while a picked folder becomes a result kind.
 */
#include "app/commands/records_environment.hpp"

#include "base/base64.hpp"
#include "base/paths.hpp"
#include "base/rfc3339.hpp"
#include "base/unicode.hpp"

namespace quelb::commands {

namespace {

// Adds the tag to an object the caller has already opened, and leaves it open. Calling it before
// any other key keeps "type" the first member.
void write_type(Writer& w, std::string_view type) {
  w.key("type");
  w.string(type);
}

// An editor is a positional array, not an object, for example ["/opt/Unity","2022.3.22f1",true].
// Reordering the tuple or these calls changes the meaning of each position for the reader.
void write_unity_paths(Writer& w, const std::vector<UiUnityPath>& paths) {
  w.begin_array();
  for (const auto& [path, version, from_hub] : paths) {
    w.begin_array();
    w.string(path);
    w.string(version);
    w.boolean(from_hub);
    w.end_array();
  }
  w.end_array();
}

// Members follow the order of the pairs; nothing is sorted or merged, so a name that occurs twice
// is handed to the writer twice.
void write_string_map(Writer& w, const StringPairs& pairs) {
  w.begin_object();
  for (const auto& [name, value] : pairs) {
    w.key(name);
    w.string(value);
  }
  w.end_object();
}

// UTC is marked with Z here, unlike UiProjectTemplate::update_date, which reaches its writer as
// finished text ending in +00:00.
void write_optional_date(Writer& w, const std::optional<base::UtcDateTime>& date) {
  if (date) {
    w.string(base::format_rfc3339(*date, base::UtcOffsetStyle::Z));
  } else {
    w.null();
  }
}

}  // namespace

void UiUserRepository::write(Writer& w) const {
  w.begin_object();
  w.key("index");
  w.integer(index);
  w.key("id");
  w.string(id);
  w.key("url");
  write_optional_string(w, url);
  w.key("display_name");
  w.string(display_name);
  w.end_object();
}

void UiRepositoriesInfo::write(Writer& w) const {
  w.begin_object();
  w.key("user_repositories");
  w.begin_array();
  for (const auto& repository : user_repositories) repository.write(w);
  w.end_array();
  w.key("hidden_user_repositories");
  write_strings(w, hidden_user_repositories);
  w.key("hide_local_user_packages");
  w.boolean(hide_local_user_packages);
  w.key("show_prerelease_packages");
  w.boolean(show_prerelease_packages);
  w.key("unreachable_repositories");
  w.begin_array();
  for (const auto& repository : unreachable_repositories) repository.write(w);
  w.end_array();
  w.end_object();
}

void UiUnreachableRepository::write(Writer& w) const {
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("display_name");
  w.string(display_name);
  w.key("cached");
  w.boolean(cached);
  w.end_object();
}

void UiRemoteRepositoryInfo::write(Writer& w) const {
  w.begin_object();
  w.key("display_name");
  w.string(display_name);
  w.key("id");
  w.string(id);
  w.key("url");
  w.string(url);
  w.key("packages");
  w.begin_array();
  for (const auto& package : packages) package.write(w);
  w.end_array();
  w.end_object();
}

// A two-way choice: a third enumerator would be named "IDDuplicated" until it gets a case of its
// own.
std::string_view to_string(DuplicatedReason reason) {
  return reason == DuplicatedReason::URLDuplicated ? "URLDuplicated" : "IDDuplicated";
}

// The three outcomes without a repository are tested first, and what remains must be
// UiRemoteRepositoryInfo. A new alternative needs its own branch before the last one, where
// std::get would otherwise throw std::bad_variant_access.
void DownloadRepositoryResult::write(Writer& w) const {
  w.begin_object();
  if (std::holds_alternative<BadUrl>(result)) {
    write_type(w, "BadUrl");
  } else if (const auto* duplicated = std::get_if<Duplicated>(&result)) {
    write_type(w, "Duplicated");
    w.key("reason");
    write_name(w, duplicated->reason);
    w.key("duplicated_name");
    w.string(duplicated->duplicated_name);
  } else if (const auto* failed = std::get_if<DownloadError>(&result)) {
    write_type(w, "DownloadError");
    w.key("message");
    w.string(failed->message);
  } else {
    write_type(w, "Success");
    // The repository writes a complete object of its own, so it goes under "value" instead of
    // being merged with the tag: {"type":"Success","value":{…}}.
    w.key("value");
    std::get<UiRemoteRepositoryInfo>(result).write(w);
  }
  w.end_object();
}

std::string_view to_string(AddRepositoryResult result) {
  return result == AddRepositoryResult::BadUrl ? "BadUrl" : "Success";
}

void write_repository_descriptor(Writer& w, const UiRepositoryDescriptor& descriptor) {
  w.begin_object();
  w.key("url");
  w.string(descriptor.url.href());
  w.key("headers");
  write_string_map(w, descriptor.headers);
  w.end_object();
}

// A default-constructed result holds NoFilePicked, the first alternative, and is written as the
// tag alone. A file that was picked but held nothing usable still gets both lists, possibly empty.
void ImportRepositoryPickResult::write(Writer& w) const {
  w.begin_object();
  if (const auto* parsed = std::get_if<ParsedRepositories>(&result)) {
    write_type(w, "ParsedRepositories");
    w.key("repositories");
    w.begin_array();
    for (const auto& descriptor : parsed->repositories) write_repository_descriptor(w, descriptor);
    w.end_array();
    w.key("unparsable_lines");
    write_strings(w, parsed->unparsable_lines);
  } else {
    write_type(w, "NoFilePicked");
  }
  w.end_object();
}

base::IoResult<void> write_import_duplicated(Writer& w, const UiImportDuplicated& duplicated) {
  // The conversion comes before begin_object, so on failure this call has added nothing to the
  // writer. The array or object the caller opened around it is still unclosed, though.
  auto existing_path = base::paths::to_utf8(duplicated.existing_path);
  if (!existing_path) return base::io_error(base::IoErrorKind::InvalidData, "path contains invalid UTF-8 characters");
  w.begin_object();
  w.key("id");
  w.string(duplicated.id);
  w.key("existing_path");
  w.string(*existing_path);
  w.key("existing_name");
  w.string(duplicated.existing_name);
  w.key("existing_update_date");
  write_optional_date(w, duplicated.existing_update_date);
  w.key("importing_name");
  w.string(duplicated.importing_name);
  w.key("importing_update_date");
  write_optional_date(w, duplicated.importing_update_date);
  w.key("data");
  // JSON strings hold text, so the raw content is carried as base64; for example the two bytes
  // "{}" become "e30=".
  w.string(base::base64_encode(duplicated.data));
  w.end_object();
  return {};
}

base::IoResult<std::string> TemplateImportResult::to_json() const {
  Writer w(brumo_vpm::json::Layout::Compact);
  w.begin_object();
  w.key("imported");
  w.integer(imported);
  w.key("failed");
  w.integer(failed);
  w.key("duplicates");
  w.begin_array();
  for (const auto& duplicated : duplicates) {
    auto written = write_import_duplicated(w, duplicated);
    // One path that is not text fails the whole result, including duplicates already written. The
    // half-built text is discarded with the local writer and never reaches the caller.
    if (!written) return std::unexpected(std::move(written.error()));
  }
  w.end_array();
  w.end_object();
  return w.take();
}

void TemplateDetails::write(Writer& w) const {
  w.begin_object();
  w.key("display_name");
  w.string(display_name);
  w.key("base");
  w.string(base);
  w.key("unity_version");
  write_optional_string(w, unity_version);
  w.key("vpm_dependencies");
  write_string_map(w, vpm_dependencies);
  w.key("unity_packages");
  write_strings(w, unity_packages);
  w.end_object();
}

// Maps the dialog's answer to a kind, and fills new_path only for Successful; in the other two
// cases it stays empty. The UTF-8 check has to precede the copy because write later passes
// new_path on as a JSON string without checking it.
PickPathResult PickPathResult::from_dialog(const std::optional<std::filesystem::path>& chosen) {
  PickPathResult result;
  if (!chosen) {
    result.kind = Kind::NoFolderSelected;
  } else if (!base::unicode::is_valid_utf8(chosen->native())) {
    result.kind = Kind::InvalidSelection;
  } else {
    result.kind = Kind::Successful;
    result.new_path = chosen->native();
  }
  return result;
}

void PickPathResult::write(Writer& w) const {
  w.begin_object();
  switch (kind) {
    case Kind::NoFolderSelected: write_type(w, "NoFolderSelected"); break;
    case Kind::InvalidSelection: write_type(w, "InvalidSelection"); break;
    case Kind::Successful:
      // Only this case has a second key, so a reader must look at "type" before expecting
      // "new_path".
      write_type(w, "Successful");
      w.key("new_path");
      w.string(new_path);
      break;
  }
  w.end_object();
}

void write_pick_result(Writer& w, PickResult result) {
  w.begin_object();
  switch (result) {
    case PickResult::NoFolderSelected: write_type(w, "NoFolderSelected"); break;
    case PickResult::InvalidSelection: write_type(w, "InvalidSelection"); break;
    case PickResult::Successful: write_type(w, "Successful"); break;
  }
  w.end_object();
}

std::string_view to_string(AddWithPickerResult result) {
  switch (result) {
    case AddWithPickerResult::NoFolderSelected: return "NoFolderSelected";
    case AddWithPickerResult::InvalidSelection: return "InvalidSelection";
    case AddWithPickerResult::AlreadyAdded: return "AlreadyAdded";
    case AddWithPickerResult::Successful: return "Successful";
  }
  // Reached only by a value outside the enumerators. With no default label in the switch,
  // compilers can warn when a new enumerator lacks a case.
  return "Successful";
}

void UiUnityVersions::write(Writer& w) const {
  w.begin_object();
  w.key("unity_paths");
  write_unity_paths(w, unity_paths);
  w.key("recommended_version");
  w.string(recommended_version);
  w.key("install_recommended_version_link");
  w.string(install_recommended_version_link);
  w.end_object();
}

void UiEnvironmentSettings::write(Writer& w) const {
  w.begin_object();
  w.key("default_project_path");
  w.string(default_project_path);
  w.key("project_backup_path");
  w.string(project_backup_path);
  w.key("unity_hub");
  w.string(unity_hub);
  w.key("unity_paths");
  write_unity_paths(w, unity_paths);
  w.key("show_prerelease_packages");
  w.boolean(show_prerelease_packages);
  w.key("backup_format");
  w.string(backup_format);
  w.key("release_channel");
  w.string(release_channel);
  w.key("use_quelb_for_diz_protocol");
  w.boolean(use_quelb_for_diz_protocol);
  w.key("default_unity_arguments");
  // Null and an empty list are different answers: nullopt means no default arguments are set,
  // while an empty vector is written as [], a set list without entries.
  if (default_unity_arguments) {
    write_strings(w, *default_unity_arguments);
  } else {
    w.null();
  }
  w.key("gui_animation");
  w.boolean(gui_animation);
  w.key("gui_compact");
  w.boolean(gui_compact);
  w.key("unity_hub_access_method");
  w.string(unity_hub_access_method);
  w.key("exclude_vpm_packages_from_backup");
  w.boolean(exclude_vpm_packages_from_backup);
  w.end_object();
}

}  // namespace quelb::commands
