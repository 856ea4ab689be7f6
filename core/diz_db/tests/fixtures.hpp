#pragma once
// The peer's database files the tests start from, small builders and views of
// a database for comparisons, and a data folder with a connection to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "core/diz_db/connection.hpp"
#include "core/io/environment_io.hpp"
#include "core/version/unity_version.hpp"
#include "litedb/file_io/model.hpp"

namespace brumo_vpm::diz_db::testing {

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(QUELB_LITEDB_FIXTURES) / name;
}

// Copies a fixture to <folder>/diz.liteDb, replacing what is there.
inline void copy_fixture(std::string_view name, const std::filesystem::path& folder) {
  std::filesystem::copy_file(fixture_path(name), folder / "diz.liteDb",
                             std::filesystem::copy_options::overwrite_existing);
}

inline litedb::file_io::DatabaseFile parse_bytes(const std::string& bytes) {
  auto db = litedb::file_io::DatabaseFile::parse(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!db) {
    ADD_FAILURE() << "does not parse: " << db.error().to_string();
    return litedb::file_io::DatabaseFile();
  }
  return std::move(*db);
}

inline litedb::file_io::DatabaseFile parse_file(const std::filesystem::path& path) {
  return parse_bytes(base::testing::TempDir::read_file(path));
}

inline litedb::file_io::DatabaseFile parse_fixture(std::string_view name) { return parse_file(fixture_path(name)); }

inline void write_database(const litedb::file_io::DatabaseFile& db, const std::filesystem::path& path) {
  auto image = db.to_bytes();
  ASSERT_TRUE(image.has_value()) << image.error().describe();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
}

inline std::vector<std::string> index_names(const litedb::file_io::DatabaseFile& db, std::string_view collection) {
  std::vector<std::string> names;
  if (const auto* found = db.find_collection(collection)) {
    for (const auto& index : found->indexes) names.push_back(index.name);
  }
  return names;
}

// Every document of a collection in "_id" order, as debug text: keys, their
// order, kinds and values.
inline std::vector<std::string> documents(const litedb::file_io::DatabaseFile& db, std::string_view collection) {
  std::vector<std::string> out;
  auto query = db.find_all(collection);
  while (const auto* document = query.next()) out.push_back(document->debug_string());
  return out;
}

// Copies of every document of a collection, in "_id" order.
inline std::vector<litedb::bson::BsonDocument> copies(const litedb::file_io::DatabaseFile& db,
                                                      std::string_view collection) {
  std::vector<litedb::bson::BsonDocument> out;
  auto query = db.find_all(collection);
  while (const auto* document = query.next()) out.push_back(*document);
  return out;
}

inline std::size_t count_documents(const litedb::file_io::DatabaseFile& db, std::string_view collection) {
  return documents(db, collection).size();
}

inline bool same_documents(const litedb::file_io::DatabaseFile& a, const litedb::file_io::DatabaseFile& b,
                           std::string_view collection) {
  return documents(a, collection) == documents(b, collection);
}

// A Unity project folder at `folder`: its editor version (with a revision when
// one is given) and a Unity package manifest naming the worlds package, which
// makes it a UpmWorlds project.
inline std::filesystem::path make_unity_project(const std::filesystem::path& folder,
                                                std::string_view version = "2022.3.22f1",
                                                std::optional<std::string_view> revision = "887be4894c44") {
  std::filesystem::create_directories(folder / "ProjectSettings");
  std::filesystem::create_directories(folder / "Packages");
  std::string text = "m_EditorVersion: " + std::string(version) + "\n";
  if (revision) text += "m_EditorVersionWithRevision: " + std::string(version) + " (" + std::string(*revision) + ")\n";
  std::ofstream(folder / "ProjectSettings/ProjectVersion.txt", std::ios::binary) << text;
  std::ofstream(folder / "Packages/manifest.json", std::ios::binary)
      << R"({"dependencies": {"com.ziruro.worlds": "3.5.0"}})";
  return folder;
}

inline version::UnityVersion v(std::string_view text) { return *version::UnityVersion::parse(text); }

inline litedb::bson::BsonDocument doc(std::initializer_list<std::pair<std::string, litedb::bson::BsonValue>> entries) {
  litedb::bson::BsonDocument d;
  for (const auto& [key, value] : entries) d.insert(key, value);
  return d;
}

// A data folder <temp>/data for one test; paths elsewhere in the temporary
// folder stand for the user's projects and editors.
class DataFolderTest : public ::testing::Test {
 protected:
  DataFolderTest() : io(dir / "data") { std::filesystem::create_directories(dir / "data"); }

  DizDatabaseConnection connect() {
    auto connection = DizDatabaseConnection::connect(io);
    EXPECT_TRUE(connection.has_value()) << connection.error().describe();
    return std::move(*connection);
  }
  // Stores documents as the peer would have written them, in this order.
  void store(std::string_view collection, std::vector<litedb::bson::BsonDocument> documents) {
    auto connection = connect();
    auto inserted = connection.database().insert(collection, std::move(documents), litedb::file_io::AutoId::ObjectId);
    ASSERT_TRUE(inserted.has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  std::string at(std::string_view relative) const { return (dir / relative).string(); }

  base::testing::TempDir dir;
  io::DefaultEnvironmentIo io;
};

}  // namespace brumo_vpm::diz_db::testing
