// The page's command client as the build writes it from the command table.

#include "app/commands/command_client.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace quelb::commands {
namespace {

// Checks the TypeScript client that is written from the command table: function names, argument
// types, the command file and the names file. Small tables made up here pin single lines of the
// output, and the last test compares the files on disk with what the same writers give for the
// real table. That comparison is byte for byte, so files are read in binary mode, and a file that
// cannot be opened gives a text with its path, which then shows up in the failed comparison
// instead of an empty string.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "(missing: " + path.string() + ")";
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each underscore goes and the letter after it becomes a capital, so `util_open` gives `utilOpen`.
// A digit has no capital, so in `to_2022` only the underscore disappears and `To2022` remains.
TEST(CommandClient, NamesEachFunctionAfterItsCommandInLowerCamelCase) {
  struct Row {
    std::string_view command, function;
  };
  const Row rows[] = {
      {"util_open", "utilOpen"},
      {"environment_set_gui_compact", "environmentSetGuiCompact"},
      // Digits stay as they are.
      {"project_migrate_project_to_2022", "projectMigrateProjectTo2022"},
      {"deep_link_reduce_imported_clear_non_toasted_count", "deepLinkReduceImportedClearNonToastedCount"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    EXPECT_EQ(client_function_name(row.command), row.function);
  }
}

// Each argument takes on the page what its decoder accepts: an optional one
// also null, a list of records the record's type.
TEST(CommandClient, TypesEachArgumentAsTheProgramDecodesIt) {
  static constexpr std::string_view kColours[] = {"Red", "Green"};
  static const EnumNames colours{"Colour", kColours};
  struct Row {
    Param param;
    std::string_view type;
  };
  // The key is the same in each row because only the kind decides the type. Both integer widths
  // become `number`, an optional kind adds `| null`, and an enumeration is written by its name,
  // not its values: `Colour` becomes `T.Colour`, or `T.Colour[]` for a list.
  const Row rows[] = {
      {{"a", ArgKind::String}, "string"},
      {{"a", ArgKind::Bool}, "boolean"},
      {{"a", ArgKind::U64}, "number"},
      {{"a", ArgKind::U32}, "number"},
      {{"a", ArgKind::OptionalString}, "string | null"},
      {{"a", ArgKind::OptionalBool}, "boolean | null"},
      {{"a", ArgKind::StringList}, "string[]"},
      {{"a", ArgKind::OptionalStringList}, "string[] | null"},
      {{"a", ArgKind::StringPairList}, "[string, string][]"},
      {{"a", ArgKind::StringMap}, "Record<string, string>"},
      {{"a", ArgKind::EnumName, &colours}, "T.Colour"},
      {{"a", ArgKind::EnumNameList, &colours}, "T.Colour[]"},
      {{"a", ArgKind::RepositoryDescriptorList}, "T.UiRepositoryDescriptor[]"},
      {{"a", ArgKind::UserRepositoryRefList}, "T.UiUserRepositoryRef[]"},
      {{"a", ArgKind::ImportDuplicatedList}, "T.UiImportDuplicated[]"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    EXPECT_EQ(typescript_type(row.param), row.type);
  }
}

TEST(CommandClient, TakesTheArgumentsByTheirKeysAndSendsThoseAlone) {
  // One command without arguments, one with several and one streamed: the first must give a
  // function that takes nothing and sends no argument object.
  const CommandSpec table[] = {
      command("thing_list", RunMode::Spawned, {}),
      command("thing_make", RunMode::Spawned,
              {{"basePath", ArgKind::String}, {"count", ArgKind::U32}, {"label", ArgKind::OptionalString}}),
      command("thing_copy", RunMode::Streamed, {{"channel", ArgKind::String}, {"sourcePath", ArgKind::String}}),
  };
  const std::string text = typescript_commands(table);
  // The texts include their line ends, and both unions run up to the semicolon. An extra argument,
  // or a spawned command among the streamed names, would therefore break the match.
  for (std::string_view line : {
           "    thingList: () => call(\"thing_list\"),\n",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the client, written over two.
           "    thingMake: ({ basePath, count, label }: { basePath: string; count: number; label: string | null }) => "
           "call(\"thing_make\", { basePath, count, label }),\n",
           // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line of the client, written over two.
           "    thingCopy: ({ channel, sourcePath }: { channel: string; sourcePath: string }) => "
           "call(\"thing_copy\", { channel, sourcePath }),\n",
           "export type CommandName =\n  | \"thing_list\"\n  | \"thing_make\"\n  | \"thing_copy\";\n",
           "export type StreamedCommandName =\n  | \"thing_copy\";\n",
       }) {
    SCOPED_TRACE(line);
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
}

TEST(CommandClient, WritesEachEnumerationOnceAndRefusesTwoOfOneName) {
  static constexpr std::string_view kColours[] = {"Red", "Green"};
  static constexpr std::string_view kOtherColours[] = {"Blue"};
  static const EnumNames colours{"Colour", kColours};
  // Shares the name `Colour` with the enumeration above but not its values, which is the clash the
  // end of this test needs.
  static const EnumNames other_colours{"Colour", kOtherColours};
  const CommandSpec table[] = {
      command("paint_one", RunMode::Spawned, {{"colour", ArgKind::EnumName, &colours}}),
      command("paint_many", RunMode::Spawned, {{"colours", ArgKind::EnumNameList, &colours}}),
  };
  const std::string text = typescript_names(table);
  const std::string_view line = "export type Colour = \"Red\" | \"Green\";\n";
  EXPECT_NE(text.find(line), std::string::npos) << text;
  // The first and the last match are at the same place, so the line occurs once although two
  // commands use the enumeration. The check before it is needed, as both searches would also agree
  // on finding nothing.
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;

  const CommandSpec clashing[] = {
      command("paint_one", RunMode::Spawned, {{"colour", ArgKind::EnumName, &colours}}),
      command("paint_other", RunMode::Spawned, {{"colour", ArgKind::EnumName, &other_colours}}),
  };
  // One exported type cannot stand for both `Red | Green` and `Blue`, so the writer throws instead
  // of keeping one of them.
  EXPECT_THROW(typescript_names(clashing), std::invalid_argument);
}

// The build writes the page's client before the page is built and before the
// tests run: what the page imports is what the table gives now.
TEST(CommandClient, ThePageImportsTheClientOfTheCurrentTable) {
  // The macro has to expand to a string literal, since the folder is joined to it by placing two
  // literals side by side.
  const std::filesystem::path folder = QUELB_SOURCE_DIR "/frontend/src/lib/generated";
  EXPECT_EQ(read(folder / "commands.ts"), typescript_commands(command_table()));
  EXPECT_EQ(read(folder / "names.ts"), typescript_names(command_table()));
}

}  // namespace
}  // namespace quelb::commands
