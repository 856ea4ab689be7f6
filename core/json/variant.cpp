#include "core/json/variant.hpp"

#include <string>

#include <fmt/format.h>

namespace brumo_vpm::json {

std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string message = "unknown variant `";
  message.append(found);
  message.append("`, expected ");
  if (names.size() == 1) {
    message += fmt::format("`{}`", names[0]);
    return message;
  }
  if (names.size() == 2) {
    message += fmt::format("`{}` or `{}`", names[0], names[1]);
    return message;
  }
  message.append("one of ");
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message.append(", ");
    message += fmt::format("`{}`", names[i]);
  }
  return message;
}

namespace {

Result<std::size_t> find_name(Reader& reader, std::string_view found, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == found) return i;
  }
  return std::unexpected(reader.custom(unknown_variant_message(found, names)));
}

}  // namespace

Result<std::size_t> read_unit_variant(Reader& reader, std::string_view enum_name,
                                      std::span<const std::string_view> names) {
  const std::string expected = fmt::format("enum {}", enum_name);
  auto kind = reader.peek();
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == ValueKind::String) {
    auto text = reader.read_str(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    return find_name(reader, *text, names);
  }
  if (*kind != ValueKind::Object) return std::unexpected(reader.type_error(expected));

  auto begun = reader.begin_object(expected);
  if (!begun) return std::unexpected(std::move(begun.error()));
  auto key = reader.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return std::unexpected(reader.invalid_value("map with no entries", expected));
  auto index = find_name(reader, **key, names);
  if (!index) return index;
  // A unit variant carries no data: its value must be null.
  auto is_null = reader.consume_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (!*is_null) return std::unexpected(reader.type_error("unit variant"));
  auto end = reader.next_key();
  if (!end) return std::unexpected(std::move(end.error()));
  if (*end) return std::unexpected(reader.invalid_value("map with more than one entry", expected));
  return index;
}

}  // namespace brumo_vpm::json
