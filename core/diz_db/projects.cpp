/*
 * Works on the documents of the "projects" collection held in a connection's in-memory database,
 * matching them against given paths, loaded projects and the paths listed in the settings. The
 * bulk operations share one pattern: copy the collection with snapshot, work out the changes on
 * the copies, then hand the changed documents back in a single update or insert, where a refusal
 * by the database becomes an IoError. Where an operation both writes and deletes, the deletion
 * comes last, so a refused write returns before anything is removed. The upkeep steps compare
 * paths by exact text, while lookups by path normalise the text they are given first.
 */
#include "core/diz_db/projects.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text_escape.hpp"
#include "core/diz_db/detail/db_errors.hpp"
#include "core/environment/settings.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::bson::BsonDocument;
using litedb::bson::BsonType;
using litedb::bson::BsonValue;
using litedb::bson::DateTime;

constexpr std::string_view kManagementTarget = "brumo_vpm::environment::project_management";
constexpr std::string_view kCommandTarget = "QUELB::commands::environment::projects";
constexpr std::string_view kPathIndex = "Path";

std::unexpected<base::IoError> not_absolute() {
  return base::io_error(base::IoErrorKind::InvalidInput, "project path must be absolute");
}

// The text a path is stored and looked up under.
std::string normal_form(std::string_view path) { return base::paths::native::normalize(path); }

// Null when the document holds no string under "Path". The pointer leads into the document, so it
// must not be read after the document is moved from or its "Path" is replaced.
const std::string* stored_path(const BsonDocument& document) { return document.index("Path").as_string(); }

// Every document of "projects", in "_id" order, each made into a T.
template <class T>
std::vector<T> snapshot_as(const DizDatabaseConnection& connection) {
  std::vector<T> documents;
  // Most documents of the file are projects.
  documents.reserve(connection.database().documents.size());
  // The query walks the database's own documents. Copying them out lets callers move from the
  // results, and change the collection afterwards, without disturbing what is stored.
  auto query = connection.database().find_all(kProjectsCollection);
  while (const BsonDocument* document = query.next()) documents.emplace_back(*document);
  return documents;
}

std::vector<BsonDocument> snapshot(const DizDatabaseConnection& connection) {
  return snapshot_as<BsonDocument>(connection);
}

// An "_id" that update and delete can find a document by.
bool usable_id(const BsonValue& id) {
  return !id.is(BsonType::Null) && !id.is(BsonType::MinValue) && !id.is(BsonType::MaxValue);
}

// An empty batch succeeds without reaching the database, so callers may pass whatever they
// collected. The phrase in doing tells the error which operation was refused.
base::IoResult<void> update_all(DizDatabaseConnection& connection, std::vector<BsonDocument> documents,
                                const std::string& doing) {
  if (documents.empty()) return {};
  auto updated = connection.database().update(kProjectsCollection, std::move(documents));
  if (!updated) return std::unexpected(detail::refusal(connection, doing, updated.error()));
  return {};
}

base::IoResult<void> insert_all(DizDatabaseConnection& connection, std::vector<BsonDocument> documents,
                                const std::string& doing) {
  if (documents.empty()) return {};
  auto inserted = connection.database().insert(kProjectsCollection, std::move(documents), detail::kObjectIdKeys);
  if (!inserted) return std::unexpected(detail::refusal(connection, doing, inserted.error()));
  return {};
}

// The folder a project was loaded from, as its file access resolves it.
std::filesystem::path project_folder(const unity_project::UnityProject& project) {
  // A failed resolve gives an empty path. That is not absolute, so add_project answers it with the
  // same error as a relative folder.
  auto root = project.io().resolve(".");
  return root ? *root : std::filesystem::path();
}

ProjectRecord record_for(std::string_view path, const unity_project::UnityProject& project) {
  ProjectRecord record = ProjectRecord::create(path, project.unity_version(), project.detect_project_type());
  const auto& revision = project.unity_revision();
  // The version is set a second time to bring in the revision, which create does not take. The
  // view borrows the project's own string for the length of the call.
  record.set_unity_version(project.unity_version(),
                           revision ? std::optional<std::string_view>(*revision) : std::nullopt);
  return record;
}

}  // namespace

// The folder is checked before it is normalised, and no lookup is made for a record that already
// has the path. The path in the error text is escaped because a folder name may hold control
// characters.
base::IoResult<void> add_project(DizDatabaseConnection& connection, const unity_project::UnityProject& project) {
  std::filesystem::path folder = project_folder(project);
  if (!folder.is_absolute()) return not_absolute();
  auto text = base::paths::to_utf8(folder);
  if (!text) return base::io_error(base::IoErrorKind::InvalidData, "project path is not utf8");
  std::string path = normal_form(*text);
  ProjectRecord record = record_for(path, project);
  return insert_all(connection, {record.document()}, "adding the project " + base::escape_control(path));
}

// A null result means that nothing is stored under the path, which is not an error. A found
// document still belongs to the database, so the pointer is good only until the collection
// changes. Only the argument is normalised: a record stored as "/p/x/../a" is not found by that
// text, because the search is for "/p/a", until normalize_project_paths has rewritten it.
base::IoResult<const BsonDocument*> find_project_document(const DizDatabaseConnection& connection,
                                                          std::string_view path) {
  if (!base::paths::native::is_absolute(path)) return not_absolute();
  auto query = connection.database().find_by_index(kProjectsCollection, kPathIndex, BsonValue(normal_form(path)));
  return query.next();
}

// Has three outcomes: an error for a relative path, an empty optional for an unknown one, or a
// record copied from the stored document. Changes to the copy reach the database only through
// update_project.
base::IoResult<std::optional<ProjectRecord>> get_project(const DizDatabaseConnection& connection,
                                                         std::string_view path) {
  auto found = find_project_document(connection, path);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::nullopt;
  return ProjectRecord(**found);
}

std::vector<ProjectRecord> get_projects(const DizDatabaseConnection& connection) {
  return snapshot_as<ProjectRecord>(connection);
}

base::IoResult<void> update_project(DizDatabaseConnection& connection, const ProjectRecord& project) {
  // Without an "_id" to match on, the call succeeds and writes nothing, so success does not prove
  // that a document was stored.
  if (!usable_id(project.document().index("_id"))) return {};
  return update_all(connection, {project.document()},
                    "updating the project " + base::escape_control(project.path().value_or("")));
}

void remove_project(DizDatabaseConnection& connection, const ProjectRecord& project) {
  // The deletion takes a list of ids, so the span presents this local as a list of one. The "_id"
  // alone decides what is deleted; the record's path plays no part.
  BsonValue id = project.document().index("_id");
  connection.database().delete_documents(kProjectsCollection, std::span(&id, 1));
}

// Reads a copy, stamps it and writes it back by "_id". The path goes through get_project, so it is
// normalised first, and a relative one is an error even though an unknown one is not.
base::IoResult<void> update_project_last_modified(DizDatabaseConnection& connection, std::string_view path) {
  auto found = get_project(connection, path);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  (*found)->set_last_modified(DateTime::now());
  return update_project(connection, **found);
}

base::IoResult<void> update_project_information(DizDatabaseConnection& connection,
                                                std::vector<RealProjectInformation> projects) {
  // The values point into the projects parameter, which this function owns until it returns. The
  // keys are the paths as given, without normalising, so an entry spelled differently from the
  // stored text matches no record.
  std::unordered_map<std::string, const RealProjectInformation*> by_path;
  for (const auto& project : projects) by_path[project.path] = &project;

  std::vector<BsonDocument> changed;
  for (auto& document : snapshot(connection)) {
    const std::string* path = stored_path(document);
    if (path == nullptr) continue;
    auto entry = by_path.find(*path);
    if (entry == by_path.end()) continue;
    const RealProjectInformation& info = *entry->second;
    // From here path must not be read, since it points into the document that moves into the
    // record. The info reference stays good because it leads into projects.
    ProjectRecord record(std::move(document));
    const BsonDocument& stored = record.document();
    const BsonDocument* brumo = stored.index("brumo").as_document();
    bool written = false;
    auto text_equals = [](const BsonValue& value, std::string_view text) {
      const std::string* held = value.as_string();
      return held != nullptr && *held == text;
    };

    // A project that did not load keeps its stored version, revision and type; only its validity
    // is touched below.
    if (info.loaded) {
      std::string version = info.loaded->unity_version.to_string();
      if (info.loaded->unity_revision) {
        const std::string& revision = *info.loaded->unity_revision;
        // The version is held in two places, and all three fields must agree to count as
        // unchanged. If "UnityVersion" is already 2022.3.22f1 but cached_unity_version still says
        // 2022.3.6f1, all three are written again. The null test on brumo has to come before the
        // two reads through it.
        bool same = text_equals(stored.index("UnityVersion"), version) && brumo != nullptr &&
                    text_equals(brumo->index("cached_unity_version"), version) &&
                    text_equals(brumo->index("unity_revision"), revision);
        if (!same) {
          record.document().insert("UnityVersion", BsonValue(version));
          BsonDocument& sub = record.document().entry("brumo").into_document_mut();
          sub.insert("unity_revision", BsonValue(revision));
          sub.insert("cached_unity_version", BsonValue(version));
          written = true;
        }
      } else if (!text_equals(stored.index("UnityVersion"), version)) {
        // The revision stays: it no longer matches, so it is no longer read.
        record.document().insert("UnityVersion", BsonValue(version));
        written = true;
      }
      const std::int32_t* type = record.document().index("Type").as_int32();
      auto wanted = static_cast<std::int32_t>(info.loaded->project_type);
      // A "Type" that is missing or is not an int32 counts as different and is replaced.
      if (type == nullptr || *type != wanted) {
        record.set_project_type(info.loaded->project_type);
        written = true;
      }
    }
    bool valid = info.loaded.has_value();
    // Looked up again because the writes above may have created or changed the sub-document, so
    // the earlier brumo pointer can no longer be relied on.
    const BsonDocument* brumo_now = record.document().index("brumo").as_document();
    const bool* flag = brumo_now != nullptr ? brumo_now->index("is_valid").as_boolean() : nullptr;
    // A missing flag also counts as different, so a project that fails to load gets an explicit
    // false the first time it is matched.
    if (flag == nullptr || *flag != valid) {
      record.set_is_valid(valid);
      written = true;
    }
    if (written) changed.push_back(std::move(record.document()));
  }
  return update_all(connection, std::move(changed), "refreshing the project list");
}

// Compares the two lists by exact text. With A and B in the settings and B and C in the database,
// A gets a new record, C is deleted and B is left as it is, with its dates and favourite mark.
base::IoResult<void> migrate_projects_from_settings(DizDatabaseConnection& connection,
                                                    const environment::VpmSettings& settings) {
  if (!settings.user_projects) return {};
  std::vector<std::string> listed;
  std::unordered_set<std::string> listed_set;
  for (const auto& entry : *settings.user_projects) {
    if (!base::paths::native::is_absolute(entry)) {
      base::log_error(kManagementTarget, "Skipping relative path: {}", base::escaped(entry));
      continue;
    }
    // The set answers membership and the vector keeps the order of the settings; a path listed
    // twice is taken once.
    if (listed_set.insert(entry).second) listed.push_back(entry);
  }

  // Taken before the insert and used for both comparisons, so the deletion below considers only
  // records that were there at the start.
  std::vector<BsonDocument> stored = snapshot(connection);
  std::unordered_set<std::string> stored_paths;
  for (const auto& document : stored) {
    if (const std::string* path = stored_path(document)) stored_paths.insert(*path);
  }

  std::vector<BsonDocument> added;
  for (const auto& path : listed) {
    if (stored_paths.contains(path)) continue;
    auto project = unity_project::UnityProject::load(base::paths::from_utf8(path));
    // A project that does not load is still listed, without what only loading tells.
    ProjectRecord record =
        project ? record_for(path, *project) : ProjectRecord::create(path, std::nullopt, ProjectType::Unknown);
    added.push_back(std::move(record.document()));
  }
  // Must come before the deletion: if the insert is refused, the function returns with the old
  // records still in place.
  if (auto inserted = insert_all(connection, std::move(added), "adding the projects of settings.json"); !inserted) {
    return inserted;
  }

  std::vector<BsonValue> dropped;
  for (const auto& document : stored) {
    const std::string* path = stored_path(document);
    // A record without a readable path cannot match a listed one, so it is dropped as well.
    if (path != nullptr && listed_set.contains(*path)) continue;
    dropped.push_back(document.index("_id"));
  }
  connection.database().delete_documents(kProjectsCollection, dropped);
  return {};
}

// Groups the records by path, folds each group into its first record, then deletes the rest.
// Records without a string path belong to no group and are left alone. The order vector is needed
// because the map does not keep the order in which paths were met.
base::IoResult<void> dedup_projects(DizDatabaseConnection& connection) {
  std::vector<std::string> order;
  std::unordered_map<std::string, std::vector<BsonDocument>> groups;
  for (auto& document : snapshot(connection)) {
    const std::string* path = stored_path(document);
    if (path == nullptr) continue;
    auto [group, fresh] = groups.try_emplace(*path);
    // The path is copied into order before the document moves into its group, because path points
    // into that document.
    if (fresh) order.push_back(*path);
    group->second.push_back(std::move(document));
  }

  std::vector<BsonDocument> survivors;
  std::vector<BsonValue> duplicates;
  for (const auto& path : order) {
    auto& group = groups[path];
    if (group.size() < 2) continue;
    bool favorite = false;
    std::optional<DateTime> created;
    std::optional<DateTime> modified;
    // Two records created on days 5 and 3, last modified on days 7 and 9, with only the second a
    // favourite, give a favourite created on day 3 and modified on day 9. value_or makes the first
    // date found compare with itself, so a record without a date does not affect the result.
    for (const auto& document : group) {
      const bool* flag = document.index("Favorite").as_boolean();
      favorite = favorite || (flag != nullptr && *flag);
      if (const DateTime* at = document.index("CreatedAt").as_date_time()) {
        created = std::min(created.value_or(*at), *at);
      }
      if (const DateTime* at = document.index("LastModified").as_date_time()) {
        modified = std::max(modified.value_or(*at), *at);
      }
    }
    // A group where no record has a date keeps the survivor's own value.
    ProjectRecord survivor(std::move(group.front()));
    bool changed = false;
    const bool* flag = survivor.document().index("Favorite").as_boolean();
    if (flag == nullptr || *flag != favorite) {
      survivor.set_favorite(favorite);
      changed = true;
    }
    if (modified && survivor.last_modified() != modified) {
      survivor.set_last_modified(*modified);
      changed = true;
    }
    if (created && survivor.created_at() != created) {
      survivor.set_created_at(*created);
      changed = true;
    }
    if (changed) survivors.push_back(std::move(survivor.document()));
    // Starts at 1 because element 0 is the survivor and has already been moved from.
    for (std::size_t i = 1; i < group.size(); ++i) duplicates.push_back(group[i].index("_id"));
  }
  // The merged values are written before the duplicates go, so a refusal leaves every record of
  // the group stored.
  if (auto updated = update_all(connection, std::move(survivors), "merging projects with one path"); !updated) {
    return updated;
  }
  connection.database().delete_documents(kProjectsCollection, duplicates);
  return {};
}

base::IoResult<void> normalize_project_paths(DizDatabaseConnection& connection) {
  std::vector<BsonDocument> changed;
  for (auto& document : snapshot(connection)) {
    const std::string* path = stored_path(document);
    if (path == nullptr) continue;
    std::string normal = normal_form(*path);
    // Records already in normal form are skipped, so a list in good order causes no write. A path
    // such as "/p/./a" is rewritten to "/p/a".
    if (normal == *path) continue;
    document.insert("Path", BsonValue(std::move(normal)));
    changed.push_back(std::move(document));
  }
  return update_all(connection, std::move(changed), "normalising project paths");
}

// unlisted starts as the set of all database paths and loses those the settings already list; what
// remains is put in front. Each new path goes before the previous one: with A, B and C in the
// database and X and B in the settings, X is dropped, then A and C are added, giving C, A, B.
// Without a list in the settings, every database path is added this way.
void sync_user_projects_to_settings(const DizDatabaseConnection& connection, environment::VpmSettings& settings) {
  std::vector<std::string> in_database;
  std::unordered_set<std::string> unlisted;
  for (const auto& record : get_projects(connection)) {
    auto path = record.path();
    if (path && unlisted.insert(std::string(*path)).second) in_database.emplace_back(*path);
  }
  if (settings.user_projects) {
    auto& listed = *settings.user_projects;
    std::unordered_set<std::string> known(in_database.begin(), in_database.end());
    std::erase_if(listed, [&](const std::string& entry) { return !known.contains(entry); });
    for (const auto& entry : listed) unlisted.erase(entry);
  }
  for (const auto& path : in_database) {
    if (unlisted.contains(path)) environment::prepend_user_project(settings, path);
  }
}

// Each step takes its own snapshot, so it sees what the step before it wrote. Any failure ends the
// chain and is returned with the earlier steps' changes still in memory.
base::IoResult<void> prepare_project_list(DizDatabaseConnection& connection, const environment::VpmSettings& settings) {
  base::log_info(kCommandTarget, "migrating projects from settings.json");
  if (auto migrated = migrate_projects_from_settings(connection, settings); !migrated) return migrated;
  if (auto merged = dedup_projects(connection); !merged) return merged;
  return normalize_project_paths(connection);
}

}  // namespace brumo_vpm::diz_db
