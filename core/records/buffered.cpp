/*
 * Supplies the error texts and the member ordering that readers of already parsed JSON values
 * share. The error functions just build and return a message; the caller decides whether to fail
 * with it.
 */
#include "core/records/buffered.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/json/reader.hpp"

namespace brumo_vpm::records::buffered {

std::string describe(const boost::json::value& value) { return json::describe(value, "unit value"); }

BufferedError invalid_type(const boost::json::value& found, std::string_view expected) {
  return {fmt::format("Invalid type {}. Expected {}", describe(found), expected)};
}

BufferedError invalid_value(std::string_view found, std::string_view expected) {
  return {fmt::format("Invalid value {}. Expected {}", found, expected)};
}

BufferedError invalid_length(std::size_t length, std::string_view expected) {
  return {fmt::format("Invalid length {}. Expected {}", length, expected)};
}

BufferedError missing_field(std::string_view field) { return {fmt::format("Missing field {}", field)}; }

// The result points into the object and copies nothing, so the object must outlive it and stay
// unmodified meanwhile.
SortedMembers sorted_members(const boost::json::object& object) {
  SortedMembers members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  // char_traits<char> compares as unsigned bytes.
  std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
  return members;
}

}  // namespace brumo_vpm::records::buffered
