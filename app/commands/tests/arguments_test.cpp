/*
 * Tests how the JSON arguments of a command are decoded, and the exact wording of refusals. Two
 * tests send calls through a Dispatcher, which shows what a caller receives: a rejection, or the
 * answer of a command that has no handler yet. The others go through decode(), which takes the
 * command's parameters from the command table and calls decode_arguments directly, so the decoded
 * values can be read back by key. The tables hold one call per row, and SCOPED_TRACE names the row
 * that failed.
 */
#include "app/commands/arguments.hpp"

#include <gtest/gtest.h>

#include "app/commands/command_table.hpp"
#include "app/commands/tests/call_helper.hpp"
#include "base/log.hpp"

namespace quelb::commands {
namespace {

// A command missing from the table throws instead of returning an error, so a misspelt name in a
// test cannot be mistaken for refused arguments.
std::expected<Arguments, std::string> decode(std::string_view command, std::string_view args) {
  const CommandSpec* row = find_command(command);
  if (row == nullptr) throw std::logic_error("no such command");
  return decode_arguments(row->name, row->params(), args);
}

// Every refusal through the dispatcher, as the front end sees it: the command
// has no handler yet, so a call that passes its arguments is answered
// "command not available yet".
TEST(CommandArguments, RefusedCallsNameTheKeyTheCommandAndTheReason) {
  // The rejection is written as plain text here and turned into a JSON string when it is compared.
  struct Row {
    std::string_view command, args, rejection;
  };
  // The rows cover one kind of refusal after another: missing keys, wrong types, ranges, enum
  // names and nested values. 4294967296 is 2^32, one more than a u32 holds. For nested values the
  // reason starts with a path, such as "[1]" for the second list item, "[0].index" for a field of
  // the first record or "a" for a map key. Arguments that are no object at all are reported under
  // the command's parameter, as the "[]" row shows.
  const Row rows[] = {
      {"environment_remove_project_by_path", R"({"projectPath":"/p"})",
       "invalid args `directory` for command `environment_remove_project_by_path`: "
       "command environment_remove_project_by_path missing required key directory"},
      {"environment_remove_project_by_path", R"({"projectPath":"/p","directory":"yes"})",
       "invalid args `directory` for command `environment_remove_project_by_path`: "
       "invalid type: string \"yes\", expected a boolean"},
      // The first parameter in declared order is reported, whatever the text order.
      {"environment_remove_project_by_path", R"({"directory":1})",
       "invalid args `projectPath` for command `environment_remove_project_by_path`: "
       "command environment_remove_project_by_path missing required key projectPath"},
      {"environment_create_project",
       R"({"basePath":"/b","projectName":"n","templateId":"t","templateVersion":4294967296,"unityVersion":"2022.3.6f1"})",
       "invalid args `templateVersion` for command `environment_create_project`: "
       "invalid value: integer `4294967296`, expected u32"},
      {"environment_create_project",
       R"({"basePath":"/b","projectName":"n","templateId":"t","templateVersion":1.5,"unityVersion":"2022.3.6f1"})",
       "invalid args `templateVersion` for command `environment_create_project`: "
       "invalid type: floating point `1.5`, expected u32"},
      {"environment_remove_repository", R"({"index":-1,"expectedId":"x"})",
       "invalid args `index` for command `environment_remove_repository`: "
       "invalid value: integer `-1`, expected u64"},
      {"project_set_unity_path", R"({"unityPath":null})",
       "invalid args `projectPath` for command `project_set_unity_path`: "
       "command project_set_unity_path missing required key projectPath"},
      {"project_set_unity_path", R"({"projectPath":"/p","unityPath":3})",
       "invalid args `unityPath` for command `project_set_unity_path`: invalid type: integer `3`, expected a string"},
      {"util_open", R"({"path":"/p","ifNotExists":"Create"})",
       "invalid args `ifNotExists` for command `util_open`: unknown variant `Create`, expected one of "
       "`ErrorIfNotExists`, `CreateFolderIfNotExists`, `OpenParentIfNotExists`"},
      {"environment_set_unity_hub_access_method", R"({"unityHubAccessMethod":"readConfig"})",
       "invalid args `unityHubAccessMethod` for command `environment_set_unity_hub_access_method`: "
       "unknown variant `readConfig`, expected `ReadConfig` or `CallHub`"},
      {"environment_finished_setup_page", R"({"page":1})",
       "invalid args `page` for command `environment_finished_setup_page`: "
       "invalid type: integer `1`, expected enum SetupPages"},
      {"environment_set_logs_level", R"({"logsLevel":["Error","error"]})",
       "invalid args `logsLevel` for command `environment_set_logs_level`: [1]: unknown variant `error`, "
       "expected one of `Error`, `Warn`, `Info`, `Debug`, `Trace`"},
      {"project_install_packages", R"({"projectPath":"/p","installs":[["a","1.0.0"],["b"]]})",
       "invalid args `installs` for command `project_install_packages`: "
       "[1]: invalid length 1, expected a tuple of size 2"},
      {"environment_add_repository", R"({"url":"https://x","headers":{"a":1}})",
       "invalid args `headers` for command `environment_add_repository`: "
       "a: invalid type: integer `1`, expected a string"},
      {"environment_set_default_unity_arguments", R"({"defaultUnityArguments":"-batchmode"})",
       "invalid args `defaultUnityArguments` for command `environment_set_default_unity_arguments`: "
       "invalid type: string \"-batchmode\", expected a sequence"},
      {"environment_reorder_repositories", R"({"repos":[{"id":"a","index":-2}]})",
       "invalid args `repos` for command `environment_reorder_repositories`: "
       "[0].index: invalid value: integer `-2`, expected u64"},
      {"environment_import_add_repositories", R"({"repositories":[{"url":"https://x/index.json"}]})",
       "invalid args `repositories` for command `environment_import_add_repositories`: "
       "[0]: missing field `headers`"},
      {"environment_import_add_repositories", R"({"repositories":[{"url":"index.json","headers":{}}]})",
       "invalid args `repositories` for command `environment_import_add_repositories`: "
       "[0].url: relative URL without a base"},
      {"environment_import_add_repositories", R"({"repositories":["https://x"]})",
       "invalid args `repositories` for command `environment_import_add_repositories`: "
       "[0]: invalid type: string \"https://x\", expected struct UiRepositoryDescriptor"},
      {"util_check_for_update", R"({"onlyIfUpdatable":"yes"})",
       "invalid args `onlyIfUpdatable` for command `util_check_for_update`: "
       "invalid type: string \"yes\", expected a boolean"},
      {"environment_set_language", "[]",
       "invalid args `language` for command `environment_set_language`: invalid type: sequence, expected a map"},
  };
  // The capture is declared before the dispatcher and therefore destroyed after it, so it still
  // exists while the dispatcher is torn down.
  base::ScopedLogCapture capture;
  Dispatcher dispatcher({.version = "1.1.10", .workers = 2});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.args);
    auto answer = testing::call(dispatcher, std::string(row.command), std::string(row.args));
    // An assertion, because the lines below dereference the answer; a failure here ends the test
    // and skips the remaining rows.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->kind, Answer::Kind::Rejected);
    // Encoding the expected text the same way escapes its quotes, as in string "yes", so the two
    // JSON texts can be compared whole.
    EXPECT_EQ(answer->json, Json::string(row.rejection).text);
  }
}

TEST(CommandArguments, AcceptedCallsReachTheCommand) {
  // These calls sit just inside the limits: an optional unityPath left out or null, an unknown key
  // with a nested value, 4294967295 as the largest u32, and an empty list. The first two calls
  // would be refused if projectPath were missing too.
  const std::string_view rows[][2] = {
      {"project_set_unity_path", R"({"projectPath":"/p"})"},
      {"project_set_unity_path", R"({"projectPath":"/p","unityPath":null,"extra":[1,{"x":2}]})"},
      {"environment_create_project",
       R"({"basePath":"/b","projectName":"n","templateId":"t","templateVersion":4294967295,"unityVersion":"u"})"},
      {"environment_set_logs_level", R"({"logsLevel":[]})"},
  };
  base::ScopedLogCapture capture;
  Dispatcher dispatcher({.version = "1.1.10", .workers = 2});
  for (const auto& [command, args] : rows) {
    SCOPED_TRACE(args);
    auto answer = testing::call(dispatcher, std::string(command), std::string(args));
    ASSERT_TRUE(answer.has_value());
    // Reaching the placeholder answer is the proof that decoding succeeded, since a refusal
    // carries an "invalid args" text instead. The search is for a part of the text, so what
    // surrounds it is left open.
    EXPECT_NE(answer->json.find("command not available yet"), std::string::npos) << answer->json;
  }
}

TEST(CommandArguments, DecodesValuesByKey) {
  // The keys are in no particular order and "name" appears twice, to show that values are found by
  // key and that the later of two equal keys counts. The null id has to come back as an empty
  // optional rather than as a refusal.
  auto args = decode("environment_save_template",
                     R"({"unityPackages":["a.unitypackage"],"id":null,"base":"b","name":"n","unityRange":"2022.x",)"
                     R"("vpmPackages":[["com.a","^1"],["com.b",">=2"]],"name":"last wins"})");
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(args->optional_string("id"), std::nullopt);
  EXPECT_EQ(args->string("name"), "last wins");
  EXPECT_EQ(args->pairs("vpmPackages"), (StringPairs{{"com.a", "^1"}, {"com.b", ">=2"}}));
  EXPECT_EQ(args->strings("unityPackages"), std::vector<std::string>{"a.unitypackage"});

  // A repeated key inside a map follows the same rule: X-A is given as 1 and then 3, and a single
  // X-A pair with the value 3 remains.
  auto headers = decode("environment_add_repository", R"({"url":"u","headers":{"X-A":"1","X-B":"2","X-A":"3"}})");
  ASSERT_TRUE(headers.has_value()) << headers.error();
  EXPECT_EQ(headers->pairs("headers"), (StringPairs{{"X-A", "3"}, {"X-B", "2"}}));

  // An empty list and null mean different things here: the first decodes to a vector without
  // elements, the second to no vector.
  auto unity_args = decode("environment_set_default_unity_arguments", R"({"defaultUnityArguments":[]})");
  ASSERT_TRUE(unity_args.has_value());
  EXPECT_EQ(unity_args->optional_strings("defaultUnityArguments"), std::vector<std::string>{});
  auto no_unity_args = decode("environment_set_default_unity_arguments", R"({"defaultUnityArguments":null})");
  EXPECT_EQ(no_unity_args->optional_strings("defaultUnityArguments"), std::nullopt);

  // A flag may be left out or null.
  struct FlagRow {
    std::string_view args;
    std::optional<bool> flag;
  };
  const FlagRow flags[] = {{R"({"onlyIfUpdatable":true})", true},
                           {R"({"onlyIfUpdatable":false})", false},
                           {R"({"onlyIfUpdatable":null})", std::nullopt},
                           {"{}", std::nullopt}};
  for (const auto& row : flags) {
    SCOPED_TRACE(row.args);
    auto check = decode("util_check_for_update", row.args);
    ASSERT_TRUE(check.has_value()) << check.error();
    // The comparison is between optionals, so a flag sent as false is kept apart from one that was
    // not sent.
    EXPECT_EQ(check->optional_boolean("onlyIfUpdatable"), row.flag);
  }
}

TEST(CommandArguments, ReadsRecordsAsObjectsOrArrays) {
  // The same record is given in both forms. As an object its fields are matched by name, in either
  // order, and the unknown "x" is ignored; as an array they are taken by position, id first and
  // index second, so ["b",0] means id "b" and index 0.
  auto refs = decode("environment_reorder_repositories", R"({"repos":[{"index":2,"id":"a","x":null},["b",0]]})");
  ASSERT_TRUE(refs.has_value()) << refs.error();
  const auto& list = refs->repository_refs("repos");
  // The size is asserted before the elements are indexed, since reading past the end of the list
  // would be undefined.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "a");
  EXPECT_EQ(list[0].index, 2u);
  EXPECT_EQ(list[1].id, "b");
  EXPECT_EQ(list[1].index, 0u);

  // The address comes back normalised by URL parsing: scheme and host in lower case, and
  // "/a/../index.json" reduced to "/index.json".
  auto descriptors = decode("environment_import_add_repositories",
                            R"({"repositories":[{"url":"HTTPS://Example.com/a/../index.json","headers":{"k":"v"}}]})");
  ASSERT_TRUE(descriptors.has_value()) << descriptors.error();
  EXPECT_EQ(descriptors->repository_descriptors("repositories")[0].url.href(), "https://example.com/index.json");
  EXPECT_EQ(descriptors->repository_descriptors("repositories")[0].headers, (StringPairs{{"k", "v"}}));

  // An array record must have both places filled. The test searches for the reason alone because
  // the full error also names the argument and the command.
  auto short_array = decode("environment_reorder_repositories", R"({"repos":[["b"]]})");
  ASSERT_FALSE(short_array.has_value());
  EXPECT_NE(short_array.error().find("invalid length 1, expected struct UiUserRepositoryRef with 2 elements"),
            std::string::npos)
      << short_array.error();
}

TEST(CommandArguments, ReadsImportDuplicates) {
  // The prefix stops inside the first record, right after a comma, so each row must supply at
  // least one more field; "}]}" then closes the record, the list and the arguments.
  const std::string prefix = R"({"importOverride":[{"id":"t","existing_path":"/t/a.quelbtemplate","existing_name":"A",)"
                             R"("importing_name":"B",)";
  struct Row {
    std::string fields;
    std::string_view error;  // empty: accepted
    // Left empty in the rows that expect an error, where it is not read.
    std::string_view data = "";
  };
  // "aGk=" is base64 for "hi", with or without its padding. Symbol 45 is "-", which belongs to the
  // URL variant of the alphabet, and 10 is the line feed. In "aGl=" the last symbol l stands for
  // 37, binary 100101, whose two lowest bits belong to no byte and must be zero; k is 36, binary
  // 100100, and passes. Five symbols leave one over, and its six bits cannot fill a byte. A
  // repeated field in a record is refused, unlike a repeated key of the arguments.
  const Row rows[] = {
      {R"("data":"aGk=")", "", "hi"},
      {R"("data":"aGk")", "", "hi"},
      {R"("data":"")", "", ""},
      {R"("existing_update_date":null,"importing_update_date":"2024-05-01T12:00:00+02:00","data":"aGk=")", "", "hi"},
      {R"("data":null)", "[0].data: invalid type: null, expected a base64 encoded string"},
      {R"("data":5)", "[0].data: invalid type: integer `5`, expected a base64 encoded string"},
      {R"("data":"aG-=")", "[0].data: Invalid symbol 45, offset 2."},
      {R"("data":"aGk=\n")", "[0].data: Invalid symbol 10, offset 4."},
      {R"("data":"aGl=")", "[0].data: Invalid last symbol 108, offset 2."},
      {R"("data":"aGkaG")", "[0].data: Invalid input length: 5"},
      {R"("existing_update_date":"yesterday","data":"")",
       "[0].existing_update_date: input contains invalid characters"},
      {R"("id":"dup","data":"")", "[0]: duplicate field `id`"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.fields);
    auto args = decode("environment_import_template_override", prefix + row.fields + "}]}");
    if (row.error.empty()) {
      ASSERT_TRUE(args.has_value()) << args.error();
      const auto& entry = args->import_duplicates("importOverride")[0];
      // The decoded bytes are copied into a string so that they can be compared with the expected
      // text; for empty data both sides have no characters.
      EXPECT_EQ(std::string(entry.data.begin(), entry.data.end()), row.data);
      EXPECT_EQ(entry.existing_path, std::filesystem::path("/t/a.quelbtemplate"));
    } else {
      ASSERT_FALSE(args.has_value());
      // The row holds just the reason, path included; the part that names the argument and the
      // command is the same for these refusals and is added here.
      EXPECT_EQ(args.error(), "invalid args `importOverride` for command `environment_import_template_override`: " +
                                  std::string(row.error));
    }
  }

  // One date is given and the other left out, so the two optionals have to differ; a decoder that
  // mixed up the two fields would fail here.
  auto dated = decode("environment_import_template_override",
                      prefix + R"("importing_update_date":"2024-05-01T12:00:00+02:00","data":""}]})");
  ASSERT_TRUE(dated.has_value());
  const auto& entry = dated->import_duplicates("importOverride")[0];
  EXPECT_FALSE(entry.existing_update_date.has_value());
  ASSERT_TRUE(entry.importing_update_date.has_value());
  // The offset is applied to the time: 12:00 at +02:00 is 10:00 in UTC, hence the ten hours added
  // to the start of the day.
  EXPECT_EQ(entry.importing_update_date->seconds,
            std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + std::chrono::hours(10));
}

}  // namespace
}  // namespace quelb::commands
