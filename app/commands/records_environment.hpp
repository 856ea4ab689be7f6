#pragma once
// The front-end records of repositories, templates, pickers and settings, with
// the conventions of records_projects.hpp. Three of them also come back as
// command arguments; their readers are in argument_records.hpp.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "app/commands/argument_records.hpp"
#include "app/commands/records_projects.hpp"
#include "base/io_error.hpp"

namespace quelb::commands {

struct UiUserRepository {
  std::uint64_t index = 0;  // counted over every entry of the settings' list
  std::string id;
  std::optional<std::string> url;
  std::string display_name;
  void write(Writer& w) const;
};

// A repository the last download of the package list could not reach: the
// list offers its last copy, or nothing of it when it has none (`cached`).
struct UiUnreachableRepository {
  std::string id;  // as the hidden repositories name it
  std::string display_name;
  bool cached = false;
  void write(Writer& w) const;
};

struct UiRepositoriesInfo {
  std::vector<UiUserRepository> user_repositories;
  std::vector<std::string> hidden_user_repositories;
  bool hide_local_user_packages = false;
  bool show_prerelease_packages = false;
  std::vector<UiUnreachableRepository> unreachable_repositories;
  void write(Writer& w) const;
};

struct UiRemoteRepositoryInfo {
  std::string display_name;
  std::string id;
  std::string url;
  std::vector<UiBasePackageInfo> packages;
  void write(Writer& w) const;
};

enum class DuplicatedReason { URLDuplicated, IDDuplicated };
std::string_view to_string(DuplicatedReason reason);

// Internally tagged, in this order.
struct DownloadRepositoryResult {
  struct BadUrl {};
  struct Duplicated {
    DuplicatedReason reason;
    std::string duplicated_name;
  };
  struct DownloadError {
    std::string message;
  };
  std::variant<BadUrl, Duplicated, DownloadError, UiRemoteRepositoryInfo> result;
  void write(Writer& w) const;
};

enum class AddRepositoryResult { BadUrl, Success };
std::string_view to_string(AddRepositoryResult result);

// {"url":…,"headers":{…}}, headers in their order.
void write_repository_descriptor(Writer& w, const UiRepositoryDescriptor& descriptor);

struct ImportRepositoryPickResult {
  struct NoFilePicked {};
  struct ParsedRepositories {
    std::vector<UiRepositoryDescriptor> repositories;
    std::vector<std::string> unparsable_lines;
  };
  std::variant<NoFilePicked, ParsedRepositories> result;
  void write(Writer& w) const;
};

// Fails with InvalidData "path contains invalid UTF-8 characters" when
// `existing_path` is not text; the writer's output is then incomplete and
// must not be sent.
base::IoResult<void> write_import_duplicated(Writer& w, const UiImportDuplicated& duplicated);

struct TemplateImportResult {
  std::uint64_t imported = 0;
  std::vector<UiImportDuplicated> duplicates;
  // Files left out for an error, which the log told.
  std::uint64_t failed = 0;
  // Fails as write_import_duplicated.
  base::IoResult<std::string> to_json() const;
};

struct TemplateDetails {
  std::string display_name;
  std::string base;
  std::optional<std::string> unity_version;
  StringPairs vpm_dependencies;  // name to range text, in order
  std::vector<std::string> unity_packages;
  void write(Writer& w) const;
};

// {"type":"NoFolderSelected"}, {"type":"InvalidSelection"} or
// {"type":"Successful","new_path":…}.
struct PickPathResult {
  enum class Kind { NoFolderSelected, InvalidSelection, Successful };
  Kind kind = Kind::NoFolderSelected;
  std::string new_path;  // Successful
  // A dialog's answer: cancelled, not text, or the path as text unchanged.
  static PickPathResult from_dialog(const std::optional<std::filesystem::path>& chosen);
  void write(Writer& w) const;
};

// The same three, each an object with `type` alone.
enum class PickResult { NoFolderSelected, InvalidSelection, Successful };
void write_pick_result(Writer& w, PickResult result);

// A plain name.
enum class AddWithPickerResult { NoFolderSelected, InvalidSelection, AlreadyAdded, Successful };
std::string_view to_string(AddWithPickerResult result);

// One known editor: its executable, its version text, found through Unity Hub.
using UiUnityPath = std::tuple<std::string, std::string, bool>;

struct UiUnityVersions {
  std::vector<UiUnityPath> unity_paths;
  std::string recommended_version;
  std::string install_recommended_version_link;
  void write(Writer& w) const;
};

struct UiEnvironmentSettings {
  std::string default_project_path;
  std::string project_backup_path;
  std::string unity_hub;
  std::vector<UiUnityPath> unity_paths;
  bool show_prerelease_packages = false;
  std::string backup_format;
  std::string release_channel;
  bool use_quelb_for_diz_protocol = false;
  std::optional<std::vector<std::string>> default_unity_arguments;
  bool gui_animation = false;
  bool gui_compact = false;
  std::string unity_hub_access_method;
  bool exclude_vpm_packages_from_backup = false;
  void write(Writer& w) const;
};

}  // namespace quelb::commands
