#pragma once
// The template list the user picks from when creating a project: the three
// built-in templates, the user's template files in "brumo/templates" and the
// peer's template projects in "Templates", with the Unity versions each can
// be created with and whether it can be used at all.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/templates/template_file.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/unity_version.hpp"

namespace quelb::templates {

using brumo_vpm::version::UnityVersion;

inline constexpr std::string_view kUserTemplatesFolder = "brumo/templates";
inline constexpr std::string_view kDizTemplatesFolder = "Templates";

struct ProjectTemplate {
  std::string display_name;
  std::string id;
  // In the order a project can be created with them.
  std::vector<UnityVersion> unity_versions;
  // User templates only.
  std::optional<QuelbTemplateContent> content;
  // User template: its file relative to the data folder ("brumo/templates/x.quelbtemplate");
  // peer template: its folder's full path; built-in: none.
  std::optional<std::filesystem::path> source_path;
  std::optional<base::UtcDateTime> update_date;
  bool available = false;
};

// The Unity versions of the built-in worlds and avatars templates, in order.
std::span<const UnityVersion> builtin_unity_versions();

// One readable template file of "brumo/templates".
struct UserTemplateFile {
  std::filesystem::path path;  // relative to the data folder
  QuelbTemplateContent content;
};

// Every regular file of "brumo/templates" whose name ends in ".quelbtemplate"
// that reads as a template, in listing order. A missing folder gives none
// silently; other failures are logged and leave the folder or the file out.
std::vector<UserTemplateFile> load_user_templates(const brumo_vpm::io::EnvironmentIo& io);

// The whole list, built from the disk: the built-in templates (avatars,
// worlds, blank with `blank_versions`), the user templates and the peer's
// template projects under `io`'s root. Never fails; a file or folder that
// cannot be read is logged and left out. A user template without an id gets
// "com.kelvoran.brumo.user." and a new random id, different on every call.
std::vector<ProjectTemplate> load_templates(const brumo_vpm::io::DefaultEnvironmentIo& io,
                                            std::span<const UnityVersion> blank_versions);

// Marks the user templates whose chain of bases ends at an available template
// available, with the base's Unity versions filtered by their own range.
// Built-in and peer templates are available already. Templates in a cycle or
// on a chain that ends at an unknown id stay unavailable with no versions.
void update_template_availability(std::vector<ProjectTemplate>& templates);

}  // namespace quelb::templates
