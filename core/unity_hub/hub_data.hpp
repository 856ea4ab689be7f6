#pragma once
// What Unity Hub knows about installed editors, learned without running it:
// its small JSON files and the version-named folders it installs editors into.
//
// On Linux the Hub keeps its data in the Flatpak sandbox
// ($HOME/.var/app/com.unity.UnityHub/config/UnityHub) or in
// ${XDG_CONFIG_HOME:-$HOME/.config}/UnityHub, its machine-wide configuration in
// /usr/share/unity3d/config, and installs editors to
// $HOME/Unity/Hub/Editor/<version>/Editor/Unity. Linux editors carry no version
// resource, so an editor found in a folder takes its version from the folder's
// name there.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/io/environment_io.hpp"
#include "core/json/error.hpp"
#include "core/unity_hub/editor_probe.hpp"
#include "core/version/unity_version.hpp"

namespace brumo_vpm::unity_hub {

// One editor that Unity Hub knows: its version and the path of its executable.
struct HubEditor {
  version::UnityVersion version;
  std::filesystem::path exe;
  friend bool operator==(const HubEditor&, const HubEditor&) = default;
};
using HubEditorList = std::vector<HubEditor>;

// One editor found by the listing. The architecture only matches the entries of
// editors-v2.json against the editors found in folders.
struct FoundEditor {
  std::filesystem::path exe;
  version::UnityVersion version;
  EditorArchitecture architecture = EditorArchitecture::x86_64;
  friend bool operator==(const FoundEditor&, const FoundEditor&) = default;
};

// Where Unity Hub keeps its files and installs editors. No folder is checked
// for existence.
struct HubLocations {
  std::filesystem::path default_install_folder;
  // Searched in order for each of the Hub's files.
  std::vector<std::filesystem::path> data_folders;
  std::filesystem::path machine_config_folder;

  // From the environment variables (HOME and XDG_CONFIG_HOME here); fails with
  // "HOME environment variable is not set" when HOME is unset or empty.
  static base::IoResult<HubLocations> from_environment();
};

// The Hub's records, keys exactly as written; other keys are ignored, a listed
// key twice, a required key missing or a value of the wrong kind is an error.
struct UnityHubSettings {
  std::optional<std::string> machine_wide_secondary_install_location;  // null or absent: none
};
struct LocatedEditor {
  std::vector<std::string> location;  // one path, or a list of paths
  std::string version;
  std::optional<std::string> architecture;
};
struct EditorsV2 {
  std::vector<LocatedEditor> data;
};

// Each reads one whole file: exactly one JSON value, white space around it.
json::Result<UnityHubSettings> parse_unity_hub_settings(std::string_view text);
json::Result<EditorsV2> parse_editors_v2(std::string_view text);
// secondaryInstallPath.json: one JSON string.
json::Result<std::string> parse_json_string(std::string_view text);

// Digits "." digits "." digits, a release letter (a b c f p x), digits, then
// optionally "c" and digits, then the end or "-" and anything.
bool looks_like_unity_version(std::string_view text);

// Whether two paths name the same file by their components: repeated and
// trailing separators and "." (but a leading one) do not count; case does.
// On Windows "/" and "\" separate alike and a drive letter compares in upper
// case. path_key gives a text that is equal exactly for such paths.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
std::string path_key(const std::filesystem::path& path);

// The editors installed in version-named subfolders of `folder` (links left
// out), in listing order. A missing folder has none; a folder or an entry that
// cannot be read fails the scan. A candidate whose executable is missing or
// cannot be probed is left out.
base::IoResult<std::vector<FoundEditor>> find_editors_in_folder(const io::EnvironmentIo& io,
                                                                const std::filesystem::path& folder);

// The entries of the first readable editors-v2.json of `folders`; entries whose
// version does not parse are left out. Never fails.
std::vector<FoundEditor> read_hub_editors_file(const io::EnvironmentIo& io,
                                               const std::vector<std::filesystem::path>& folders);

// The default install folder, the secondary install folder (from
// secondaryInstallPath.json, else the machine-wide location of settings.json,
// services-config.json or Settings, the last one naming it winning) and then
// the entries of editors-v2.json that no folder already gave (same version and
// architecture).
base::IoResult<HubEditorList> load_editors_from_hub_files(const io::EnvironmentIo& io, const HubLocations& locations);

}  // namespace brumo_vpm::unity_hub
