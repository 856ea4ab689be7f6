#pragma once
// The Unity editors the user knows: the collection "unityVersions" of the
// peer's database, one document per editor executable with its version and
// whether Unity Hub supplied it.

#include <optional>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/diz_db/connection.hpp"
#include "core/io/environment_io.hpp"
#include "core/unity_hub/hub_data.hpp"
#include "core/version/unity_version.hpp"
#include "litedb/bson/document.hpp"

namespace brumo_vpm::diz_db {

// A document of "unityVersions": "Path" (text), "Version" (the version's text
// or Null), "LoadedFromHub" (Boolean). Reading is lenient: a key that is absent
// or of another kind reads as none (or false). Other keys are kept untouched.
class UnityVersionRecord {
 public:
  // The keys in the order "Path", "Version", "LoadedFromHub"; no "_id" yet.
  static UnityVersionRecord create(std::string_view path, std::optional<version::UnityVersion> version,
                                   bool loaded_from_hub);
  explicit UnityVersionRecord(litedb::bson::BsonDocument document) : document_(std::move(document)) {}

  std::optional<std::string_view> path() const;
  // None also for text that is not a Unity version.
  std::optional<version::UnityVersion> version() const;
  bool loaded_from_hub() const;

  const litedb::bson::BsonDocument& document() const { return document_; }

 private:
  litedb::bson::BsonDocument document_;
};

// Every record in "_id" order; none when the collection does not exist.
std::vector<UnityVersionRecord> get_unity_versions(const DizDatabaseConnection& connection);

// An editor the user chose. A relative path is InvalidInput "project path must
// be absolute" and adds nothing. No duplicate check.
base::IoResult<void> add_unity_version(DizDatabaseConnection& connection, std::string_view path,
                                       std::optional<version::UnityVersion> version);

// A new record with a fresh ObjectId; the collection is made when missing. No
// path or duplicate check.
base::IoResult<void> insert_unity_version(DizDatabaseConnection& connection, std::string_view path,
                                          std::optional<version::UnityVersion> version, bool loaded_from_hub);

// Brings the records in line with Unity Hub's list, in memory (the caller
// saves): a record without a text path, whose file is gone or that names the
// same editor as an earlier one (compared as paths) is removed; the others get
// their path in normal form and LoadedFromHub set to whether the Hub lists
// them; the Hub's editors that no kept record names are added with
// LoadedFromHub true. Versions of existing records never change. Each change
// is logged at Info.
base::IoResult<void> sync_unity_versions_with_hub(DizDatabaseConnection& connection,
                                                  const unity_hub::HubEditorList& editors, const io::EnvironmentIo& io);

}  // namespace brumo_vpm::diz_db
