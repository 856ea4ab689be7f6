/*
 * Decodes a command's JSON arguments in two passes and serves the typed results to handlers. The
 * first pass walks the object and notes the slice of text holding each declared parameter's value;
 * the second reads those slices in declared order, so the reported fault does not depend on the
 * order the front end sent. Each parameter's kind selects one alternative of ArgValue, and the
 * accessors of Arguments rely on that same pairing. A change to a kind therefore has to be made in
 * both the reader and the accessor.
 */
#include "app/commands/arguments.hpp"

#include <fmt/format.h>

#include <limits>
#include <stdexcept>

#include "core/json/record.hpp"

namespace quelb::commands {

namespace json = brumo_vpm::json;

namespace {

// A fault at the top of an argument has an empty path and gives the message alone; a nested one
// gives, for instance, "[1].index: " and then the message.
std::string reason_of(const json::Error& error) {
  if (error.path().empty()) return error.message();
  return fmt::format("{}: {}", error.path(), error.message());
}

// T has to be the element type of one of ArgValue's vector alternatives, as the finished vector is
// stored directly. The first bad element drops the whole list, and an empty array gives an empty
// vector, not the absent value.
template <class T, class ReadOne>
json::Result<ArgValue> read_list(json::Reader& r, ReadOne read_one) {
  std::vector<T> out;
  auto done = json::read_seq(r, [&](json::Reader& r) -> json::Result<void> {
    auto item = read_one(r);
    if (!item) return std::unexpected(std::move(item.error()));
    out.push_back(std::move(*item));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  return ArgValue(std::move(out));
}

json::Result<std::pair<std::string, std::string>> read_string_pair(json::Reader& r) {
  constexpr std::string_view kExpected = "a tuple of size 2";
  auto begun = r.begin_array(kExpected);
  if (!begun) return std::unexpected(std::move(begun.error()));
  std::string parts[2];
  for (std::size_t i = 0; i < 2; ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // `i` equals the number of elements already read, so ["a"] stops at i = 1 and is reported with
    // length 1.
    if (!*more) return std::unexpected(r.invalid_length(i, kExpected));
    auto text = r.read_string();
    if (!text) return std::unexpected(std::move(text.error()));
    parts[i] = std::move(*text);
  }
  auto ended = r.end_array();
  if (!ended) return std::unexpected(std::move(ended.error()));
  return std::pair(std::move(parts[0]), std::move(parts[1]));
}

// Answers the table's own spelling at the matched index, so a handler can compare the result with
// the entries of `names`.
json::Result<std::string> read_enum_name(json::Reader& r, const EnumNames& names) {
  auto index = json::read_variant_name(r, names.values, fmt::format("enum {}", names.name));
  if (!index) return std::unexpected(std::move(index.error()));
  return std::string(names.values[*index]);
}

// Decides whether a missing key is acceptable. A new optional kind belongs here as well as in
// read_argument, or leaving its key out would reject the call.
bool is_optional(ArgKind kind) {
  return kind == ArgKind::OptionalString || kind == ArgKind::OptionalBool || kind == ArgKind::OptionalStringList;
}

// Each case stores exactly the alternative that the kind's accessor later asks std::get for.
json::Result<ArgValue> read_argument(json::Reader& r, const Param& param) {
  switch (param.kind) {
    case ArgKind::String: {
      auto text = r.read_string();
      if (!text) return std::unexpected(std::move(text.error()));
      return ArgValue(std::move(*text));
    }
    case ArgKind::Bool: {
      auto value = r.read_bool();
      if (!value) return std::unexpected(std::move(value.error()));
      return ArgValue(*value);
    }
    case ArgKind::U64:
    case ArgKind::U32: {
      const bool u32 = param.kind == ArgKind::U32;
      auto value = r.read_u64(u32 ? "u32" : "u64");
      if (!value) return std::unexpected(std::move(value.error()));
      // The number is read at 64 bits and then limited: 4294967295 passes and 4294967296 is
      // refused. It stays 64 bits wide in the ArgValue, which has no 32-bit alternative.
      if (u32 && *value > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(r.invalid_value(json::describe_integer(*value), "u32"));
      }
      return ArgValue(*value);
    }
    case ArgKind::OptionalString:
    case ArgKind::OptionalBool:
    case ArgKind::OptionalStringList: {
      auto is_null = r.consume_null();
      if (!is_null) return std::unexpected(std::move(is_null.error()));
      // A null becomes monostate, the same value decode_arguments stores for a missing key, so
      // handlers cannot tell the two apart.
      if (*is_null) return ArgValue();
      if (param.kind == ArgKind::OptionalBool) {
        auto value = r.read_bool();
        if (!value) return std::unexpected(std::move(value.error()));
        return ArgValue(*value);
      }
      if (param.kind == ArgKind::OptionalString) {
        auto text = r.read_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return ArgValue(std::move(*text));
      }
      return read_list<std::string>(r, [](json::Reader& r) { return r.read_string(); });
    }
    case ArgKind::StringList: return read_list<std::string>(r, [](json::Reader& r) { return r.read_string(); });
    case ArgKind::StringPairList: return read_list<std::pair<std::string, std::string>>(r, read_string_pair);
    // Shares its alternative with StringPairList: {"a":"1"} and [["a","1"]] decode to the same
    // value. Repeated names are merged only in the object form; a list keeps every pair.
    case ArgKind::StringMap: {
      auto map = read_string_map(r);
      if (!map) return std::unexpected(std::move(map.error()));
      return ArgValue(std::move(*map));
    }
    case ArgKind::EnumName: {
      // `names` is dereferenced unchecked, so a Param of an enumeration kind must set it.
      auto name = read_enum_name(r, *param.names);
      if (!name) return std::unexpected(std::move(name.error()));
      return ArgValue(std::move(*name));
    }
    case ArgKind::EnumNameList:
      return read_list<std::string>(r, [&](json::Reader& r) { return read_enum_name(r, *param.names); });
    case ArgKind::RepositoryDescriptorList: return read_list<UiRepositoryDescriptor>(r, read_repository_descriptor);
    case ArgKind::UserRepositoryRefList: return read_list<UiUserRepositoryRef>(r, read_user_repository_ref);
    case ArgKind::ImportDuplicatedList: return read_list<UiImportDuplicated>(r, read_import_duplicated);
  }
  // Each enumerator returns above; only a value outside ArgKind gets here.
  return std::unexpected(r.custom("unknown argument kind"));
}

// Takes the command before the key although the text prints the key first. All three parameters
// have the same type, so swapped arguments would still compile.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

}  // namespace

std::expected<Arguments, std::string> decode_arguments(std::string_view command, std::span<const Param> params,
                                                       std::string_view args_json) {
  // Without parameters the JSON text is not looked at, and the uses of params[0] below can count
  // on an element being there.
  if (params.empty()) return Arguments(params, {});

  // First find where each parameter's value stands; a malformed object is the
  // first parameter's fault.
  std::vector<std::optional<std::string_view>> slices(params.size());
  json::Reader r(args_json);
  auto begun = r.begin_object("a map");
  if (!begun) return std::unexpected(invalid_args(command, params[0].key, reason_of(begun.error())));
  for (;;) {
    auto key = r.next_key();
    if (!key) return std::unexpected(invalid_args(command, params[0].key, reason_of(key.error())));
    if (!*key) break;
    // The size of the table, never a valid index, marks a key that names no parameter. Its value
    // must still be skipped to reach the next key.
    std::size_t index = params.size();
    for (std::size_t i = 0; i < params.size(); ++i) {
      if (params[i].key == **key) {
        index = i;
        break;
      }
    }
    const std::size_t start = r.offset();
    auto skipped = r.skip_value();
    if (!skipped) return std::unexpected(invalid_args(command, params[0].key, reason_of(skipped.error())));
    // Overwriting makes the last duplicate win, and earlier ones are never checked for type:
    // {"id":1,"id":"a"} is accepted for a String parameter.
    if (index < params.size()) slices[index] = args_json.substr(start, r.offset() - start);
  }

  // Stays parallel to `params`: each turn of the loop adds exactly one value or returns, and
  // Arguments::value finds values by that shared index.
  std::vector<ArgValue> values;
  values.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Param& param = params[i];
    if (!slices[i]) {
      if (!is_optional(param.kind)) {
        return std::unexpected(
            invalid_args(command, param.key, fmt::format("command {} missing required key {}", command, param.key)));
      }
      values.emplace_back();
      continue;
    }
    // A fresh reader for each slice makes error paths start inside the argument, whose key
    // invalid_args already names.
    json::Reader value_reader(*slices[i]);
    auto value = read_argument(value_reader, param);
    if (!value) return std::unexpected(invalid_args(command, param.key, reason_of(value.error())));
    values.push_back(std::move(*value));
  }
  // The result refers to the parameter table without copying it, so the table must outlive the
  // Arguments.
  return Arguments(params, std::move(values));
}

// A key of another kind throws just as an unknown key does. The reference points into this object
// and is valid no longer than it is.
const ArgValue& Arguments::value(std::string_view key, std::initializer_list<ArgKind> kinds) const {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].key != key) continue;
    for (ArgKind kind : kinds) {
      if (params_[i].kind == kind) return values_.at(i);
    }
    break;
  }
  throw std::logic_error(fmt::format("the command has no argument `{}` of the kind asked for", key));
}

const std::string& Arguments::string(std::string_view key) const {
  return std::get<std::string>(value(key, {ArgKind::String, ArgKind::EnumName}));
}

// OptionalBool is not accepted here, since its value may be monostate, on which std::get would
// throw.
bool Arguments::boolean(std::string_view key) const { return std::get<bool>(value(key, {ArgKind::Bool})); }

std::uint64_t Arguments::u64(std::string_view key) const { return std::get<std::uint64_t>(value(key, {ArgKind::U64})); }

std::uint32_t Arguments::u32(std::string_view key) const {
  // The cast loses nothing, because read_argument refused larger numbers.
  return static_cast<std::uint32_t>(std::get<std::uint64_t>(value(key, {ArgKind::U32})));
}

std::optional<std::string> Arguments::optional_string(std::string_view key) const {
  const auto& v = value(key, {ArgKind::OptionalString});
  if (const auto* text = std::get_if<std::string>(&v)) return *text;
  return std::nullopt;
}

// Keeps three answers apart: true, false, and nullopt for null or missing.
std::optional<bool> Arguments::optional_boolean(std::string_view key) const {
  const auto& v = value(key, {ArgKind::OptionalBool});
  if (const auto* flag = std::get_if<bool>(&v)) return *flag;
  return std::nullopt;
}

const std::vector<std::string>& Arguments::strings(std::string_view key) const {
  return std::get<std::vector<std::string>>(value(key, {ArgKind::StringList, ArgKind::EnumNameList}));
}

// Null or a missing key gives nullopt, while [] gives a present but empty list. The list is
// copied, unlike the one strings() refers to.
std::optional<std::vector<std::string>> Arguments::optional_strings(std::string_view key) const {
  const auto& v = value(key, {ArgKind::OptionalStringList});
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) return *list;
  return std::nullopt;
}

const StringPairs& Arguments::pairs(std::string_view key) const {
  return std::get<StringPairs>(value(key, {ArgKind::StringPairList, ArgKind::StringMap}));
}

const std::vector<UiRepositoryDescriptor>& Arguments::repository_descriptors(std::string_view key) const {
  return std::get<std::vector<UiRepositoryDescriptor>>(value(key, {ArgKind::RepositoryDescriptorList}));
}

const std::vector<UiUserRepositoryRef>& Arguments::repository_refs(std::string_view key) const {
  return std::get<std::vector<UiUserRepositoryRef>>(value(key, {ArgKind::UserRepositoryRefList}));
}

const std::vector<UiImportDuplicated>& Arguments::import_duplicates(std::string_view key) const {
  return std::get<std::vector<UiImportDuplicated>>(value(key, {ArgKind::ImportDuplicatedList}));
}

}  // namespace quelb::commands
