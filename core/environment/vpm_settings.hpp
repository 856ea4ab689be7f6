#pragma once
// The Duzezuv Uvudirere's settings.json and its user repository entries. The
// file is shared with that program, so members this system does not know are
// carried through a load and a save.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/io_error.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "core/records/headers.hpp"
#include "core/url/url.hpp"

namespace brumo_vpm::environment {

using records::HeaderMap;

// A JSON string taken as a path exactly as written; any other value fails
// with "expected path string".
json::Result<std::filesystem::path> read_path_value(json::Reader& reader);

// The error of a writer that meets a path it cannot write as text.
inline constexpr std::string_view kInvalidUtf8Path = "path contains invalid UTF-8 characters";
// The path's text, or the InvalidData error kInvalidUtf8Path.
base::IoResult<std::string> path_text(const std::filesystem::path& path);

// One element of userRepos: a repository the user added.
struct UserRepoSetting {
  std::filesystem::path local_path;  // the repository's cache file
  std::optional<std::string> name;
  std::optional<url::Url> url;  // compared and written as its serialisation
  std::optional<std::string> id;
  HeaderMap headers;

  // An object (declared keys once each, localPath required, undeclared keys
  // dropped) or an array of the five values.
  static json::Result<UserRepoSetting> deserialize(json::Reader& reader);
  // Absent optional members are left out; headers is always written.
  base::IoResult<void> serialize(json::Writer& writer) const;

  friend bool operator==(const UserRepoSetting&, const UserRepoSetting&) = default;
};

// settings.json. Fields follow the file's keys in the order they are written;
// `rest` holds every other member in the order of its first occurrence.
struct VpmSettings {
  std::string path_to_unity_exe;
  std::string path_to_unity_hub;
  std::optional<std::vector<std::string>> user_projects;  // absent: key left out when writing
  std::vector<std::string> unity_editors;
  boost::json::object preferred_unity_editors;
  std::optional<std::string> default_project_path;  // absent: written as null
  std::int64_t last_ui_state = 0;
  bool skip_unity_auto_find = false;
  std::vector<std::filesystem::path> user_package_folders;
  boost::json::object window_size_data;
  bool skip_requirements = false;
  std::string last_news_update;
  bool allow_pii = false;
  std::optional<std::string> project_backup_path;  // absent: written as null
  bool show_prerelease_packages = false;
  bool track_community_repos = false;
  std::uint64_t selected_providers = 0;
  std::string last_selected_project;
  std::vector<UserRepoSetting> user_repos;
  boost::json::object rest;

  static constexpr std::string_view kShapeName = "AsJson";

  // Only an object is accepted. A listed key twice fails; another key twice
  // keeps its later value at the place of its first occurrence.
  static json::Result<VpmSettings> deserialize_tracked(json::Reader& reader);
  static json::Result<VpmSettings> deserialize_tracked(std::string_view text);
  // Fails only on a path that is not valid UTF-8; the writer's text is then
  // incomplete and must not be saved.
  base::IoResult<void> serialize(json::Writer& writer) const;
  // The whole file text in the core's JSON text form.
  base::IoResult<std::string> to_json_text() const;

  friend bool operator==(const VpmSettings&, const VpmSettings&) = default;
};

}  // namespace brumo_vpm::environment
