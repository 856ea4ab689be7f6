#pragma once
// The peer's database files the tests start from, and small views of a
// database for comparisons.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "base/testing/temp_dir.hpp"
#include "litedb/file_io/model.hpp"

namespace brumo_vpm::diz_db::testing {

inline std::filesystem::path fixture_path(std::string_view name) {
  return std::filesystem::path(QUELB_LITEDB_FIXTURES) / name;
}

// Copies a fixture to <dir>/diz.liteDb, replacing what is there.
inline void copy_fixture(std::string_view name, const base::testing::TempDir& dir) {
  std::filesystem::copy_file(fixture_path(name), dir / "diz.liteDb",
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

inline std::size_t count_documents(const litedb::file_io::DatabaseFile& db, std::string_view collection) {
  return documents(db, collection).size();
}

inline bool same_documents(const litedb::file_io::DatabaseFile& a, const litedb::file_io::DatabaseFile& b,
                           std::string_view collection) {
  return documents(a, collection) == documents(b, collection);
}

}  // namespace brumo_vpm::diz_db::testing
