#pragma once
// Compares values read from a data file with the JSON dumps that sit beside the
// fixture files (the writing engine's extended JSON).

#include <string>

#include <boost/json.hpp>

#include "litedb/bson/value.hpp"

namespace litedb::file_io::testing {

// Empty when `actual` is the value `expected` describes, else why not.
std::string mismatch(const boost::json::value& expected, const litedb::bson::BsonValue& actual,
                     const std::string& path = "$");

std::string read_text(const std::string& file);

}  // namespace litedb::file_io::testing
