#pragma once
// The compact extended-JSON text of a value: special kinds become one-member
// objects ({"$numberLong":"5"}, {"$date":"...Z"}), no whitespace anywhere.
// Strings and keys are written with their bytes exactly as they are: nothing is
// escaped, so the text is for display and concatenation, not for parsing back.

#include <string>

#include "litedb/bson/value.hpp"

namespace litedb::bson {

// Appends the text of `value` to `out`.
void to_json(const BsonValue& value, std::string& out);
std::string to_json(const BsonValue& value);

// Standard base64 (RFC 4648 alphabet, "=" padding).
std::string base64_encode(const BsonBinary& bytes);

}  // namespace litedb::bson
