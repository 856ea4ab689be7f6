/*
 * Translates settings.json into VpmSettings and back. Reading takes the members in the order the
 * file has them: a name found in kKeys gives a Key, by which read_member fills one field, and any
 * other member goes into rest. Writing uses a fixed order instead, with rest at the end. Key,
 * kKeys, read_member and VpmSettings::serialize each list the known members, so a new one has to
 * be added to all four. Both directions stop at the first error and pass it up.
 */
#include "core/environment/vpm_settings.hpp"

#include <array>

#include "base/paths.hpp"
#include "core/json/record.hpp"

namespace brumo_vpm::environment {

namespace fs = std::filesystem;

// Through the UTF-8 conversions of base/paths: a plain string conversion would
// take the text in the system code page on Windows and garble non-ASCII paths.
json::Result<fs::path> read_path_value(json::Reader& reader) {
  auto text = reader.read_str("path string");
  if (!text) return std::unexpected(std::move(text.error()));
  return base::paths::from_utf8(*text);
}

base::IoResult<std::string> path_text(const fs::path& path) {
  auto text = base::paths::to_utf8(path);
  if (!text) return std::unexpected(base::IoError(base::IoErrorKind::InvalidData, std::string(kInvalidUtf8Path)));
  return std::move(*text);
}

// ---------------------------------------------------------------- UserRepoSetting

json::Result<UserRepoSetting> UserRepoSetting::deserialize(json::Reader& reader) {
  UserRepoSetting out;
  auto done = json::read_record(
      reader, "UserRepoSetting", {},
      json::required("localPath",
                     [&](json::Reader& r) -> json::Result<void> {
                       auto path = read_path_value(r);
                       if (!path) return std::unexpected(std::move(path.error()));
                       out.local_path = std::move(*path);
                       return {};
                     }),
      json::optional("name", json::into(out.name)),
      json::optional("url",
                     [&](json::Reader& r) -> json::Result<void> {
                       return json::read_nullable(r, out.url, [](json::Reader& r) -> json::Result<url::Url> {
                         auto text = r.read_str("a string representing an URL");
                         if (!text) return std::unexpected(std::move(text.error()));
                         auto parsed = url::Url::parse(*text);
                         if (!parsed) {
                           // Joins the parser's message and the refused text in quotes: a message
                           // of bad and a value of foo give bad: "foo". The text comes from the
                           // file, so it is escaped first.
                           std::string message(parsed.error().message());
                           message += ": \"";
                           json::append_debug_escaped(message, *text);
                           message += '"';
                           return std::unexpected(r.custom(std::move(message)));
                         }
                         return std::move(*parsed);
                       });
                     }),
      json::optional("id", json::into(out.id)), json::optional("headers", [&](json::Reader& r) -> json::Result<void> {
        auto headers = records::read_header_map(r);
        if (!headers) return std::unexpected(std::move(headers.error()));
        out.headers = std::move(*headers);
        return {};
      }));
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

base::IoResult<void> UserRepoSetting::serialize(json::Writer& w) const {
  // Converted before the object is begun, so a path that fails leaves no half-written entry.
  // VpmSettings::serialize has already opened the surrounding array by then, so its text is
  // incomplete all the same.
  auto path = path_text(local_path);
  if (!path) return std::unexpected(std::move(path.error()));
  w.begin_object();
  w.key("localPath");
  w.string(*path);
  if (name) {
    w.key("name");
    w.string(*name);
  }
  if (url) {
    w.key("url");
    // Writes the parsed URL's text, which may be spelled differently from the string that was
    // read.
    w.string(url->href());
  }
  if (id) {
    w.key("id");
    w.string(*id);
  }
  w.key("headers");
  records::write_header_map(w, headers);
  w.end_object();
  return {};
}

// ---------------------------------------------------------------- VpmSettings

namespace {

// The known members as positions in kKeys. deserialize_tracked casts the index of a matching name
// to this type, so both lists must keep the same order: lastUIState is entry 6 and LastUiState has
// the value 6. Swapping two names in one list alone would send values to the wrong fields. Count
// must stay last, as it sizes the array.
enum class Key {
  PathToUnityExe,
  PathToUnityHub,
  UserProjects,
  UnityEditors,
  PreferredUnityEditors,
  DefaultProjectPath,
  LastUiState,
  SkipUnityAutoFind,
  UserPackageFolders,
  WindowSizeData,
  SkipRequirements,
  LastNewsUpdate,
  AllowPii,
  ProjectBackupPath,
  ShowPrereleasePackages,
  TrackCommunityRepos,
  SelectedProviders,
  LastSelectedProject,
  UserRepos,
  Count,
};

// Key::Count fixes the size at 19. A name too many does not compile, but a name too few does: the
// last element is then an empty string, which would match an empty key. Names are compared
// exactly, so allowPII would count as unknown.
constexpr std::array<std::string_view, static_cast<std::size_t>(Key::Count)> kKeys = {
    "pathToUnityExe",
    "pathToUnityHub",
    "userProjects",
    "unityEditors",
    "preferredUnityEditors",
    "defaultProjectPath",
    "lastUIState",
    "skipUnityAutoFind",
    "userPackageFolders",
    "windowSizeData",
    "skipRequirements",
    "lastNewsUpdate",
    "allowPii",
    "projectBackupPath",
    "showPrereleasePackages",
    "trackCommunityRepos",
    "selectedProviders",
    "lastSelectedProject",
    "userRepos",
};

// Looks at the kind first, since get_object below requires an object; null or an array ends in a
// type error. Repeated keys inside the object do not fail, unlike repeated listed keys at the top
// level. On failure out keeps its old content.
json::Result<void> read_object(json::Reader& r, boost::json::object& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind != json::ValueKind::Object) return std::unexpected(r.type_error("a map"));
  auto value = r.read_value(json::DuplicateKeys::LastInPlace);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(value->get_object());
  return {};
}

json::Result<std::vector<std::string>> read_strings(json::Reader& r) {
  std::vector<std::string> out;
  auto done = json::into(out)(r);
  if (!done) return std::unexpected(std::move(done.error()));
  return out;
}

// Reads the value of one known member into its field. deserialize_tracked calls this at most once
// for each key, so the cases that append to a list start from an empty one.
json::Result<void> read_member(json::Reader& r, Key key, VpmSettings& s) {
  switch (key) {
    case Key::PathToUnityExe: return json::into(s.path_to_unity_exe)(r);
    case Key::PathToUnityHub: return json::into(s.path_to_unity_hub)(r);
    case Key::UserProjects: return json::read_nullable(r, s.user_projects, read_strings);
    case Key::UnityEditors: return json::into(s.unity_editors)(r);
    case Key::PreferredUnityEditors: return read_object(r, s.preferred_unity_editors);
    case Key::DefaultProjectPath: return json::into(s.default_project_path)(r);
    case Key::LastUiState: return json::into(s.last_ui_state)(r);
    case Key::SkipUnityAutoFind: return json::into(s.skip_unity_auto_find)(r);
    case Key::UserPackageFolders:
      return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
        auto path = read_path_value(r);
        if (!path) return std::unexpected(std::move(path.error()));
        s.user_package_folders.push_back(std::move(*path));
        return {};
      });
    case Key::WindowSizeData: return read_object(r, s.window_size_data);
    case Key::SkipRequirements: return json::into(s.skip_requirements)(r);
    case Key::LastNewsUpdate: return json::into(s.last_news_update)(r);
    case Key::AllowPii: return json::into(s.allow_pii)(r);
    case Key::ProjectBackupPath: return json::into(s.project_backup_path)(r);
    case Key::ShowPrereleasePackages: return json::into(s.show_prerelease_packages)(r);
    case Key::TrackCommunityRepos: return json::into(s.track_community_repos)(r);
    case Key::SelectedProviders: return json::into(s.selected_providers)(r);
    case Key::LastSelectedProject: return json::into(s.last_selected_project)(r);
    case Key::UserRepos:
      return json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
        auto entry = UserRepoSetting::deserialize(r);
        if (!entry) return std::unexpected(std::move(entry.error()));
        s.user_repos.push_back(std::move(*entry));
        return {};
      });
    case Key::Count: break;
  }
  return {};
}

void write_optional_text(json::Writer& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

void write_strings(json::Writer& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const auto& s : list) w.string(s);
  w.end_array();
}

// Writes the members without braces, so that rest can go into the object VpmSettings::serialize
// already has open; write_object adds the braces for a nested one.
void write_object_members(json::Writer& w, const boost::json::object& object) {
  for (const auto& member : object) {
    w.key(member.key());
    w.value(member.value());
  }
}

void write_object(json::Writer& w, const boost::json::object& object) {
  w.begin_object();
  write_object_members(w, object);
  w.end_object();
}

}  // namespace

// Members that the file leaves out are no error: their fields keep the defaults, so an empty
// object gives a default VpmSettings.
json::Result<VpmSettings> VpmSettings::deserialize_tracked(json::Reader& r) {
  VpmSettings out;
  auto begun = r.begin_object("struct AsJson");
  if (!begun) return std::unexpected(std::move(begun.error()));
  std::array<bool, kKeys.size()> seen{};
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // Searches the names in order. For userRepos the index stops at 18; for an unlisted name it
    // runs to 19, the size of kKeys, which marks the member as unknown.
    std::size_t index = 0;
    while (index < kKeys.size() && kKeys[index] != **key) ++index;
    if (index == kKeys.size()) {
      std::string name(**key);
      auto value = r.read_value(json::DuplicateKeys::LastInPlace);
      if (!value) return std::unexpected(std::move(value.error()));
      // A repeated key takes the later value at the place of its first occurrence.
      out.rest.insert_or_assign(name, std::move(*value));
      continue;
    }
    // Checked before the value is read, so that a second userRepos is refused instead of being
    // appended to the first.
    if (seen[index]) return std::unexpected(r.duplicate_field(**key));
    seen[index] = true;
    auto done = read_member(r, static_cast<Key>(index), out);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  return out;
}

json::Result<VpmSettings> VpmSettings::deserialize_tracked(std::string_view text) {
  json::Reader reader(text);
  return deserialize_tracked(reader);
}

// The key texts are spelled out here again and have to match kKeys letter by letter. One that
// differs would be read back as an unknown member, and its field would lose its value on the next
// load.
base::IoResult<void> VpmSettings::serialize(json::Writer& w) const {
  w.begin_object();
  w.key("pathToUnityExe");
  w.string(path_to_unity_exe);
  w.key("pathToUnityHub");
  w.string(path_to_unity_hub);
  if (user_projects) {
    w.key("userProjects");
    write_strings(w, *user_projects);
  }
  w.key("unityEditors");
  write_strings(w, unity_editors);
  w.key("preferredUnityEditors");
  write_object(w, preferred_unity_editors);
  w.key("defaultProjectPath");
  write_optional_text(w, default_project_path);
  w.key("lastUIState");
  w.integer(last_ui_state);
  w.key("skipUnityAutoFind");
  w.boolean(skip_unity_auto_find);
  w.key("userPackageFolders");
  w.begin_array();
  for (const auto& folder : user_package_folders) {
    auto text = path_text(folder);
    if (!text) return std::unexpected(std::move(text.error()));
    w.string(*text);
  }
  w.end_array();
  w.key("windowSizeData");
  write_object(w, window_size_data);
  w.key("skipRequirements");
  w.boolean(skip_requirements);
  w.key("lastNewsUpdate");
  w.string(last_news_update);
  w.key("allowPii");
  w.boolean(allow_pii);
  w.key("projectBackupPath");
  write_optional_text(w, project_backup_path);
  w.key("showPrereleasePackages");
  w.boolean(show_prerelease_packages);
  w.key("trackCommunityRepos");
  w.boolean(track_community_repos);
  w.key("selectedProviders");
  w.integer(selected_providers);
  w.key("lastSelectedProject");
  w.string(last_selected_project);
  w.key("userRepos");
  w.begin_array();
  for (const auto& repo : user_repos) {
    auto written = repo.serialize(w);
    if (!written) return written;
  }
  w.end_array();
  // Keeps unknown members in the file, though they move behind the known ones: an unknown key that
  // stood first is written last. After a load they cannot repeat a key written above, because
  // deserialize_tracked puts only unlisted names into rest.
  write_object_members(w, rest);
  w.end_object();
  return {};
}

base::IoResult<std::string> VpmSettings::to_json_text() const {
  json::Writer writer(json::Layout::Pretty);
  auto written = serialize(writer);
  // Returns before take, so the unfinished text of a failed serialize never reaches the caller.
  if (!written) return std::unexpected(std::move(written.error()));
  return writer.take();
}

}  // namespace brumo_vpm::environment
