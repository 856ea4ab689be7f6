#pragma once
// Reading typed records straight from the pull reader.
//
// A record reader declares its fields in declaration order; read_record
// accepts the record as an object (members in any order, keys matched exactly
// after escapes are resolved) or as an array of the field values in
// declaration order, and words every failure with the reader's path and
// position:
//
//   struct Dependency { std::string version; std::optional<std::string> note; };
//
//   json::Result<Dependency> read_dependency(json::Reader& r) {
//     Dependency out;
//     auto done = json::read_record(r, "Dependency", {},
//         json::required("version", [&](json::Reader& r) -> json::Result<void> {
//           auto text = r.read_str("valid version range");
//           if (!text) return std::unexpected(std::move(text.error()));
//           if (!is_range(*text)) return std::unexpected(r.invalid_value(json::describe_string(*text), "valid version
//           range")); out.version = std::string(*text); return {};
//         }),
//         json::optional("note", json::into(out.note)));
//     if (!done) return std::unexpected(std::move(done.error()));
//     return out;
//   }
//
// What read_record does for you:
//   - the record is neither object nor array: "invalid type: {found}, expected struct {name}";
//   - a declared key twice: "duplicate field `{key}`" before the second value is
//     read (or, with DuplicateFields::FirstWins, the second value is read over);
//   - an undeclared key: its value is read over (well-formed, any depth);
//   - a required field absent at the closing brace: "missing field `{key}`", the
//     first such field in declaration order;
//   - the array form ending before a required field: "invalid length {n},
//     expected struct {name} with {N} elements" ("element" for one); absent
//     optional fields keep whatever the reader's owner initialised them to;
//   - a surplus array element: "trailing characters" (or read over with
//     SurplusElements::Ignore).
// Each field callback reads exactly one value from the reader (or fails).
// Nested records, maps and sequences are read by calling read_record,
// read_map and read_seq from inside a callback; the path follows by itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "core/json/reader.hpp"

namespace brumo_vpm::json {

enum class Presence { Required, Optional };
enum class DuplicateFields { Error, FirstWins };
enum class SurplusElements { Error, Ignore };

struct RecordOptions {
  DuplicateFields duplicates = DuplicateFields::Error;
  SurplusElements surplus = SurplusElements::Error;
};

template <class F>
struct Field {
  std::string_view key;
  Presence presence;
  F read;  // Result<void>(Reader&)
};

template <class F>
Field<std::decay_t<F>> required(std::string_view key, F&& read) {
  return {key, Presence::Required, std::forward<F>(read)};
}
template <class F>
Field<std::decay_t<F>> optional(std::string_view key, F&& read) {
  return {key, Presence::Optional, std::forward<F>(read)};
}

namespace detail {
inline std::string record_length_expectation(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

// Key equality with the cheap tests first: most keys differ from most
// fields in length or in their first byte. Keys up to 16 bytes, nearly all
// of them, are compared as two overlapping words each way rather than by a
// call to memcmp.
__attribute__((always_inline)) inline bool same_key(std::string_view key, std::string_view field) {
  const std::size_t n = key.size();
  if (n != field.size()) return false;
  if (n == 0) return true;
  if (key[0] != field[0]) return false;
  const char* a = key.data();
  const char* b = field.data();
  auto word = [](const char* p, auto type) {
    decltype(type) v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  if (n >= 8) {
    if (n > 16) return key == field;
    return word(a, std::uint64_t{}) == word(b, std::uint64_t{}) &&
           word(a + n - 8, std::uint64_t{}) == word(b + n - 8, std::uint64_t{});
  }
  if (n >= 4) {
    return word(a, std::uint32_t{}) == word(b, std::uint32_t{}) &&
           word(a + n - 4, std::uint32_t{}) == word(b + n - 4, std::uint32_t{});
  }
  return n == 1 || (a[n - 1] == b[n - 1] && a[n / 2] == b[n / 2]);
}

template <std::size_t I, class Fields>
Result<void> call_field(Fields& fields, std::size_t index, Reader& r) {
  if constexpr (I < std::tuple_size_v<Fields>) {
    if (index == I) return std::get<I>(fields).read(r);
    return call_field<I + 1>(fields, index, r);
  } else {
    return {};
  }
}
}  // namespace detail

template <class... F>
Result<void> read_record(Reader& r, std::string_view name, RecordOptions options, Field<F>... fields) {
  constexpr std::size_t N = sizeof...(F);
  std::tuple<Field<F>&...> all(fields...);
  // The field's reader by its index, its result handed straight back.
  auto call = [&](std::size_t index) -> Result<void> { return detail::call_field<0>(all, index, r); };
  auto presence = [&]<std::size_t... I>(std::index_sequence<I...>, std::size_t index) {
    Presence p = Presence::Optional;
    ((index == I ? (void)(p = std::get<I>(all).presence) : (void)0), ...);
    return p;
  };
  auto key_of = [&]<std::size_t... I>(std::index_sequence<I...>, std::size_t index) {
    std::string_view k;
    ((index == I ? (void)(k = std::get<I>(all).key) : (void)0), ...);
    return k;
  };
  auto find = [&]<std::size_t... I>(std::index_sequence<I...>, std::string_view key) {
    std::size_t found = N;
    ((found == N && detail::same_key(key, std::get<I>(all).key) ? (void)(found = I) : (void)0), ...);
    return found;
  };
  constexpr auto seq = std::index_sequence_for<F...>{};

  auto kind = r.begin_record(name);
  if (!kind) return std::unexpected(std::move(kind.error()));

  if (*kind == ValueKind::Array) {
    for (std::size_t i = 0; i < N; ++i) {
      auto more = r.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) {
        for (std::size_t j = i; j < N; ++j) {
          if (presence(seq, j) == Presence::Required) {
            return std::unexpected(r.invalid_length(i, detail::record_length_expectation(name, N)));
          }
        }
        return {};
      }
      auto done = call(i);
      if (!done) return done;
    }
    if (options.surplus == SurplusElements::Ignore) return r.skip_rest_of_array();
    return r.end_array();
  }

  bool seen[N > 0 ? N : 1] = {};
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    std::size_t index = find(seq, **key);
    if (index == N) {
      auto skipped = r.skip_value();
      if (!skipped) return skipped;
      continue;
    }
    if (seen[index]) {
      if (options.duplicates == DuplicateFields::Error) return std::unexpected(r.duplicate_field(**key));
      auto skipped = r.skip_value();
      if (!skipped) return skipped;
      continue;
    }
    seen[index] = true;
    auto done = call(index);
    if (!done) return done;
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && presence(seq, i) == Presence::Required) return std::unexpected(r.missing_field(key_of(seq, i)));
  }
  return {};
}

// An object read entry by entry: on_entry(std::string_view key, Reader&)
// reads the entry's value. The key view lives until the next key.
template <class F>
Result<void> read_map(Reader& r, F&& on_entry, std::string_view expected = "a map") {
  auto begun = r.begin_object(expected);
  if (!begun) return begun;
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return {};
    auto done = on_entry(**key, r);
    if (!done) return done;
  }
}

// An array read element by element: on_element(Reader&) reads one element.
template <class F>
Result<void> read_seq(Reader& r, F&& on_element, std::string_view expected = "a sequence") {
  auto begun = r.begin_array(expected);
  if (!begun) return begun;
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
    auto done = on_element(r);
    if (!done) return done;
  }
}

// Reads a value with `read` unless it is null, which leaves `out` empty.
template <class T, class F>
Result<void> read_nullable(Reader& r, std::optional<T>& out, F&& read) {
  auto is_null = r.consume_null();
  if (!is_null) return std::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  auto value = read(r);
  if (!value) return std::unexpected(std::move(value.error()));
  out = std::move(*value);
  return {};
}

// Plain field readers for the common value types; `expected` words the type
// error. Optional targets take null as "absent".
inline auto into(std::string& out, std::string_view expected = "a string") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto s = r.read_str(expected);
    if (!s) return std::unexpected(std::move(s.error()));
    out.assign(*s);
    return {};
  };
}
inline auto into(std::optional<std::string>& out, std::string_view expected = "a string") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto text = r.read_str_or_null(expected);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) {
      out.reset();
      return {};
    }
    // Straight from the reader's view into the field: no string in between.
    if (out) {
      out->assign(**text);
    } else {
      out.emplace(**text);
    }
    return {};
  };
}
inline auto into(bool& out, std::string_view expected = "a boolean") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto b = r.read_bool(expected);
    if (!b) return std::unexpected(std::move(b.error()));
    out = *b;
    return {};
  };
}
inline auto into(std::int64_t& out, std::string_view expected = "i64") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto n = r.read_i64(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
    return {};
  };
}
inline auto into(std::uint64_t& out, std::string_view expected = "u64") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto n = r.read_u64(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
    return {};
  };
}
inline auto into(double& out, std::string_view expected = "f64") {
  return [&out, expected](Reader& r) -> Result<void> {
    auto n = r.read_f64(expected);
    if (!n) return std::unexpected(std::move(n.error()));
    out = *n;
    return {};
  };
}
inline auto into(std::vector<std::string>& out, std::string_view element_expected = "a string",
                 std::string_view expected = "a sequence") {
  return [&out, element_expected, expected](Reader& r) -> Result<void> {
    out.clear();
    return read_seq(
        r,
        [&](Reader& r) -> Result<void> {
          auto s = r.read_string(element_expected);
          if (!s) return std::unexpected(std::move(s.error()));
          out.push_back(std::move(*s));
          return {};
        },
        expected);
  };
}
// "unknown variant `X`, expected one of `A`, `B`, `C`" ("expected `A` or `B`"
// for two names, "expected `A`" for one).
inline std::string unknown_variant_message(std::string_view found, std::span<const std::string_view> names) {
  std::string message = fmt::format("unknown variant `{}`, expected ", found);
  if (names.size() == 1) {
    message += fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    message += fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    message += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) message += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
  }
  return message;
}

// A unit variant of an enumeration, written as its name: the index of the
// name in `names`. Another string fails with unknown_variant_message; another
// kind of value with a type error naming `expected`. (read_unit_variant in
// variant.hpp also takes the object form {"Name": null}.)
inline Result<std::size_t> read_variant_name(Reader& r, std::span<const std::string_view> names,
                                             std::string_view expected) {
  auto text = r.read_str(expected);
  if (!text) return std::unexpected(std::move(text.error()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return i;
  }
  return std::unexpected(r.custom(unknown_variant_message(*text, names)));
}

// A kept JSON value of any kind (depth counted; duplicate keys by `keys`).
inline auto into(boost::json::value& out, DuplicateKeys keys = DuplicateKeys::LastInPlace) {
  return [&out, keys](Reader& r) -> Result<void> {
    auto v = r.read_value(keys);
    if (!v) return std::unexpected(std::move(v.error()));
    out = std::move(*v);
    return {};
  };
}

// Reads a whole document: one value, text after it not examined.
template <class F>
auto read_document(std::string_view text, F&& read) -> decltype(read(std::declval<Reader&>())) {
  Reader r(text);
  return read(r);
}

}  // namespace brumo_vpm::json
