#pragma once
// What a new project folder is filled with before anything else: one of the
// built-in base projects (worlds or avatars, for three Unity versions), a
// blank skeleton, or a copy of one of the peer's template folders; and the
// stamp that gives the project its own product GUID and name.
//
// The built-in base projects are written as plain source files under
// app/templates/base_projects and packed into gzip-compressed tar archives
// when the program is built.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/unity_version.hpp"

namespace quelb::templates {

struct BuiltinArchive {
  std::string_view template_id;
  std::string_view unity_version;
  std::span<const unsigned char> bytes;  // gzip of a GNU tar archive
};

// All six, in the order of base_projects/archives.txt.
std::span<const BuiltinArchive> builtin_archives();

// The archive of the worlds or avatars template for `version`: 2022.3.22,
// 2022.3.6 or 2019.4.31 with release letter f or c, increment 1 and no China
// increment. Otherwise "bad version for worlds template: <version>" or
// "bad version for avatars: <version>"; for another template id, an error
// naming it.
std::expected<std::span<const unsigned char>, std::string> choose_builtin_archive(
    std::string_view template_id, const brumo_vpm::version::UnityVersion& version);

struct ArchiveBase {
  std::span<const unsigned char> bytes;
};
struct BlankBase {
  brumo_vpm::version::UnityVersion unity_version;
};
struct DizTemplateBase {
  std::string name;  // one folder name inside "Templates" of the data folder
};
using TemplateBase = std::variant<ArchiveBase, BlankBase, DizTemplateBase>;

// Fills the project that `project` is rooted at: unpacks the archive (folders
// created, files written over what is there, modification times applied),
// creates the blank skeleton (Assets, ProjectSettings and Packages, each of
// which must not exist yet, and ProjectSettings/ProjectVersion.txt), or copies
// the contents of "Templates/<name>" of `environment` (a file already in the
// project is an error). What was made before a failure stays.
base::IoResult<void> fill_project(const TemplateBase& base, const brumo_vpm::io::EnvironmentIo& project,
                                  const brumo_vpm::io::DefaultEnvironmentIo& environment);

// Unpacks a gzip-compressed tar archive held in memory into `project`. Only
// folders and regular files are made; a member whose path could leave the
// project is refused with InvalidData.
base::IoResult<void> extract_tar_gz(std::span<const unsigned char> bytes, const brumo_vpm::io::EnvironmentIo& project);

// A YAML double-quoted scalar: backslash, double quote, LF and CR escaped.
std::string quote_yaml_string(std::string_view text);

// Replaces the rest of the line after the first occurrence of `key` with
// `value`, when that occurrence starts the text or follows ASCII white space
// and a line end follows it; otherwise the text stays as it is.
void set_project_setting(std::string& text, std::string_view key, std::string_view value);

// Gives ProjectSettings/ProjectSettings.asset a new random productGUID and the
// project's name as productName. A project without that file is left alone;
// a file that is not UTF-8 text is InvalidData "stream did not contain valid
// UTF-8". The file is replaced whole, never left half written.
base::IoResult<void> stamp_project_settings(const brumo_vpm::io::EnvironmentIo& project, std::string_view project_name);

}  // namespace quelb::templates
