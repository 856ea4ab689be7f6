#pragma once
// Reading records field by field from an already parsed JSON value (a version
// entry of a repository document). Object members are visited in ascending
// byte order of their keys, and errors are one message text with no path or
// position, worded by the templates below; null reads as "unit value".

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace brumo_vpm::records {

struct BufferedError {
  std::string message;
  friend bool operator==(const BufferedError&, const BufferedError&) = default;
};

template <class T>
using BufferedResult = std::expected<T, BufferedError>;

namespace buffered {

// What was met: "unit value", "boolean `true`", "integer `5`",
// "floating point `1000.0`", string "x", "sequence", "map".
std::string describe(const boost::json::value& value);

BufferedError invalid_type(const boost::json::value& found,
                           std::string_view expected);                           // "Invalid type {}. Expected {}"
BufferedError invalid_value(std::string_view found, std::string_view expected);  // "Invalid value {}. Expected {}"
BufferedError invalid_length(std::size_t length, std::string_view expected);     // "Invalid length {}. Expected {}"
BufferedError missing_field(std::string_view field);                             // "Missing field {}"

// The members of `object` in ascending byte order of their keys (unsigned
// bytes, a prefix first). Records have a few members each, so a usual one is
// sorted without going to the allocator.
using SortedMembers = boost::container::small_vector<const boost::json::key_value_pair*, 24>;
SortedMembers sorted_members(const boost::json::object& object);

inline std::string_view as_view(const boost::json::string& s) { return std::string_view(s.data(), s.size()); }

}  // namespace buffered
}  // namespace brumo_vpm::records
