#pragma once
// Small pure readers of the texts a Unity project holds: the lines of
// ProjectSettings/ProjectVersion.txt, asset GUIDs of .meta files, the legacy
// paths packages name, and the names of project types.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace brumo_vpm::unity_project {

// The value of the first occurrence of `key` anywhere in `text` (not only at a
// line start): what follows it up to the first CR or LF or the end, with
// Unicode white space trimmed from both ends. nullopt when the key is absent.
std::optional<std::string_view> find_line_value(std::string_view text, std::string_view key);

// The text between the first "(" and the first ")" after it, untrimmed and
// possibly empty; nullopt without such a pair.
std::optional<std::string_view> parse_revision(std::string_view value);

// A Unity asset GUID: 16 bytes in the order their hexadecimal digits are written.
using Guid = std::array<std::uint8_t, 16>;

// Exactly 32 hexadecimal digits (either case), two per byte, high digit first.
std::optional<Guid> parse_guid_hex(std::string_view text);

// A relative path (Windows rules: "/" and "\" separate, repeated separators
// and inner "." collapse) whose first component is exactly "Assets" or
// "Packages" and whose every component is a plain name: no drive or UNC
// prefix, no root, no "." at the start, no "..".
bool is_safe_assets_or_packages_path(std::string_view path);

// The kind of a project. The numbers are stored in the peer's database and
// the names are sent to the front end; neither may change.
enum class ProjectType : std::uint8_t {
  Unknown = 0,
  LegacySdk2 = 1,
  LegacyWorlds = 2,
  LegacyAvatars = 3,
  UpmWorlds = 4,
  UpmAvatars = 5,
  UpmStarter = 6,
  Worlds = 7,
  Avatars = 8,
  VpmStarter = 9,
};

// The name exactly as the enumerator is spelled; it is also the debug text.
std::string_view to_string(ProjectType type);
// The type of a stored number, nullopt past VpmStarter.
std::optional<ProjectType> project_type_from_number(std::uint8_t number);

}  // namespace brumo_vpm::unity_project
