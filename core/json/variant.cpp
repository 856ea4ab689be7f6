/*
 * Reads a data-free enumeration value as an index into a caller's list of names. The kind of the
 * next value picks the path: a string goes to read_variant_name, an object is walked member by
 * member here, and anything else is a type error. Each reader call advances the input, so the
 * steps must keep their order.
 */
#include "core/json/variant.hpp"

#include <string>

#include <fmt/format.h>

#include "core/json/record.hpp"

namespace brumo_vpm::json {

Result<std::size_t> read_unit_variant(Reader& reader, std::string_view enum_name,
                                      std::span<const std::string_view> names) {
  const std::string expected = fmt::format("enum {}", enum_name);
  auto kind = reader.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ValueKind::String) return read_variant_name(reader, names, expected);
  if (*kind != ValueKind::Object) return std::unexpected(reader.type_error(expected));

  auto begun = reader.begin_object(expected);
  if (!begun) return std::unexpected(std::move(begun.error()));
  auto key = reader.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(reader.invalid_value("map with no entries", expected));
  // The size of the list stands for "not found", as no valid index equals it.
  std::size_t index = names.size();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == **key) index = i;
  }
  if (index == names.size()) return std::unexpected(reader.custom(unknown_variant_message(**key, names)));
  // A unit variant carries no data: its value must be null.
  auto is_null = reader.consume_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (!*is_null) return std::unexpected(reader.type_error("unit variant"));
  // Asking for another key is what shows whether the object ends after its first member.
  auto end = reader.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) return std::unexpected(reader.invalid_value("map with more than one entry", expected));
  return index;
}

}  // namespace brumo_vpm::json
