/*
 * Finds the files and folders in a project that the given packages declare as legacy. Declarations
 * are first collected as entries, then each declared path is checked in parallel. Entries whose
 * path leads nowhere but which carry a GUID are looked up in a second pass over the .meta files
 * below Assets. Both passes fill the same two maps, one for files and one for folders, which
 * become the result.
 */
#include "core/unity_project/legacy_assets.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/tasks.hpp"
#include "base/unicode.hpp"
#include "core/unity_project/unity_project.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::unity_project {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::find_legacy_assets";

enum class AssetKind { Folder, File };

struct Entry {
  std::string package_name;
  std::string path;  // as declared
  std::optional<Guid> guid;
  AssetKind kind;
};

// Where the check of one entry's declared path led.
struct PathOutcome {
  // SearchByGuid is chosen only for an entry that has a GUID; find_legacy_assets dereferences it
  // on that ground. Drop ends the entry without a second chance.
  enum { Found, SearchByGuid, Drop } result;
  fs::path path;  // the normalised path when found
};

// Anything but a folder is a file asset, removed as one.
bool has_kind(const io::FileMetadata& metadata, AssetKind kind) {
  return metadata.is_dir == (kind == AssetKind::Folder);
}

// The components of a relative path, without "." and empty ones.
std::vector<std::string> plain_components(const fs::path& path) {
  // "Assets/./Foo/" gives {"Assets", "Foo"}, so spellings of one path compare equal. A ".." is
  // kept as a component.
  std::vector<std::string> out;
  for (const auto& component : path) {
    auto text = component.string();
    if (text.empty() || text == ".") continue;
    out.push_back(std::move(text));
  }
  return out;
}

void collect_entries(const UnityProject& project, std::span<const environment::PackageInfo> packages, AssetKind kind,
                     std::vector<Entry>& out) {
  for (const auto& package : packages) {
    const auto& manifest = *package.json;
    const auto& declared = kind == AssetKind::Folder ? manifest.legacy_folders : manifest.legacy_files;
    if (declared.empty()) continue;
    const auto* installed = project.get_installed_package(manifest.name);
    for (const auto& [path, guid_text] : declared) {
      if (installed != nullptr) {
        const auto& installed_declared =
            kind == AssetKind::Folder ? installed->legacy_folders : installed->legacy_files;
        // Only the path is compared, so an asset the installed version already declared is skipped
        // even if its GUID differs.
        if (installed_declared.contains(path)) {
          base::log_debug(kLogTarget, "skipping legacy asset {} for {} because it's defined in installed version", path,
                          manifest.name);
          continue;
        }
      }
      std::optional<Guid> guid;
      if (guid_text) guid = parse_guid_hex(*guid_text);
      out.push_back({manifest.name, path, guid, kind});
    }
  }
}

// Tests both conventions on every platform, since a manifest can be written on another system:
// "C:/x" and "/x" both count.
bool is_absolute_anywhere(std::string_view path) {
  return base::paths::windows::is_absolute(path) || base::paths::posix::is_absolute(path);
}

PathOutcome check_declared_path(const io::EnvironmentIo& io, const Entry& entry,
                                const std::set<std::string, std::less<>>& installing) {
  std::string normalized = entry.path;
  // Done before any check, so that "Assets\Foo" is split into components also where a backslash is
  // an ordinary character.
  std::replace(normalized.begin(), normalized.end(), '\\', '/');
  if (is_absolute_anywhere(normalized)) return {PathOutcome::Drop, {}};
  // The outcome when the path does not lead to the asset: the GUID search if there is a GUID,
  // otherwise nothing. Absolute and protected paths bypass it and are dropped even with a GUID.
  auto fallback = PathOutcome{entry.guid ? PathOutcome::SearchByGuid : PathOutcome::Drop, {}};
  if (!is_safe_assets_or_packages_path(normalized)) return fallback;
  fs::path path(normalized);
  if (is_protected_legacy_path(path, installing)) {
    base::log_warn(
        kLogTarget,
        "refusing legacy asset {} of {}: it would delete a whole package or root folder, or a project manifest",
        entry.path, entry.package_name);
    return {PathOutcome::Drop, {}};
  }
  auto metadata = io.metadata(path);
  if (!metadata || !has_kind(*metadata, entry.kind)) return fallback;
  if (entry.guid && plain_components(path) == std::vector<std::string>{"Assets", "ZudonSharp"}) {
    // A newer copy of this folder comes from another package; only the copy
    // whose .meta carries the declared GUID is the legacy one.
    auto meta_guid = read_meta_guid(io, fs::path(normalized + ".meta"));
    // A .meta that is missing or has no readable GUID does not rule the folder out; only a
    // different GUID does.
    if (meta_guid && *meta_guid != *entry.guid) return fallback;
  }
  return {PathOutcome::Found, std::move(path)};
}

}  // namespace

// Whether removing this path would take away too much. While "foo" is being installed,
// "Packages/foo" and anything below it are protected, whereas "Packages/bar" is not. An empty
// path, "Assets" and "Packages" always are.
bool is_protected_legacy_path(const fs::path& path, const std::set<std::string, std::less<>>& installing) {
  auto components = plain_components(path);
  if (components.empty()) return true;
  if (components.size() == 1) return components[0] == "Assets" || components[0] == "Packages";
  if (components[0] != "Packages") return false;
  if (installing.contains(components[1])) return true;
  if (components.size() != 2) return false;
  // File systems that ignore letter case find the manifests under any case.
  const auto name = base::unicode::to_lower(components[1]);
  return name == "vpm-manifest.json" || name == "manifest.json";
}

// Returns the GUID from the first line that starts with "guid: ", reading only as far as needed.
// An indented key does not match.
std::optional<Guid> read_meta_guid(const io::EnvironmentIo& io, const fs::path& path) {
  auto file = io.open(path);
  if (!file) return std::nullopt;
  std::string pending;  // bytes read and not yet taken as lines, from `start` on
  std::size_t start = 0;
  char buffer[8192];
  bool at_end = false;
  while (true) {
    auto newline = pending.find('\n', start);
    if (newline == std::string::npos && !at_end) {
      // Dropping the lines already taken keeps the buffer down to one unfinished line plus the
      // next chunk.
      pending.erase(0, start);
      start = 0;
      auto read = (*file)->read(buffer, sizeof buffer);
      if (!read) return std::nullopt;
      if (*read == 0) at_end = true;
      pending.append(buffer, *read);
      continue;
    }
    // Reached with nothing left only at the end of the file; a last line without a newline is
    // still examined before that.
    if (start == pending.size()) return std::nullopt;
    std::size_t end = newline == std::string::npos ? pending.size() : newline + 1;
    std::string_view line(pending.data() + start, end - start);
    // Whole lines are checked, never raw chunks, so a character split between two reads is not
    // mistaken for invalid text. An invalid line ends the search, even if a GUID would follow.
    if (!base::unicode::is_valid_utf8(line)) return std::nullopt;
    // The line still holds its line ending, which the trim removes along with other white space.
    if (line.starts_with("guid: ")) return parse_guid_hex(base::unicode::trim_white_space(line.substr(6)));
    start = end;
  }
}

FoundLegacyAssets find_legacy_assets(const UnityProject& project, std::span<const environment::PackageInfo> packages,
                                     const std::set<std::string, std::less<>>& installing) {
  std::vector<Entry> entries;
  collect_entries(project, packages, AssetKind::Folder, entries);
  collect_entries(project, packages, AssetKind::File, entries);
  if (entries.empty()) {
    base::log_debug(kLogTarget, "There are no legacy assets");
    return {};
  }

  base::log_debug(kLogTarget, "Collecting legacy assets by Path notation");
  const auto& io = project.io();
  // Sized beforehand so that each task writes only its own slot and needs no lock.
  std::vector<PathOutcome> outcomes(entries.size());
  (void)base::tasks::fan_out(base::tasks::shared_pool(), entries.size(), {}, [&](std::size_t index) {
    outcomes[index] = check_declared_path(io, entries[index], installing);
  });

  // Paths compare component by component; a later entry for the same path
  // or GUID takes it over.
  std::map<fs::path, std::string> found_files;
  std::map<fs::path, std::string> found_folders;
  auto found_map = [&](AssetKind kind) -> std::map<fs::path, std::string>& {
    return kind == AssetKind::File ? found_files : found_folders;
  };
  std::map<Guid, std::pair<std::string, AssetKind>> by_guid;
  // Runs in entry order after the checks, so which entry wins does not depend on task timing.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (outcomes[i].result == PathOutcome::Found) {
      found_map(entries[i].kind).insert_or_assign(outcomes[i].path, entries[i].package_name);
    } else if (outcomes[i].result == PathOutcome::SearchByGuid) {
      by_guid.insert_or_assign(*entries[i].guid, std::pair(entries[i].package_name, entries[i].kind));
    }
  }

  if (!by_guid.empty()) {
    base::log_debug(kLogTarget, "Collecting legacy assets with GUID");
    std::mutex mutex;
    utils::walk_dir_parallel(base::tasks::shared_pool(), io, "Assets", [&](utils::WalkItem item) {
      if (item.path.extension() != ".meta") return;
      auto guid = read_meta_guid(io, item.path);
      if (!guid) return;
      auto asset = item.path;
      // Strips only the last extension: "Assets/Foo.prefab.meta" becomes "Assets/Foo.prefab".
      asset.replace_extension();
      auto metadata = io.metadata(asset);
      if (!metadata) return;
      auto kind = metadata->is_dir ? AssetKind::Folder : AssetKind::File;
      // Taken after the file reads so that those stay parallel. It guards `by_guid` and both found
      // maps.
      std::lock_guard lock(mutex);
      auto wanted = by_guid.find(*guid);
      if (wanted == by_guid.end() || wanted->second.second != kind) return;
      found_map(kind).insert_or_assign(asset, std::move(wanted->second.first));
      // The first matching asset uses up the GUID, so a second one carrying the same GUID is
      // ignored. An asset of the wrong kind returned earlier and left the entry for others.
      by_guid.erase(wanted);
    });
  }

  FoundLegacyAssets result;
  // The maps are ordered, so each list comes out sorted by path and without duplicates.
  for (auto& [path, package] : found_files) result.files.push_back({path, std::move(package)});
  for (auto& [path, package] : found_folders) result.folders.push_back({path, std::move(package)});
  return result;
}

}  // namespace brumo_vpm::unity_project
