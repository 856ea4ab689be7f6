#pragma once
// One document of the collection "projects": the peer's fields at the top
// level and this program's own ones in the sub-document "brumo". Reading is
// lenient (a missing field, or one of another kind, reads as absent or as a
// fixed default); writing stores the kinds below. Field names match without
// regard to case; a field written where one exists keeps its place, a new one
// goes last, and every other member of the document stays as the peer wrote it.
//
//   Path          String     the project folder, absolute
//   UnityVersion  String     the Unity version's text, or Null
//   CreatedAt     DateTime
//   LastModified  DateTime   last opened in Unity or changed through this program
//   Type          Int32      the project type's number (0 Unknown ... 9 VpmStarter)
//   Favorite      Boolean
//   brumo         Document   unity_path (String), custom_unity_args (Array of
//                            Strings), cached_unity_version (String),
//                            unity_revision (String or Null), is_valid (Boolean)

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/unity_project/project_text.hpp"
#include "core/version/unity_version.hpp"
#include "litedb/bson/date_time.hpp"
#include "litedb/bson/document.hpp"

namespace brumo_vpm::diz_db {

using unity_project::ProjectType;

class ProjectRecord {
 public:
  // Path, UnityVersion, CreatedAt and LastModified (both now), Type and
  // Favorite false, in this order; no "_id" and no "brumo" yet.
  static ProjectRecord create(std::string_view path, std::optional<version::UnityVersion> unity_version,
                              ProjectType project_type);
  explicit ProjectRecord(litedb::bson::BsonDocument document) : document_(std::move(document)) {}

  std::optional<std::string_view> path() const;
  // The last component of the path: none when it ends in a root, a prefix or "..".
  std::optional<std::string_view> name() const;
  // Unknown for anything but an Int32 from 1 to 9.
  ProjectType project_type() const;
  bool favorite() const;
  std::optional<litedb::bson::DateTime> created_at() const;
  std::optional<litedb::bson::DateTime> last_modified() const;
  std::optional<version::UnityVersion> unity_version() const;
  // Only while brumo.cached_unity_version is exactly the stored UnityVersion text.
  std::optional<std::string_view> unity_revision() const;
  std::optional<std::string_view> unity_path() const;
  // None unless every element is a String.
  std::optional<std::vector<std::string>> custom_unity_args() const;
  std::optional<bool> is_valid() const;

  void set_favorite(bool favorite);
  // UnityVersion, then brumo.cached_unity_version (the same text) and
  // brumo.unity_revision (the revision or Null).
  void set_unity_version(const version::UnityVersion& unity_version, std::optional<std::string_view> revision);
  void set_unity_path(std::string_view path);
  void clear_unity_path();
  void set_custom_unity_args(std::span<const std::string> args);
  void clear_custom_unity_args();

  // The fields the project operations write directly.
  void set_path(std::string_view path);
  void set_last_modified(litedb::bson::DateTime time);
  void set_created_at(litedb::bson::DateTime time);
  void set_project_type(ProjectType project_type);
  void set_is_valid(bool valid);

  const litedb::bson::BsonDocument& document() const { return document_; }
  litedb::bson::BsonDocument& document() { return document_; }

 private:
  // The "brumo" sub-document for writing: made when missing, and put in place
  // of a value of another kind.
  litedb::bson::BsonDocument& brumo();
  // The "brumo" sub-document when it is one.
  const litedb::bson::BsonDocument* brumo_if_document() const;

  litedb::bson::BsonDocument document_;
};

// What the background refresh of the project list learned about one listed
// project; `loaded` is none when the project could not be loaded.
struct RealProjectInformation {
  struct Loaded {
    version::UnityVersion unity_version;
    std::optional<std::string> unity_revision;
    ProjectType project_type = ProjectType::Unknown;
  };
  std::string path;
  std::optional<Loaded> loaded;
};

}  // namespace brumo_vpm::diz_db
