#pragma once
// Enumerations without data ("unit variants") in JSON: written as the
// variant's name in a string; read from that string (read_variant_name in
// record.hpp), or from an object whose only member is the name with the value
// null.
//
//   static constexpr std::string_view kNames[] = {"ReadConfig", "CallHub"};
//   auto index = json::read_unit_variant(reader, "UnityHubAccessMethod", kNames);
//
// An unknown name fails with "unknown variant `x`, expected `A` or `B`"; any
// other value with a type error expecting "enum {enum_name}".

#include <cstddef>
#include <span>
#include <string_view>

#include "core/json/reader.hpp"

namespace brumo_vpm::json {

// The index of the name read in `names`.
Result<std::size_t> read_unit_variant(Reader& reader, std::string_view enum_name,
                                      std::span<const std::string_view> names);

}  // namespace brumo_vpm::json
