/*
 * Builds the contents of the files from one number and recomputes them on reading, so that a file
 * from a single write can be told from a mixture. The writers keep nothing between calls and
 * derive all content from g, which lets one process write and another check. read_generation takes
 * g from one place in a file and holds other places against it. Both sides share project_path,
 * package_name, the counts and the database names, so a change to what a writer stores needs the
 * matching change in the reader.
 */
#include "app/tests/kill_writes/generations.hpp"

#include <charconv>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/environment/settings.hpp"
#include "core/unity_project/vpm_manifest.hpp"
#include "litedb/file_io/file.hpp"

namespace quelb::kill_writes {
namespace {

namespace fs = std::filesystem;
using base::IoErrorKind;
using base::IoResult;

// Enough entries that a write takes a while and a kill often lands inside it.
constexpr int kProjects = 400;
// The reader demands exactly these counts, so a file written under other values no longer reads as
// a generation.
constexpr int kPackages = 120;
constexpr int kDocuments = 300;
constexpr std::string_view kDatabaseName = "kill.liteDb";
constexpr std::string_view kCollection = "generations";

// For content that loads but does not add up to one generation. Errors from the loading functions
// are passed on unchanged instead.
std::unexpected<base::IoError> torn(WrittenFile file, std::string_view what) {
  return base::io_error(IoErrorKind::InvalidData,
                        fmt::format("{} is not one whole generation: {}", to_string(file), what));
}

// Generation 3, entry 7 gives /projects/3/0007- followed by 40 more dashes, which come from
// padding an empty string. Both numbers are in the text, so an entry from another generation or
// position does not match.
std::string project_path(std::uint64_t g, int k) { return fmt::format("/projects/{}/{:04}-{:->40}", g, k, ""); }
std::string package_name(int k) { return fmt::format("com.example.kill.package{:03}", k); }

}  // namespace

std::string_view to_string(WrittenFile file) {
  switch (file) {
    case WrittenFile::Settings: return "settings.json";
    case WrittenFile::SettingsBackup: return "the settings backup";
    case WrittenFile::Manifest: return "vpm-manifest.json";
    case WrittenFile::Database: return "kill.liteDb";
  }
  return "?";
}

IoResult<void> write_settings(const Folders& folders, std::uint64_t g) {
  brumo_vpm::environment::Settings settings;
  // The reader takes the generation from this path and then checks the project list against it.
  settings.vpm.path_to_unity_exe = fmt::format("/unity/{}", g);
  settings.vpm.user_projects.emplace();
  for (int k = 0; k < kProjects; ++k) settings.vpm.user_projects->push_back(project_path(g, k));
  brumo_vpm::environment::UserRepoSetting repo;
  repo.local_path = folders.data / "Repos" / "kill.json";
  repo.headers.insert_or_assign("Authorization", fmt::format("Bearer {}", g));
  settings.vpm.user_repos.push_back(std::move(repo));
  return settings.save(brumo_vpm::io::DefaultEnvironmentIo(folders.data));
}

IoResult<void> write_manifest(const Folders& folders, std::uint64_t g) {
  brumo_vpm::io::ProjectFolderIo project(folders.project);
  brumo_vpm::unity_project::VpmManifest manifest;
  for (int k = 0; k < kPackages; ++k) {
    // Packs both numbers into the version: generation 5, package 17 is locked at 5.17.0 with the
    // range ^5.17.0. The reader finds the generation in major and the package in minor.
    auto version = brumo_vpm::version::Version::parse(fmt::format("{}.{}.0", g, k));
    auto range = brumo_vpm::version::DependencyRange::parse(fmt::format("^{}.{}.0", g, k));
    if (!version || !range) return base::io_error(IoErrorKind::InvalidInput, "generation does not make a version");
    manifest.add_dependency(package_name(k), std::move(*range));
    manifest.add_locked(package_name(k), std::move(*version), {});
  }
  // The test starts from an empty project folder, so Packages has to be made before the manifest
  // is saved into it.
  if (auto created = project.create_dir_all("Packages"); !created) return created;
  return manifest.save(project);
}

IoResult<void> write_database(const Folders& folders, std::uint64_t g) {
  // Starts from an empty database on each call, so the file holds the documents of one generation
  // and nothing carried over from an earlier one.
  litedb::file_io::DatabaseFile database;
  std::vector<litedb::bson::BsonDocument> documents;
  for (int k = 0; k < kDocuments; ++k) {
    litedb::bson::BsonDocument document;
    document.insert("_id", litedb::bson::BsonValue(static_cast<std::int32_t>(k)));
    // Stored as a 64-bit integer because the reader fetches it with as_int64 and treats null as a
    // torn file.
    document.insert("Generation", litedb::bson::BsonValue(static_cast<std::int64_t>(g)));
    document.insert("Path", litedb::bson::BsonValue(project_path(g, k)));
    documents.push_back(std::move(document));
  }
  auto inserted = database.insert(kCollection, std::move(documents), litedb::file_io::AutoId::ObjectId);
  if (!inserted) return base::io_error(IoErrorKind::Other, "could not fill the database");
  return litedb::file_io::write_database_file(folders.data / kDatabaseName, database);
}

IoResult<std::uint64_t> read_generation(const Folders& folders, WrittenFile file) {
  switch (file) {
    case WrittenFile::Settings:
    case WrittenFile::SettingsBackup: {
      brumo_vpm::io::DefaultEnvironmentIo io(folders.data);
      auto path = file == WrittenFile::Settings ? brumo_vpm::environment::kSettingsPath
                                                : brumo_vpm::environment::kSettingsBackupPath;
      auto loaded = brumo_vpm::environment::load_vpm_settings(io, path);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      // Loading without an error can still yield no settings; that counts as torn too, since a
      // generation always has content.
      if (!*loaded) return torn(file, "missing or blank");
      const auto& vpm = **loaded;
      std::uint64_t g = 0;
      std::string_view unity = vpm.path_to_unity_exe;
      if (!unity.starts_with("/unity/")) return torn(file, "no generation");
      // Drops the 7 characters of "/unity/". The number must then run to the end of the text:
      // "/unity/12" gives 12, while "/unity/12x" stops at the x and is rejected.
      unity.remove_prefix(7);
      if (std::from_chars(unity.data(), unity.data() + unity.size(), g).ptr != unity.data() + unity.size()) {
        return torn(file, "no generation");
      }
      // The count is checked first so that the loop below can index up to kProjects without
      // leaving the vector.
      if (!vpm.user_projects || vpm.user_projects->size() != kProjects) return torn(file, "projects missing");
      for (int k = 0; k < kProjects; ++k) {
        if ((*vpm.user_projects)[k] != project_path(g, k)) return torn(file, "projects of another generation");
      }
      if (vpm.user_repos.size() != 1 || vpm.user_repos[0].headers.size() != 1) return torn(file, "repository missing");
      return g;
    }
    case WrittenFile::Manifest: {
      auto manifest = brumo_vpm::unity_project::VpmManifest::load(brumo_vpm::io::ProjectFolderIo(folders.project));
      if (!manifest) return std::unexpected(std::move(manifest.error()));
      // With exactly kPackages locked entries and every expected name found below, no stray
      // package can be among them.
      if (manifest->all_locked().size() != kPackages || manifest->dependencies().size() != kPackages) {
        return torn(file, "packages missing");
      }
      auto first = manifest->get_locked(package_name(0));
      if (!first) return torn(file, "first package missing");
      const std::uint64_t g = first->version.major;
      for (int k = 0; k < kPackages; ++k) {
        auto locked = manifest->get_locked(package_name(k));
        if (!locked || locked->version.major != g || locked->version.minor != static_cast<std::uint64_t>(k)) {
          return torn(file, "packages of another generation");
        }
      }
      return g;
    }
    case WrittenFile::Database: {
      auto database = litedb::file_io::read_database_file(folders.data / kDatabaseName);
      if (!database) return std::unexpected(std::move(database.error()));
      auto query = database->find_all(kCollection);
      std::optional<std::uint64_t> g;
      int count = 0;
      // count doubles as the expected k, so documents have to come back in the order they were
      // numbered. If documents 0 to 149 carry generation 4 and document 150 carries 5, the read
      // fails at 150.
      while (const auto* document = query.next()) {
        const auto* generation = document->index("Generation").as_int64();
        if (generation == nullptr) return torn(file, "document without generation");
        if (!g) g = static_cast<std::uint64_t>(*generation);
        const auto* path = document->index("Path").as_string();
        if (static_cast<std::uint64_t>(*generation) != *g || path == nullptr || *path != project_path(*g, count)) {
          return torn(file, "documents of another generation");
        }
        ++count;
      }
      // g is still unset when the collection yields no document; the count also catches a file
      // with too few or too many.
      if (!g || count != kDocuments) return torn(file, "documents missing");
      return *g;
    }
  }
  // Each case above returns, so only a value outside the enum gets here.
  return base::io_error(IoErrorKind::InvalidInput, "unknown file");
}

}  // namespace quelb::kill_writes
