#pragma once
// The user's template files in "brumo/templates": the work of the template
// commands (details, export, removal, saving, import and the import's
// override), as functions the command handlers call with the template list
// that TemplatesState holds.
//
// Every file written here is replaced whole (write_atomic), and a template is
// checked against the reader's own rules before it is saved, so a saved or
// imported template is always one the list shows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/templates/template_error.hpp"
#include "app/templates/template_list.hpp"
#include "base/rfc3339.hpp"
#include "core/io/environment_io.hpp"

namespace quelb::templates {

inline constexpr std::string_view kCommandsLogTarget = "QUELB::commands::environment::templates";
inline constexpr std::string_view kTemplateNotFound = "Template with such id not found (this is bug)";

// The stored template list, or nullptr when none has been stored yet.
using TemplateListRef = const std::vector<ProjectTemplate>*;

// The first entry with exactly this id, or nullptr.
const ProjectTemplate* find_template(TemplateListRef list, std::string_view id);

// The content of the first entry with `id`, which must be a user template:
// what the template editor shows.
std::expected<QuelbTemplateContent, TemplateError> get_template_details(TemplateListRef list, std::string_view id);

// The first entry with `id`, which must have a source path: the template an
// export copies, looked up before its dialog opens.
std::expected<const ProjectTemplate*, TemplateError> find_template_to_export(TemplateListRef list, std::string_view id);
// Copies the template's file byte for byte to `destination`, replacing a file there.
std::expected<void, TemplateError> export_template(const brumo_vpm::io::DefaultEnvironmentIo& io,
                                                   const ProjectTemplate& entry,
                                                   const std::filesystem::path& destination);

// Moves a user template's file to the trash through `move_to_trash`. A
// failing move is logged, not answered: the call still succeeds.
using MoveToTrash = std::function<base::IoResult<void>(const std::filesystem::path&)>;
std::expected<void, TemplateError> remove_template(const brumo_vpm::io::DefaultEnvironmentIo& io, TemplateListRef list,
                                                   std::string_view id, const MoveToTrash& move_to_trash);

struct SaveTemplateRequest {
  std::optional<std::string> id{};  // none: a new template
  std::string base{};
  std::string name{};
  std::string unity_range{};
  std::vector<std::pair<std::string, std::string>> vpm_packages{};
  std::vector<std::string> unity_packages{};
};
// A new template gets a new user id and a new file; an existing one (found in
// `list` by id, with a source path) is rewritten where it is. A template the
// reader would refuse is not written: "Invalid template: <reader's message>".
std::expected<void, TemplateError> save_template(const brumo_vpm::io::DefaultEnvironmentIo& io, TemplateListRef list,
                                                 const SaveTemplateRequest& request, base::UtcDateTime now);

// The file name stem for a display name: the nine characters Windows refuses
// removed, at most 100 characters, white space trimmed, full stops at the end
// removed.
std::string template_file_stem(std::string_view display_name);
// Creates a new file in "brumo/templates" named after `display_name` (then
// with "_1" … "_10", then with random digits) and writes `bytes` into it.
// Answers its path relative to the data folder. A failed write leaves no file.
base::IoResult<std::filesystem::path> write_new_template_file(const brumo_vpm::io::EnvironmentIo& io,
                                                              std::string_view display_name, std::string_view bytes);

// A template file being imported whose id is already installed, kept until
// the user decides whether it replaces the installed file.
struct DuplicateTemplate {
  std::string id;
  std::filesystem::path existing_path;  // relative to the data folder
  std::string existing_name;
  std::optional<base::UtcDateTime> existing_update_date;
  std::string importing_name;
  std::optional<base::UtcDateTime> importing_update_date;
  std::vector<std::uint8_t> data;  // the importing file's bytes
};

struct ImportResult {
  std::uint64_t imported = 0;
  // Files left out for an error, each logged: unreadable, not a template, or
  // not saved.
  std::uint64_t failed = 0;
  std::vector<DuplicateTemplate> duplicates;
};

// Imports template files from anywhere: each is read and parsed (failures
// logged and skipped); one whose id is already installed is reported as a
// duplicate, every other saved as a new file.
ImportResult import_templates(const brumo_vpm::io::EnvironmentIo& io, std::span<const std::filesystem::path> paths);

// Writes each confirmed duplicate over the installed file it names, which must
// be an existing regular ".quelbtemplate" file directly in "brumo/templates"
// (relative to the data folder), and only when its data reads as a template.
// Answers how many were written; every refusal or failure is logged.
std::uint64_t import_template_override(const brumo_vpm::io::EnvironmentIo& io,
                                       std::span<const DuplicateTemplate> overrides);

}  // namespace quelb::templates
