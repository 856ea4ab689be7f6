/*
 * Builds the list of installed editors from files and folders alone. load_editors_from_hub_files
 * first reads the settings files to learn the secondary install folder, then scans the default and
 * secondary folders, and last adds the entries of editors-v2.json that no scan gave. A Hub file
 * that is missing or does not parse is passed over, while a scan that fails ends the whole load.
 * Each scan probes its candidates on the shared pool, so the io object passed in is used by
 * several tasks at once.
 */
#include "core/unity_hub/hub_data.hpp"

#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "base/paths.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::unity_hub {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;

// Probes of one folder scan running at once.
constexpr std::size_t kMaxProbesInFlight = 8;

// finish runs after the value is read, which makes leftover text an error: "a" followed by 1 fails
// although the string itself was good. T has to be named by the caller, as it cannot be deduced
// from the arguments.
template <class T, class F>
json::Result<T> read_whole(std::string_view text, F&& read) {
  json::Reader r(text);
  auto value = read(r);
  if (!value) return std::unexpected(std::move(value.error()));
  if (auto done = r.finish(); !done) return std::unexpected(std::move(done.error()));
  return value;
}

// One record type serves three files: settings.json, services-config.json and Settings.
json::Result<UnityHubSettings> read_unity_hub_settings(json::Reader& r) {
  UnityHubSettings out;
  auto done = json::read_record(
      r, "UnityHubSettings", {},
      json::optional("machineWideSecondaryInstallLocation", json::into(out.machine_wide_secondary_install_location)));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

json::Result<LocatedEditor> read_located_editor(json::Reader& r) {
  LocatedEditor out;
  // peek looks at the kind of the value without taking it, so the reader chosen next still sees
  // the whole value. A single string becomes a list of one, so "/a" and ["/a"] give the same
  // location; any other kind fails in read_string.
  auto location = [&](json::Reader& r) -> json::Result<void> {
    auto kind = r.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    if (*kind == json::ValueKind::Array) return json::into(out.location)(r);
    auto one = r.read_string("a string or a sequence of strings");
    if (!one) return std::unexpected(std::move(one.error()));
    out.location = {std::move(*one)};
    return {};
  };
  auto done = json::read_record(r, "LocatedEditor", {}, json::required("location", location),
                                json::required("version", json::into(out.version)),
                                json::optional("architecture", json::into(out.architecture)));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

json::Result<EditorsV2> read_editors_v2(json::Reader& r) {
  EditorsV2 out;
  // One malformed record rejects the entire file. That differs from a well-formed record whose
  // version does not parse, which read_hub_editors_file drops on its own.
  auto data = [&](json::Reader& r) -> json::Result<void> {
    return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
      auto editor = read_located_editor(r);
      if (!editor) return std::unexpected(std::move(editor.error()));
      out.data.push_back(std::move(*editor));
      return {};
    });
  };
  auto done = json::read_record(r, "EditorsV2", {}, json::optional("data", data));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Failing to open and failing to read both become none, so callers treat an unreadable file just
// like a missing one.
std::optional<std::string> read_file(const io::EnvironmentIo& io, const fs::path& path) {
  auto file = io.open(path);
  if (!file) return std::nullopt;
  auto text = utils::read_to_end(**file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The record of the first of `folders` whose file `name` reads and parses.
template <class T>
std::optional<T> read_first_hub_file(const io::EnvironmentIo& io, const std::vector<fs::path>& folders,
                                     std::string_view name, json::Result<T> (*parse)(std::string_view)) {
  // The first record that parses ends the search even if it holds nothing; records of later
  // folders are not merged into it. A file that does not parse only moves the search on to the
  // next folder.
  for (const auto& folder : folders) {
    auto text = read_file(io, folder / name);
    if (!text) continue;
    auto record = parse(*text);
    if (record) return std::move(*record);
  }
  return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A record without an architecture counts as x86_64. Any unlisted text, such as "x86", becomes
// other, which key_of later folds into x86_64 for matching.
EditorArchitecture architecture_from_text(const std::optional<std::string>& text) {
  if (!text || *text == "x86_64") return EditorArchitecture::x86_64;
  if (*text == "arm64") return EditorArchitecture::arm64;
  return EditorArchitecture::other;
}

// An editor found in `folder`, or none when it cannot be probed.
std::optional<FoundEditor> probe_editor_folder(const io::EnvironmentIo& io, const fs::path& folder) {
  fs::path exe = unity_exe_in_folder(folder);
#ifdef _WIN32
  auto version = read_unity_version_resource(io, exe);
  if (!version) return std::nullopt;
#else
  // No version resource here: the folder's name, which looked like a version.
  auto version = version::UnityVersion::parse(folder.filename().string());
  if (!version) return std::nullopt;
#endif
  auto architecture = read_unity_exe_architecture(io, exe);
  if (!architecture) return std::nullopt;
  return FoundEditor{std::move(exe), *version, *architecture};
}

// What makes a listed editor the same as a scanned one. The path is no part of it, so a listed
// entry at a different path is still a duplicate when version and architecture agree.
struct EditorKey {
  version::UnityVersion version;
  EditorArchitecture architecture;
  friend bool operator==(const EditorKey&, const EditorKey&) = default;
};
struct EditorKeyHash {
  std::size_t operator()(const EditorKey& key) const {
    return std::hash<version::UnityVersion>{}(key.version) * 31 + static_cast<std::size_t>(key.architecture);
  }
};

// Scanned and listed editors must both get their key here; otherwise a listed one of architecture
// other would miss its scanned x86_64 counterpart and appear twice.
EditorKey key_of(const FoundEditor& editor) {
  // An architecture the Hub names otherwise is taken for x86_64.
  auto architecture =
      editor.architecture == EditorArchitecture::other ? EditorArchitecture::x86_64 : editor.architecture;
  return EditorKey{editor.version, architecture};
}

}  // namespace

base::IoResult<HubLocations> HubLocations::from_environment() {
#ifdef _WIN32
  auto variable = [](const char* name) -> base::IoResult<fs::path> {
    const char* value = std::getenv(name);
    if (value == nullptr) {
      return base::io_error(IoErrorKind::NotFound, std::string(name) + " environment variable is not set");
    }
    return base::paths::from_utf8(value);
  };
  // This variable alone has a fallback; when one of the other three is unset, the call fails with
  // an error naming it.
  const char* program_files = std::getenv("PROGRAMFILES");
  fs::path program_files_folder = program_files != nullptr ? fs::path(program_files) : fs::path("C:\\Program Files");
  auto local = variable("LOCALAPPDATA");
  if (!local) return std::unexpected(local.error());
  auto roaming = variable("APPDATA");
  if (!roaming) return std::unexpected(roaming.error());
  auto all_users = variable("ALLUSERSPROFILE");
  if (!all_users) return std::unexpected(all_users.error());
  return HubLocations{
      program_files_folder / "Unity" / "Hub" / "Editor",
      {*local / "Packages" / "UnityTechnologies.UnityHub_2vrhnee42bhxm" / "LocalCache" / "Roaming" / "UnityHub",
       *roaming / "UnityHub"},
      *all_users / "Unity" / "config"};
#else
  const char* home_text = std::getenv("HOME");
  if (home_text == nullptr || *home_text == '\0') {
    return base::io_error(IoErrorKind::NotFound, "HOME environment variable is not set");
  }
  fs::path home(home_text);
  // XDG: an empty or relative value counts as unset.
  const char* config_text = std::getenv("XDG_CONFIG_HOME");
  fs::path config =
      config_text != nullptr && fs::path(config_text).is_absolute() ? fs::path(config_text) : home / ".config";
  // The order of the data folders decides between two Hubs: a file that parses in the Flatpak
  // folder hides the file of the same name in the config folder.
  return HubLocations{home / "Unity" / "Hub" / "Editor",
                      {home / ".var" / "app" / "com.unity.UnityHub" / "config" / "UnityHub", config / "UnityHub"},
                      fs::path("/usr/share/unity3d/config")};
#endif
}

json::Result<UnityHubSettings> parse_unity_hub_settings(std::string_view text) {
  return read_whole<UnityHubSettings>(text, read_unity_hub_settings);
}

json::Result<EditorsV2> parse_editors_v2(std::string_view text) { return read_whole<EditorsV2>(text, read_editors_v2); }

json::Result<std::string> parse_json_string(std::string_view text) {
  return read_whole<std::string>(text, [](json::Reader& r) { return r.read_string(); });
}

// Both lambdas move the shared position: digits needs at least one digit, literal takes one
// character out of a set. "2022.3.22f1c1-x" passes, "2022.3.22" fails for want of a release
// letter, and "2022.3.22f1_old" fails at the final check. This tests only the shape; the probe
// still has to obtain a real version.
bool looks_like_unity_version(std::string_view text) {
  std::size_t at = 0;
  auto digits = [&] {
    std::size_t start = at;
    while (at < text.size() && is_digit(text[at])) ++at;
    return at > start;
  };
  auto literal = [&](std::string_view chars) {
    if (at < text.size() && chars.find(text[at]) != std::string_view::npos) {
      ++at;
      return true;
    }
    return false;
  };
  if (!digits() || !literal(".") || !digits() || !literal(".") || !digits()) return false;
  if (!literal("abcfpx") || !digits()) return false;
  // Once this "c" is taken, digits must follow, so "2022.3.22f1c" is rejected.
  if (at < text.size() && text[at] == 'c') {
    ++at;
    if (!digits()) return false;
  }
  return at == text.size() || text[at] == '-';
}

// Every component except the root ends with a NUL, which no path can contain, so "ab/c" and "a/bc"
// get different keys. "/a//b/" becomes "/", "a" NUL, "b" NUL, the same as "/a/b", while "a/b"
// lacks the leading "/" and stays distinct.
std::string path_key(const fs::path& path) {
  const std::string& text = path.native();
  std::string key;
  for (const auto& component : base::paths::native::components(text)) {
    switch (component.kind) {
      case base::paths::ComponentKind::RootDir: key += '/'; continue;
      case base::paths::ComponentKind::Prefix: {
        std::string prefix(component.text);
        // A drive letter compares in upper case; nothing else changes case.
        if (component.prefix && component.prefix->kind == base::paths::PrefixKind::Disk && !prefix.empty() &&
            prefix[0] >= 'a' && prefix[0] <= 'z') {
          prefix[0] = static_cast<char>(prefix[0] - 'a' + 'A');
        }
        // A prefix can hold separators of its own, so they are brought to one form here.
        for (char& c : prefix) {
          if (c == '/') c = '\\';
        }
        key += prefix;
        key += '\0';
        continue;
      }
      default: key.append(component.text); key += '\0';
    }
  }
  return key;
}

// Compares text only and does not ask the file system, so a link to a folder and the folder itself
// count as different.
bool same_path(const fs::path& a, const fs::path& b) { return path_key(a) == path_key(b); }

// Works in two stages: the listing is filtered one entry at a time, then the remaining candidates
// are probed in parallel. Errors in the first stage end the scan, while a failed probe costs only
// its own editor.
base::IoResult<std::vector<FoundEditor>> find_editors_in_folder(const io::EnvironmentIo& io, const fs::path& folder) {
  auto listing = io.read_dir(folder);
  if (!listing) {
    if (listing.error().kind() == IoErrorKind::NotFound) return std::vector<FoundEditor>{};
    return std::unexpected(listing.error());
  }
  std::vector<fs::path> candidates;
  // next gives none at the end of the listing; a value that is present can still be an error for
  // that entry.
  while (auto next = (*listing)->next()) {
    if (!*next) return std::unexpected((*next).error());
    const io::DirEntry& entry = **next;
    const std::string& name = entry.file_name();
    if (!base::unicode::is_valid_utf8(name)) continue;
    auto type = entry.file_type();
    if (!type) return std::unexpected(type.error());
    // file_type does not follow links, so a link is not a folder here.
    if (!type->is_dir || !looks_like_unity_version(name)) continue;
    fs::path candidate = folder / name;
    // Keeps folders without an executable from taking up a probe task.
    if (!io.is_file(unity_exe_in_folder(candidate))) continue;
    candidates.push_back(std::move(candidate));
  }

  // The probes borrow io and candidates by reference, so candidates must not change until fan_out
  // has returned. Results are matched to candidates by index, which keeps the listing order
  // whichever probe ends first.
  auto probed = base::tasks::fan_out(base::tasks::shared_pool(), candidates.size(),
                                     base::tasks::FanOutOptions{.max_in_flight = kMaxProbesInFlight},
                                     [&](std::size_t i) { return probe_editor_folder(io, candidates[i]); });
  // A probe reports its own failure as none, so an error here concerns the fan-out as a whole.
  if (!probed) return std::unexpected(probed.error());
  std::vector<FoundEditor> found;
  for (auto& editor : *probed) {
    if (editor) found.push_back(std::move(*editor));
  }
  return found;
}

std::vector<FoundEditor> read_hub_editors_file(const io::EnvironmentIo& io, const std::vector<fs::path>& folders) {
  std::vector<FoundEditor> found;
  auto file = read_first_hub_file(io, folders, "editors-v2.json", parse_editors_v2);
  if (!file) return found;
  for (auto& record : file->data) {
    auto version = version::UnityVersion::parse(record.version);
    if (!version) continue;
    EditorArchitecture architecture = architecture_from_text(record.architecture);
    // Each location becomes an editor of its own with the same version and architecture. It is
    // taken as the path of the executable itself, and nothing here checks that it exists.
    for (auto& location : record.location) {
      found.push_back(FoundEditor{base::paths::from_utf8(location), *version, architecture});
    }
  }
  return found;
}

base::IoResult<HubEditorList> load_editors_from_hub_files(const io::EnvironmentIo& io, const HubLocations& locations) {
  std::optional<std::string> machine_wide;
  // A file that names no location leaves the earlier value alone. An empty string does count as
  // named: it replaces an earlier location and is then ignored below, leaving no machine-wide
  // folder.
  auto take = [&](const std::optional<UnityHubSettings>& settings) {
    if (settings && settings->machine_wide_secondary_install_location) {
      machine_wide = settings->machine_wide_secondary_install_location;
    }
  };
  // The order of the three take calls is the precedence. If settings.json names "/a",
  // services-config.json names "/b" and Settings names none, "/b" is used.
  take(read_first_hub_file(io, locations.data_folders, "settings.json", parse_unity_hub_settings));
  {
    std::optional<UnityHubSettings> services;
    if (auto text = read_file(io, locations.machine_config_folder / "services-config.json")) {
      if (auto parsed = parse_unity_hub_settings(*text)) services = std::move(*parsed);
    }
    take(services);
  }
  take(read_first_hub_file(io, locations.data_folders, "Settings", parse_unity_hub_settings));

  std::optional<fs::path> secondary;
  auto secondary_file = read_first_hub_file(io, locations.data_folders, "secondaryInstallPath.json", parse_json_string);
  // An empty string in secondaryInstallPath.json counts as no choice and lets the machine-wide
  // location apply.
  if (secondary_file && !secondary_file->empty()) {
    secondary = base::paths::from_utf8(*secondary_file);
  } else if (machine_wide && !machine_wide->empty()) {
    secondary = base::paths::from_utf8(*machine_wide);
  }

  auto in_default = find_editors_in_folder(io, locations.default_install_folder);
  if (!in_default) return std::unexpected(in_default.error());
  std::vector<FoundEditor> in_secondary;
  // The merge below does not compare the two scans with each other, so scanning one folder under
  // two spellings would list its editors twice.
  if (secondary && !same_path(*secondary, locations.default_install_folder)) {
    auto scanned = find_editors_in_folder(io, *secondary);
    if (!scanned) return std::unexpected(scanned.error());
    in_secondary = std::move(*scanned);
  }
  std::vector<FoundEditor> listed = read_hub_editors_file(io, locations.data_folders);

  std::unordered_set<EditorKey, EditorKeyHash> scanned_keys;
  HubEditorList merged;
  // Scanned editors are all kept, even two with the same key, and the default folder's come first.
  for (const auto* editors : {&*in_default, &in_secondary}) {
    for (const auto& editor : *editors) {
      scanned_keys.insert(key_of(editor));
      merged.push_back(HubEditor{editor.version, editor.exe});
    }
  }
  // With 2022.3.22f1 scanned as x86_64, a listed 2022.3.22f1 without an architecture is dropped,
  // but a listed arm64 one is kept. Listed keys are not added to the set, so one version listed at
  // two paths stays twice.
  for (auto& editor : listed) {
    if (scanned_keys.contains(key_of(editor))) continue;
    merged.push_back(HubEditor{editor.version, std::move(editor.exe)});
  }
  return merged;
}

}  // namespace brumo_vpm::unity_hub
