/*
 * Ends the process on broken invariants, and looks up collections and indexes by linear search,
 * giving nullptr when there is no match.
 */
#include "litedb/file_io/model.hpp"

#include <cstdio>
#include <cstdlib>

namespace litedb::file_io {

void fatal(std::string_view message) {
  // The length is passed along because a string_view need not end in a null byte.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

CollectionIndex* Collection::find_index(std::string_view name) {
  for (auto& index : indexes) {
    if (index.name == name) return &index;
  }
  return nullptr;
}

const CollectionIndex* Collection::find_index(std::string_view name) const {
  // The cast only shares the search; the other overload modifies nothing.
  return const_cast<Collection*>(this)->find_index(name);
}

DatabaseFile::DatabaseFile() : creation_time(bson::DateTime::now()) {}

Collection* DatabaseFile::find_collection(std::string_view name) {
  for (auto& [stored, collection] : collections) {
    if (bson::eq_ignore_case(stored, name)) return &collection;
  }
  return nullptr;
}

const Collection* DatabaseFile::find_collection(std::string_view name) const {
  return const_cast<DatabaseFile*>(this)->find_collection(name);
}

}  // namespace litedb::file_io
