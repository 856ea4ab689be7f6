/*
 * Fills a new project folder and gives it its identity. choose_builtin_archive finds the packed
 * base project for a template and Unity version, and fill_project then unpacks such an archive,
 * lays out a blank skeleton or copies a folder from Templates. stamp_project_settings comes after
 * that, since it edits a settings file that the filling may have put there. Errors are returned at
 * once, and what was written before them stays in the folder.
 */
#include "app/templates/base_projects.hpp"

#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/templates/template_file.hpp"
#include "base/paths.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "core/io/safe_name.hpp"
#include "core/tar/gzip.hpp"
#include "core/tar/tar_reader.hpp"
#include "core/utils/copy_recursive.hpp"
#include "core/utils/extract_zip.hpp"
#include "core/utils/file_utils.hpp"

namespace quelb::templates {

namespace fs = std::filesystem;
namespace io = brumo_vpm::io;
namespace tar = brumo_vpm::tar;
using brumo_vpm::version::ReleaseType;
using brumo_vpm::version::UnityVersion;

namespace {

constexpr std::string_view kProjectSettingsAsset = "ProjectSettings/ProjectSettings.asset";

// Tells set_project_setting that a match begins a key and is not the tail of a longer word.
bool is_yaml_space_before_key(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// Tar counts seconds from the Unix epoch, while the file clock may have another epoch, hence the
// conversion through system_clock.
base::IoResult<void> set_modification_time(const io::EnvironmentIo& project, const fs::path& path,
                                           std::int64_t seconds) {
  auto full = project.resolve(path);
  if (!full) return std::unexpected(std::move(full.error()));
  const auto system_time = std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
  std::error_code error;
  fs::last_write_time(*full, std::chrono::file_clock::from_sys(system_time), error);
  if (error)
    return std::unexpected(base::IoError::from_errno(error.value(), "set the modification time of " + full->string()));
  return {};
}

// Writes what is left of the member the reader stands on, so it must run before the next call of
// next(). The file handle is gone on return, before the caller sets the modification time.
base::IoResult<void> write_member(tar::TarReader& reader, const io::EnvironmentIo& project, const fs::path& path) {
  auto file = project.create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  return reader.copy_rest_to(**file);
}

// The folders come first because ProjectVersion.txt lies in one of them.
base::IoResult<void> create_blank_skeleton(const io::EnvironmentIo& project, const UnityVersion& version) {
  for (const char* folder : {"Assets", "ProjectSettings", "Packages"}) {
    if (auto made = project.create_dir(folder); !made) return made;
  }
  return project.write_unsynced("ProjectSettings/ProjectVersion.txt", fmt::format("m_EditorVersion: {}\n", version));
}

base::IoResult<void> copy_diz_template(const io::DefaultEnvironmentIo& environment, std::string_view name,
                                       const io::EnvironmentIo& project) {
  // The name comes from a template id; it may only name a folder inside Templates.
  if (auto checked = io::check_safe_path_component(name, "template folder"); !checked) return checked;
  // The empty target path puts the folder's contents straight into the project, not into a
  // subfolder with the template's name.
  return brumo_vpm::utils::copy_recursive(environment, environment.root() / "Templates" / name, project, "");
}

}  // namespace

// An unknown id fails before the version is looked at; a known id with no matching archive gets
// that template's own message. On success the span points at the built-in bytes and copies
// nothing.
std::expected<std::span<const unsigned char>, std::string> choose_builtin_archive(std::string_view template_id,
                                                                                  const UnityVersion& version) {
  std::string_view error_format;
  if (template_id == kWorldsId) {
    error_format = "bad version for worlds template: {}";
  } else if (template_id == kAvatarsId) {
    error_format = "bad version for avatars: {}";
  } else {
    return std::unexpected(fmt::format("no built-in base project for {}", template_id));
  }
  const bool release = version.release_type == ReleaseType::Normal || version.release_type == ReleaseType::China;
  // Only first increments can match. Major 2022, minor 3, build 22 with increment 1 is looked up
  // as "2022.3.22f1", for a China release too; increment 2, a beta or a set china_increment is
  // refused.
  if (release && version.increment == 1 && !version.china_increment) {
    const std::string wanted = fmt::format("{}.{}.{}f1", version.major, version.minor, version.build);
    for (const auto& archive : builtin_archives()) {
      if (archive.template_id == template_id && archive.unity_version == wanted) return archive.bytes;
    }
  }
  // The format string is chosen at run time, which fmt::format does not take without a wrapper.
  return std::unexpected(fmt::vformat(error_format, fmt::make_format_args(version)));
}

// Unpacks as a stream: the tar reader pulls from the gzip decoder, which pulls from the bytes in
// memory. A null member marks the end of the archive.
base::IoResult<void> extract_tar_gz(std::span<const unsigned char> bytes, const io::EnvironmentIo& project) {
  brumo_vpm::zip::MemorySource source(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  tar::GzipDecoder decoder(source);
  tar::TarReader reader(decoder);
  for (;;) {
    auto member = reader.next();
    if (!member) return std::unexpected(std::move(member.error()));
    if (*member == nullptr) return {};
    const tar::TarMember& m = **member;
    // Links and other special members are passed over, before their paths are checked.
    if (!m.is_directory() && !m.is_regular_file()) continue;
    // Checked before anything of the member is written, so a path such as "../x" ends the
    // unpacking and creates nothing outside the project.
    if (!base::unicode::is_valid_utf8(m.path) || !brumo_vpm::utils::is_safe_relative_path(m.path) ||
        !base::paths::posix::stays_below(m.path)) {
      return base::io_error(base::IoErrorKind::InvalidData, fmt::format("bad path in base project: {}", m.path));
    }
    const fs::path path = base::paths::from_utf8(m.path);
    if (m.is_directory()) {
      if (auto made = project.create_dir_all(path); !made) return made;
    } else {
      // An archive may list a file without listing its folder first.
      if (path.has_parent_path()) {
        if (auto made = project.create_dir_all(path.parent_path()); !made) return made;
      }
      if (auto written = write_member(reader, project, path); !written) return written;
    }
    // Set after the contents, because writing would move a file's time to now.
    auto mtime = m.mtime();
    if (!mtime) return std::unexpected(std::move(mtime.error()));
    if (auto set = set_modification_time(project, path, *mtime); !set) return set;
  }
}

base::IoResult<void> fill_project(const TemplateBase& base, const io::EnvironmentIo& project,
                                  const io::DefaultEnvironmentIo& environment) {
  if (const auto* archive = std::get_if<ArchiveBase>(&base)) return extract_tar_gz(archive->bytes, project);
  if (const auto* blank = std::get_if<BlankBase>(&base)) return create_blank_skeleton(project, blank->unity_version);
  // std::get throws when the variant holds something else, so a new kind of base needs its own
  // branch above.
  return copy_diz_template(environment, std::get<DizTemplateBase>(base).name, project);
}

// Line breaks become escapes, which keeps the value on one line as set_project_setting needs. The
// text a"b\c comes out as "a\"b\\c"; other characters, UTF-8 bytes included, pass unchanged.
std::string quote_yaml_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      // The backslash first of all, so an escape written here is never escaped again.
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

// Replaces the rest of the line after the first match of key, which includes its colon and space:
// with "productName: " the line "  productName: Old" keeps its indent and only Old is exchanged.
// The text stays as it is when the key is missing, when the first match is inside a longer word,
// or when no newline ends the line.
void set_project_setting(std::string& text, std::string_view key, std::string_view value) {
  const std::size_t at = text.find(key);
  if (at == std::string::npos) return;
  if (at > 0 && !is_yaml_space_before_key(text[at - 1])) return;
  const std::size_t value_start = at + key.size();
  const std::size_t line_end = text.find('\n', value_start);
  if (line_end == std::string::npos) return;
  text.replace(value_start, line_end - value_start, value);
}

base::IoResult<void> stamp_project_settings(const io::EnvironmentIo& project, std::string_view project_name) {
  auto file = project.open(kProjectSettingsAsset);
  // A project without this file is no error: the blank skeleton, for one, does not create it.
  if (!file) return {};
  auto text = brumo_vpm::utils::read_to_end(**file);
  if (!text) return std::unexpected(std::move(text.error()));
  // Closes the file before it is replaced below, which an open handle can prevent on some systems.
  file->reset();
  if (!base::unicode::is_valid_utf8(*text)) {
    return base::io_error(base::IoErrorKind::InvalidData, "stream did not contain valid UTF-8");
  }
  // A new GUID for each project, so that two made from the same base do not share one.
  auto guid = base::uuid_v4_hex();
  if (!guid) return std::unexpected(std::move(guid.error()));
  set_project_setting(*text, "productGUID: ", *guid);
  set_project_setting(*text, "productName: ", quote_yaml_string(project_name));
  // Both changes are made in memory and written in one step, so the file does not end up with only
  // one of them.
  return project.write_atomic(kProjectSettingsAsset, *text, base::FileSecrecy::Ordinary);
}

}  // namespace quelb::templates
