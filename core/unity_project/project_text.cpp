/*
 * Stateless helpers that slice, check or map short texts from a Unity project. The views
 * find_line_value and parse_revision return point into their argument, so its storage must outlive
 * them.
 */
#include "core/unity_project/project_text.hpp"

#include "base/hex.hpp"
#include "base/paths.hpp"
#include "base/unicode.hpp"

namespace brumo_vpm::unity_project {

std::optional<std::string_view> find_line_value(std::string_view text, std::string_view key) {
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = text.substr(at + key.size());
  // Without a CR or LF the search gives npos and substr keeps the whole rest, so a last line needs
  // no line end.
  rest = rest.substr(0, rest.find_first_of("\r\n"));
  return base::unicode::trim_white_space(rest);
}

std::optional<std::string_view> parse_revision(std::string_view value) {
  auto open = value.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  // Starting after the "(" skips a stray earlier ")". For "2019.4 (abc)" open is 7 and close is
  // 11, so the length is 11 - 7 - 1 = 3.
  auto close = value.find(')', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return value.substr(open + 1, close - open - 1);
}

std::optional<Guid> parse_guid_hex(std::string_view text) {
  Guid guid{};
  if (!base::from_hex_into(text, guid)) return std::nullopt;
  return guid;
}

bool is_safe_assets_or_packages_path(std::string_view path) {
  namespace windows = base::paths::windows;
  auto components = windows::components(path);
  if (components.empty()) return false;
  const auto& first = components.front();
  if (first.kind != base::paths::ComponentKind::Normal || (first.text != "Assets" && first.text != "Packages")) {
    return false;
  }
  // The first component alone is not enough: "Assets/../x" gets past the check above and is
  // refused here.
  for (const auto& component : components) {
    if (component.kind != base::paths::ComponentKind::Normal) return false;
  }
  return true;
}

std::string_view to_string(ProjectType type) {
  switch (type) {
    case ProjectType::Unknown: return "Unknown";
    case ProjectType::LegacySdk2: return "LegacySdk2";
    case ProjectType::LegacyWorlds: return "LegacyWorlds";
    case ProjectType::LegacyAvatars: return "LegacyAvatars";
    case ProjectType::UpmWorlds: return "UpmWorlds";
    case ProjectType::UpmAvatars: return "UpmAvatars";
    case ProjectType::UpmStarter: return "UpmStarter";
    case ProjectType::Worlds: return "Worlds";
    case ProjectType::Avatars: return "Avatars";
    case ProjectType::VpmStarter: return "VpmStarter";
  }
  return "Unknown";
}

std::optional<ProjectType> project_type_from_number(std::uint8_t number) {
  // Relies on the numbers running from 0 without gaps and on VpmStarter being last: 9 converts, 10
  // gives nullopt. A type appended later must move this bound.
  if (number > static_cast<std::uint8_t>(ProjectType::VpmStarter)) return std::nullopt;
  return static_cast<ProjectType>(number);
}

}  // namespace brumo_vpm::unity_project
