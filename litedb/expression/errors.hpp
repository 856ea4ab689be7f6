#pragma once
// The error records and value types the expression code works with.

#include <string>

#include "litedb/bson/error.hpp"
#include "litedb/bson/json.hpp"
#include "litedb/bson/value.hpp"

namespace litedb::expression {

using bson::DbError;
using bson::ParseError;

// The text a value takes when "+" joins it to a string.
inline std::string to_json_text(const bson::BsonValue& value) { return bson::to_json(value); }

}  // namespace litedb::expression
