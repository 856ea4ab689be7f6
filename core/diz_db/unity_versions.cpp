/*
 * Keeps the known Unity editors as documents in one collection and reconciles them with a Unity
 * Hub list. Records read their members leniently from the underlying document, so damaged entries
 * can still be listed. Both adding by hand and the sync insert through the same function; the sync
 * also deletes and updates stored records. Changes are made on the given connection, and the
 * caller has to save it afterwards.
 */
#include "core/diz_db/unity_versions.hpp"

#include <string>
#include <unordered_set>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text_escape.hpp"
#include "base/unicode.hpp"
#include "core/diz_db/detail/db_errors.hpp"
#include "core/utils/file_utils.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;

constexpr std::string_view kLogTarget = "brumo_vpm::environment::unity_management";
constexpr std::string_view kPath = "Path";
constexpr std::string_view kVersion = "Version";
constexpr std::string_view kLoadedFromHub = "LoadedFromHub";

}  // namespace

// The document has no "_id" yet; it is generated on insertion.
UnityVersionRecord UnityVersionRecord::create(std::string_view path, std::optional<version::UnityVersion> version,
                                              bool loaded_from_hub) {
  BsonDocument document;
  document.insert(std::string(kPath), BsonValue(path));
  document.insert_optional(std::string(kVersion), version ? std::optional(version->to_string()) : std::nullopt);
  document.insert(std::string(kLoadedFromHub), BsonValue(loaded_from_hub));
  return UnityVersionRecord(std::move(document));
}

// An empty string is returned as an empty view, not as nullopt. The view points at the text inside
// the document, so it must not outlive it.
std::optional<std::string_view> UnityVersionRecord::path() const {
  const std::string* text = document_.index(kPath).as_string();
  if (text == nullptr) return std::nullopt;
  return std::string_view(*text);
}

// There are two ways to nullopt: a member that is not text, and text the parser rejects, such as
// "2022.3".
std::optional<version::UnityVersion> UnityVersionRecord::version() const {
  const std::string* text = document_.index(kVersion).as_string();
  if (text == nullptr) return std::nullopt;
  return version::UnityVersion::parse(*text);
}

bool UnityVersionRecord::loaded_from_hub() const {
  const bool* flag = document_.index(kLoadedFromHub).as_boolean();
  return flag != nullptr && *flag;
}

std::vector<UnityVersionRecord> get_unity_versions(const DizDatabaseConnection& connection) {
  std::vector<UnityVersionRecord> records;
  auto query = connection.database().find_all(kUnityVersionsCollection);
  while (const BsonDocument* document = query.next()) records.emplace_back(*document);
  return records;
}

// Checks only the form of the path, neither that the file exists nor that it is already listed.
// Such entries stay until the next sync removes them.
base::IoResult<void> add_unity_version(DizDatabaseConnection& connection, std::string_view path,
                                       std::optional<version::UnityVersion> version) {
  if (!base::paths::native::is_absolute(path)) {
    return base::io_error(base::IoErrorKind::InvalidInput, "project path must be absolute");
  }
  return insert_unity_version(connection, path, version, false);
}

// Does not check the path itself; add_unity_version does so beforehand, while the sync passes on
// what the Hub listed.
base::IoResult<void> insert_unity_version(DizDatabaseConnection& connection, std::string_view path,
                                          std::optional<version::UnityVersion> version, bool loaded_from_hub) {
  std::vector<BsonDocument> documents;
  documents.push_back(UnityVersionRecord::create(path, version, loaded_from_hub).document());
  auto inserted = connection.database().insert(kUnityVersionsCollection, std::move(documents), detail::kObjectIdKeys);
  if (!inserted) {
    return std::unexpected(
        detail::refusal(connection, "adding the Unity editor " + base::escape_control(path), inserted.error()));
  }
  return {};
}

// Stored records are first sorted into delete, update or leave alone, then the changes are
// applied, and at last unmatched Hub editors are added. An error can come after the deletions were
// applied, so a caller that gets one should not save the connection.
base::IoResult<void> sync_unity_versions_with_hub(DizDatabaseConnection& connection,
                                                  const unity_hub::HubEditorList& editors,
                                                  const io::EnvironmentIo& io) {
  // Paths are compared by key on both sides, so that "hub/./2022.3.22f1/Unity/" from the Hub
  // matches a stored "hub//2022.3.22f1/Unity".
  std::unordered_set<std::string> hub_paths;
  for (const auto& editor : editors) hub_paths.insert(unity_hub::path_key(editor.exe));
  // Keys of the stored records that stay. It serves twice: to spot duplicates in the loop, and to
  // skip Hub editors that are already known.
  std::unordered_set<std::string> kept;
  std::vector<BsonValue> to_delete;
  std::vector<BsonDocument> to_update;

  // Every decision is made before the database changes.
  auto query = connection.database().find_all(kUnityVersionsCollection);
  for (const BsonDocument* document = query.next(); document != nullptr; document = query.next()) {
    const std::string* path = document->index(kPath).as_string();
    if (path == nullptr) {
      base::log_info(kLogTarget, "Removed Unity with invalid or empty path: {}", document->index("_id").debug_string());
      to_delete.push_back(document->index("_id"));
      continue;
    }
    std::filesystem::path as_path = base::paths::from_utf8(*path);
    // Tested before the duplicate check, so a record whose file is gone never claims a key.
    if (!io.is_file(as_path)) {
      base::log_info(kLogTarget, "Removed nonexistent Unity: {}", base::escaped(*path));
      to_delete.push_back(document->index("_id"));
      continue;
    }
    std::string key = unity_hub::path_key(as_path);
    // The insertion fails when an earlier record has the same key, so the first in query order
    // wins.
    if (!kept.insert(key).second) {
      base::log_info(kLogTarget, "Removed duplicate Unity: {}", base::escaped(*path));
      to_delete.push_back(document->index("_id"));
      continue;
    }
    bool in_hub = hub_paths.contains(key);
    std::string normal = base::paths::to_utf8_lossy(utils::normalize_path(as_path));

    // Filled only when something differs, so records already in order are not written. Copying the
    // whole document keeps its "_id" and any members unknown here.
    std::optional<BsonDocument> changed;
    if (normal != *path) {
      changed = *document;
      changed->insert(std::string(kPath), BsonValue(normal));
    }
    const bool* flag = document->index(kLoadedFromHub).as_boolean();
    // A missing or non-Boolean flag is written out even when the value is false, which the reader
    // would have assumed anyway.
    if (flag == nullptr || *flag != in_hub) {
      // The copy may already hold the new path and must not be replaced.
      if (!changed) changed = *document;
      changed->insert(std::string(kLoadedFromHub), BsonValue(in_hub));
    }
    if (changed) to_update.push_back(std::move(*changed));
  }

  auto& db = connection.database();
  db.delete_documents(kUnityVersionsCollection, to_delete);
  if (!to_update.empty()) {
    auto updated = db.update(kUnityVersionsCollection, std::move(to_update));
    if (!updated) {
      return std::unexpected(detail::refusal(connection, "updating the Unity editors", updated.error()));
    }
  }

  for (const auto& editor : editors) {
    auto text = base::paths::to_utf8(editor.exe);
    if (!text) {
      base::log_info(kLogTarget, "Ignoring Unity from Unity Hub with non-utf8 path: {}",
                     base::escaped(base::paths::to_utf8_lossy(editor.exe)));
      continue;
    }
    // Keys of editors added in this loop are not put into the set, so an editor listed twice is
    // added twice; the next sync drops the second.
    if (kept.contains(unity_hub::path_key(editor.exe))) continue;
    base::log_info(kLogTarget, "Adding Unity from Unity Hub: {}", base::escaped(*text));
    // The Hub's text is stored as given and the file is not looked for. The next sync normalizes
    // the path, or removes the record if the file does not exist.
    auto inserted = insert_unity_version(connection, *text, editor.version, true);
    if (!inserted) return inserted;
  }
  return {};
}

}  // namespace brumo_vpm::diz_db
