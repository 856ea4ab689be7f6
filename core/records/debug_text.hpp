#pragma once
// The diagnostic texts that log lines print for records: texts in double
// quotes with their escapes, None / Some(..) for optional values, [..] for
// lists and {..} for maps.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/error.hpp"
#include "core/records/boxed.hpp"

namespace brumo_vpm::records::debug_text {

inline std::string quoted(std::string_view text) {
  std::string out = "\"";
  json::append_debug_escaped(out, text);
  out.push_back('"');
  return out;
}

template <class T, class F>
std::string option(const std::optional<T>& value, F&& describe) {
  if (!value) return "None";
  return "Some(" + describe(*value) + ")";
}

template <class T, class F>
std::string option(const BoxedOptional<T>& value, F&& describe) {
  if (!value) return "None";
  return "Some(" + describe(*value) + ")";
}

inline std::string string_list(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_text::quoted(list[i]);
  }
  out += "]";
  return out;
}

// Entries given as (key, value text) pairs in the order to print.
template <class Range, class F>
std::string map(const Range& entries, F&& describe_value) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : entries) {
    if (!first) out += ", ";
    first = false;
    out += debug_text::quoted(key);
    out += ": ";
    out += describe_value(value);
  }
  out += "}";
  return out;
}

}  // namespace brumo_vpm::records::debug_text
