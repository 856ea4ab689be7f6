#pragma once
// Templates and project creation (app/templates/): the template file, the
// template list, the user's template files, the built-in base projects, the
// .unitypackage import and making a project from a template, with their own
// error (template_error.hpp), which the template commands translate.
//
// This header: the template file (".quelbtemplate"): one JSON object with a
// header ("$type", "formatVersion") and the content of a project template.
// Saved, exported and imported templates are such files; they are written with
// two-space indent and LF line ends, and read back with the same rules every
// time, so a file this program saved is always one it lists.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/rfc3339.hpp"
#include "core/json/error.hpp"
#include "core/records/ordered_map.hpp"
#include "core/version/range.hpp"

namespace quelb::templates {

inline constexpr std::string_view kLogTarget = "QUELB::templates";

inline constexpr std::string_view kTemplateType = "com.kelvoran.brumo.custom-template";
inline constexpr std::string_view kTemplateExtension = ".quelbtemplate";
// A template file is a JSON text of a few kilobytes (with room for one padded
// out to tens of megabytes); a larger file is refused before it is read (a
// user may name any file to import, /dev/zero included).
inline constexpr std::uint64_t kMaxTemplateFileSize = 64 * 1024 * 1024;

// Template ids: the family prefix, the built-in ids, and the prefixes of user
// templates (followed by 32 lower-case hexadecimal digits) and of the peer's
// template folders (followed by the folder's name).
inline constexpr std::string_view kFamilyPrefix = "com.kelvoran.brumo";
inline constexpr std::string_view kAvatarsId = "com.kelvoran.brumo.ziruro.avatars";
inline constexpr std::string_view kWorldsId = "com.kelvoran.brumo.ziruro.worlds";
inline constexpr std::string_view kBlankId = "com.kelvoran.brumo.blank";
inline constexpr std::string_view kUserPrefix = "com.kelvoran.brumo.user.";
inline constexpr std::string_view kDizPrefix = "com.kelvoran.brumo.diz.";

using VpmDependencies = brumo_vpm::records::OrderedMap<brumo_vpm::version::VersionRange>;

struct QuelbTemplateContent {
  std::string display_name;
  std::optional<base::UtcDateTime> update_date;
  std::optional<std::string> id;
  std::string base;
  // Which of the base's Unity versions the template accepts; none: all.
  std::optional<brumo_vpm::version::VersionRange> unity_version;
  VpmDependencies vpm_dependencies;
  std::vector<std::filesystem::path> unity_packages;

  friend bool operator==(const QuelbTemplateContent&, const QuelbTemplateContent&) = default;
};

// The character rule for ids and bases: at least one character, each one of
// a-z A-Z 0-9 "-" "." "_".
bool validate_template_id(std::string_view id);
// An id a template file may carry: any id outside the family, or a user id
// ("com.kelvoran.brumo.user." and 32 lower-case hexadecimal digits).
bool is_allowed_template_id(std::string_view id);
// A base may not be a user template or a peer template of the family.
bool is_allowed_template_base(std::string_view base);

// Reads a whole file. Bytes from the first NUL on are ignored. The error is
// the JSON reader's (with line and column), or "Invalid $type",
// "Unsupported formatVersion: <value>", or the invalid-value error naming an
// id or base that breaks the rules above.
brumo_vpm::json::Result<QuelbTemplateContent> parse_template_file(std::string_view bytes);

// The whole file text: all nine members, in order, 2-space indent, LF, no
// line end after the closing brace. Fails only with "path contains invalid
// UTF-8 characters" for a Unity package path that is not text. It checks
// nothing else: check_template_content does that before a save.
std::expected<std::string, std::string> serialize_template_file(const QuelbTemplateContent& content);

// Whether a content would be read back by parse_template_file: its id and
// base pass the three rules. The error text is the reader's.
std::expected<void, std::string> check_template_content(const QuelbTemplateContent& content);

// The dependency map from [name, range text] pairs, in order; a repeated name
// keeps its first place and takes the later range. The first range that does
// not parse fails with "Bad Version Range (<text>): <parse error>".
std::expected<VpmDependencies, std::string> parse_template_vpm_ranges(
    const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace quelb::templates
