#pragma once
// Command arguments: the schema of each command's parameters, the decoder that
// reads the front end's JSON object by parameter name, and the decoded values
// a handler reads.
//
// Decoding follows the parameters in their declared order; the first that is
// missing or of the wrong form rejects the call with
//   invalid args `{key}` for command `{command}`: {reason}
// where a missing key's reason is "command {command} missing required key {key}"
// and every other reason is the JSON reader's own text, led by the path inside
// the argument when the fault is nested ("[1].index: invalid value: …").
// Keys that name no parameter are ignored; a key given twice counts once, with
// its last value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/commands/argument_records.hpp"

namespace quelb::commands {

enum class ArgKind {
  String,
  Bool,
  U64,             // 0 to 18446744073709551615
  U32,             // 0 to 4294967295
  OptionalString,  // a string, null or missing
  OptionalBool,    // a boolean, null or missing
  StringList,
  OptionalStringList,        // a list of strings, null or missing
  StringPairList,            // a list of [string, string]
  StringMap,                 // an object of string values, order kept
  EnumName,                  // one of `names`
  EnumNameList,              // a list of names of `names`
  RepositoryDescriptorList,  // a list of UiRepositoryDescriptor
  UserRepositoryRefList,     // a list of UiUserRepositoryRef
  ImportDuplicatedList,      // a list of UiImportDuplicated
};

// The names an enumeration travels as.
struct EnumNames {
  std::string_view name;  // for type errors: "enum {name}"
  std::span<const std::string_view> values;
};

struct Param {
  std::string_view key;  // lower camel case, as the front end sends it
  ArgKind kind;
  const EnumNames* names = nullptr;  // EnumName, EnumNameList
};

// Absent optional values are monostate; enumeration names are kept as their
// text (a handler maps them to its own type); U32 values are held as U64.
using ArgValue = std::variant<std::monostate, std::string, bool, std::uint64_t, std::vector<std::string>, StringPairs,
                              std::vector<UiRepositoryDescriptor>, std::vector<UiUserRepositoryRef>,
                              std::vector<UiImportDuplicated>>;

// The decoded arguments of one call. Asking for a key the command does not
// have, or as the wrong type, is a fault in the handler and throws
// std::logic_error, which the dispatcher answers as a failed command.
class Arguments {
 public:
  Arguments() = default;
  Arguments(std::span<const Param> params, std::vector<ArgValue> values)
      : params_(params), values_(std::move(values)) {}

  const std::string& string(std::string_view key) const;  // String, EnumName
  bool boolean(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::string> optional_string(std::string_view key) const;
  std::optional<bool> optional_boolean(std::string_view key) const;
  const std::vector<std::string>& strings(std::string_view key) const;  // StringList, EnumNameList
  std::optional<std::vector<std::string>> optional_strings(std::string_view key) const;
  const StringPairs& pairs(std::string_view key) const;  // StringPairList, StringMap
  const std::vector<UiRepositoryDescriptor>& repository_descriptors(std::string_view key) const;
  const std::vector<UiUserRepositoryRef>& repository_refs(std::string_view key) const;
  const std::vector<UiImportDuplicated>& import_duplicates(std::string_view key) const;

 private:
  const ArgValue& value(std::string_view key, std::initializer_list<ArgKind> kinds) const;

  std::span<const Param> params_;
  std::vector<ArgValue> values_;
};

// Decodes `args_json` (the arguments object as JSON text) for a command with
// `params`; the error is the whole rejection text.
std::expected<Arguments, std::string> decode_arguments(std::string_view command, std::span<const Param> params,
                                                       std::string_view args_json);

}  // namespace quelb::commands
