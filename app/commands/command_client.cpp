/*
 * Builds the TypeScript text of the front end's client as strings, leaving the writing of files to
 * the caller. typescript_commands and typescript_names each walk the given table on their own and
 * share no state, but both lean on the same helpers for literals and enumeration names. The
 * function bodies, argument types and unions come from the rows in table order, so equal tables
 * give equal text. A row that cannot be expressed throws, so a caller never receives half a file.
 */
#include "app/commands/command_client.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

namespace quelb::commands {

namespace {

constexpr std::string_view kHeader =
    "// Written by the build from the program's command table (app/commands/command_table.cpp);\n"
    "// never edit it: a command is one row there.\n";

// A TypeScript string literal.
std::string quoted(std::string_view text) {
  // Quotes and backslashes are escaped, but a control character such as a newline is refused.
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 intact; without the unsigned cast they
  // could be negative and be taken for control characters.
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) throw std::invalid_argument("a control character in a name");
    out += c;
  }
  return out + '"';
}

// `| "a"\n  | "b"` lines of a union type, or `never` without members.
std::string union_of(const std::vector<std::string_view>& members) {
  // The leading space is needed because callers append this straight after "=", while a filled
  // union starts with its own line break.
  if (members.empty()) return " never";
  std::string out;
  for (const auto member : members) out += "\n  | " + quoted(member);
  return out;
}

// Returns the table's own object and not a copy, so typescript_names may keep its address while it
// collects.
const EnumNames& names_of(const Param& param) {
  if (param.names == nullptr) {
    throw std::invalid_argument("argument `" + std::string(param.key) + "` takes an enumeration without names");
  }
  return *param.names;
}

}  // namespace

// An underscore is dropped and marks the next character for upper case, so "util_open_url" gives
// "utilOpenUrl". Several in a row count as one, a trailing one vanishes, and digits come through
// toupper unchanged.
std::string client_function_name(std::string_view command) {
  std::string out;
  bool upper = false;
  for (const char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

std::string typescript_type(const Param& param) {
  // There is no default case, so a compiler that checks enumerations can point here when a kind is
  // added; a value without a case reaches the throw below.
  switch (param.kind) {
    case ArgKind::String: return "string";
    case ArgKind::Bool: return "boolean";
    case ArgKind::U64:
    case ArgKind::U32: return "number";
    case ArgKind::OptionalString: return "string | null";
    case ArgKind::OptionalBool: return "boolean | null";
    case ArgKind::StringList: return "string[]";
    case ArgKind::OptionalStringList: return "string[] | null";
    case ArgKind::StringPairList: return "[string, string][]";
    case ArgKind::StringMap: return "Record<string, string>";
    case ArgKind::EnumName: return "T." + std::string(names_of(param).name);
    case ArgKind::EnumNameList: return "T." + std::string(names_of(param).name) + "[]";
    case ArgKind::RepositoryDescriptorList: return "T.UiRepositoryDescriptor[]";
    case ArgKind::UserRepositoryRefList: return "T.UiUserRepositoryRef[]";
    case ArgKind::ImportDuplicatedList: return "T.UiImportDuplicated[]";
  }
  throw std::logic_error("unknown argument kind");
}

std::string typescript_commands(std::span<const CommandSpec> table) {
  // These views borrow the names from the rows, so the table must outlive the call.
  std::vector<std::string_view> names, streamed;
  for (const auto& row : table) {
    names.push_back(row.name);
    if (row.mode == RunMode::Streamed) streamed.push_back(row.name);
  }
  std::string out(kHeader);
  out += "import type * as T from \"@/lib/bindings-types\";\n\n";
  out += "// Every command of the program, in the table's order.\n";
  out += "export type CommandName =" + union_of(names) + ";\n\n";
  out += "// The commands that answer at once and report through their channel's events.\n";
  out += "export type StreamedCommandName =" + union_of(streamed) + ";\n\n";
  out += "// Sends one call; what it answers is the command's row of CommandAnswers.\n";
  out += "export type Call = <C extends keyof T.CommandAnswers>(\n";
  out += "  command: C,\n";
  out += "  args?: Record<string, unknown>,\n";
  out += ") => Promise<T.CommandAnswers[C]>;\n\n";
  out += "// One function per command. A command with arguments takes one object of them by their keys and sends\n";
  out += "// those keys alone: a key misspelt, left out or not the command's fails tsc where the call is written.\n";
  out += "export function commandClient(call: Call) {\n";
  out += "  return {\n";
  for (const auto& row : table) {
    // Both strings grow in step from the same parameters. For environment_set_template_favorite,
    // keys becomes "templateId, favorite" and fields "templateId: string; favorite: boolean".
    std::string keys, fields;
    for (const auto& param : row.params()) {
      keys += (keys.empty() ? "" : ", ") + std::string(param.key);
      fields += (fields.empty() ? "" : "; ") + std::string(param.key) + ": " + typescript_type(param);
    }
    out += "    " + client_function_name(row.name) + ": ";
    if (keys.empty()) {
      out += "() => call(" + quoted(row.name) + "),\n";
    } else {
      // The keys appear twice, first to destructure the argument and then as shorthand properties
      // of the object sent. They are written unquoted, so each must be a valid TypeScript binding
      // name.
      out += "({ " + keys + " }: { " + fields + " }) => call(" + quoted(row.name) + ", { " + keys + " }),\n";
    }
  }
  out += "  };\n";
  out += "}\n";
  return out;
}

std::string typescript_names(std::span<const CommandSpec> table) {
  std::vector<const EnumNames*> enums;
  for (const auto& row : table) {
    for (const auto& param : row.params()) {
      if (param.kind != ArgKind::EnumName && param.kind != ArgKind::EnumNameList) continue;
      const EnumNames& names = names_of(param);
      // Compared by name and not by address, since the name is what would be declared twice in the
      // output.
      const auto same_name = [&](const EnumNames* known) { return known->name == names.name; };
      const auto known = std::ranges::find_if(enums, same_name);
      // The first use of a name decides its place in the output. A later use passes only with the
      // same values in the same order.
      if (known == enums.end()) {
        enums.push_back(&names);
      } else if (!std::ranges::equal((*known)->values, names.values)) {
        throw std::invalid_argument("two enumerations named " + std::string(names.name));
      }
    }
  }
  std::string out(kHeader);
  out += "\n// The names each enumeration of the commands' arguments travels as.\n";
  for (const auto* names : enums) {
    std::string members;
    for (const auto value : names->values) members += (members.empty() ? "" : " | ") + quoted(value);
    out += "export type " + std::string(names->name) + " = " + (members.empty() ? "never" : members) + ";\n";
  }
  return out;
}

}  // namespace quelb::commands
