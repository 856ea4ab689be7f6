#pragma once
// Small builders shared by the storage engine tests.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "litedb/file_io/model.hpp"

namespace litedb::file_io::testing {

inline BsonExpression expr(std::string_view text) {
  auto parsed = BsonExpression::parse(text);
  if (!parsed) ADD_FAILURE() << "expression " << text << " does not parse";
  return std::move(*parsed);
}

inline BsonValue i32(std::int32_t v) { return BsonValue(v); }

inline BsonDocument doc(std::initializer_list<std::pair<std::string, BsonValue>> entries) {
  BsonDocument d;
  for (const auto& [key, value] : entries) d.insert(key, value);
  return d;
}

// The "_id" values that a query yields, as debug text.
inline std::vector<std::string> ids_of(IndexQuery query) {
  std::vector<std::string> ids;
  while (const BsonDocument* d = query.next()) ids.push_back(d->index("_id").debug_string());
  return ids;
}

}  // namespace litedb::file_io::testing
