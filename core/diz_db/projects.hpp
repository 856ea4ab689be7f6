#pragma once
// The project list in the peer's database: the operations on the records of
// "projects" and the upkeep that keeps the list in line with userProjects of
// settings.json. All of them change the connection's database in memory; the
// caller saves.
//
// Stored paths are absolute by this platform's rules and, once added or
// normalised, in lexical normal form; they compare by exact text, so two paths
// that differ in letter case are two projects. A relative path is InvalidInput
// "project path must be absolute". A change the database refuses (a path beyond
// the index key limit, a document the peer wrote in a shape the index cannot
// take) is an InvalidData error, and the database must then not be saved:
// the file stays as it was.
//
// Every project-list command runs, on one connection while it holds the
// settings for writing: prepare_project_list, its own change, a save of the
// connection, sync_user_projects_to_settings, a save of the settings.

#include <optional>
#include <string_view>
#include <vector>

#include "base/io_error.hpp"
#include "core/diz_db/connection.hpp"
#include "core/diz_db/project_record.hpp"
#include "core/environment/vpm_settings.hpp"
#include "core/unity_project/unity_project.hpp"

namespace brumo_vpm::diz_db {

// ---- Operations on records ----

// A new record for a loaded project: its folder in normal form, its Unity
// version and revision, its detected type, created and modified now. Adding a
// folder twice stores two records. A folder that is not valid text is
// InvalidData "project path is not utf8".
base::IoResult<void> add_project(DizDatabaseConnection& connection, const unity_project::UnityProject& project);

// The first document stored under the path's normal form, if any.
base::IoResult<const litedb::bson::BsonDocument*> find_project_document(const DizDatabaseConnection& connection,
                                                                        std::string_view path);
base::IoResult<std::optional<ProjectRecord>> get_project(const DizDatabaseConnection& connection,
                                                         std::string_view path);
// Every record in "_id" order; none when the collection does not exist.
std::vector<ProjectRecord> get_projects(const DizDatabaseConnection& connection);

// Writes the record over the stored document with its "_id". A record without
// one, or whose document is no longer stored, changes nothing.
base::IoResult<void> update_project(DizDatabaseConnection& connection, const ProjectRecord& project);
// Deletes the stored document with the record's "_id"; none, nothing.
void remove_project(DizDatabaseConnection& connection, const ProjectRecord& project);
// LastModified of the record stored under the path becomes now; a path that is
// not stored changes nothing.
base::IoResult<void> update_project_last_modified(DizDatabaseConnection& connection, std::string_view path);

// Folds what the background refresh learned into every record whose path text
// equals an entry's (the later of two entries with one path wins): the Unity
// version (and its revision, when known) and the type of a loaded project, and
// brumo.is_valid of every matched one. Only fields that differ are written, in
// one update of the changed records.
base::IoResult<void> update_project_information(DizDatabaseConnection& connection,
                                                std::vector<RealProjectInformation> projects);

// ---- Upkeep of the list ----

// With userProjects present: a record for every absolute listed path the
// database lacks (stored as written; a project that does not load gets a record
// without version and of type Unknown), and away with every record whose path
// is not listed. Relative entries are logged and skipped. Nothing when
// userProjects is absent.
base::IoResult<void> migrate_projects_from_settings(DizDatabaseConnection& connection,
                                                    const environment::VpmSettings& settings);
// Records with one path text become the first of them (in "_id" order), which
// takes Favorite if any had it, the earliest CreatedAt and the latest
// LastModified; its other fields stay its own.
base::IoResult<void> dedup_projects(DizDatabaseConnection& connection);
// Stored paths become their lexical normal form. Records made equal by this
// are merged by the next dedup.
base::IoResult<void> normalize_project_paths(DizDatabaseConnection& connection);
// userProjects becomes the database's paths: listed entries that are not in
// the database are dropped (keeping the order of the others), and database
// paths that were not listed are put in front. Nothing is saved.
void sync_user_projects_to_settings(const DizDatabaseConnection& connection, environment::VpmSettings& settings);

// The fixed start of every project-list command: a log line, then migrate,
// dedup and normalise.
base::IoResult<void> prepare_project_list(DizDatabaseConnection& connection, const environment::VpmSettings& settings);

}  // namespace brumo_vpm::diz_db
