// Every record the commands write, in each of its forms and with its optional
// values both present and absent, has the shape the front end's types give it
// (the JSON Schema the build makes from frontend/src/lib/bindings-types.ts).

#include <gtest/gtest.h>

#include "app/commands/async_command.hpp"
#include "app/commands/records_environment.hpp"
#include "app/commands/records_projects.hpp"
#include "app/commands/tests/answer_schema.hpp"
#include "base/rfc3339.hpp"

namespace quelb::commands {
namespace {

using testing::AnswerSchema;

// Gives a value to each field of the record, so its nullable keys are written with content. The
// test sets this beside a record holding just a name. A field added to the record needs a value
// here too, or its filled form goes unchecked.
UiBasePackageInfo full_package_info() {
  UiBasePackageInfo info;
  info.name = "com.a";
  info.display_name = "A";
  info.description = "The A package";
  info.keywords = {"a", "tool"};
  info.version = {1, 2, 3, "beta.1", "build.5"};
  // Held as two numbers, major and minor, not as text: Unity 2022.3 is {2022, 3}.
  info.unity = std::array<std::uint64_t, 2>{2022, 3};
  info.changelog_url = "https://a.example/changes";
  info.documentation_url = "https://a.example/docs";
  info.vpm_dependencies = {"com.b"};
  info.legacy_packages = {"com.old"};
  info.is_yanked = true;
  return info;
}

// Serves the rows whose JSON comes from a write function that takes a Writer. The callable gets a
// fresh compact writer, and take() hands back the finished text.
std::string written_by(auto write) {
  Writer w(brumo_vpm::json::Layout::Compact);
  write(w);
  return w.take();
}

// Adds the quotes but escapes nothing, so it suits names without quotes, backslashes or control
// characters, such as the enumerator names passed below.
std::string as_json_string(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Builds the values, serialises them into rows, then checks the rows in one loop. A new record or
// a new form of one is covered by adding a row.
TEST(RecordShapes, MatchTheFrontEndsTypes) {
  UiBasePackageInfo bare;
  bare.name = "com.a";
  const UiBasePackageInfo full = full_package_info();

  // Filled by position. The two timestamps, and likewise the three closing flags, share a type, so
  // swapping or reordering those members would still compile and change what is tested.
  UiProject project{
      "P", "/p/P", ProjectType::Avatars, "2022.3.6f1", "b9e6e7e9fa2d", 1700000000000, 1600000000000, true, true, true};
  // The form with details missing: the revision and the validity flag stay unset and are written
  // as null.
  UiProject unknown_project;
  unknown_project.unity = "unknown";

  UiConflictInfo conflict{{"com.x"}, true, {"com.y"}};
  // Holds one install and one removal, because a package change is written under a different key
  // for each. The file, folder and conflict lists are filled as well: an empty array would say
  // nothing about the shape of its elements.
  UiPendingProjectChanges changes{3,
                                  {{"com.a", UiPackageChange{full}}, {"com.z", UiPackageChange{RemoveReason::Unused}}},
                                  {"Assets/Old.cs"},
                                  {"Assets/Old"},
                                  {{"com.a", conflict}}};

  UiProjectTemplate dated;
  dated.display_name = "Mine";
  dated.id = "com.example.mine";
  dated.unity_versions = {"2022.3.22f1"};
  dated.update_date = "2024-05-01T10:00:00+00:00";
  dated.has_unitypackage = true;
  dated.source_path = "brumo/templates/mine.quelbtemplate";
  dated.available = true;
  // Pairs the dated template with a default one, so a single record covers update_date and
  // source_path both as strings and as null.
  UiProjectCreationInformation creation{{dated, UiProjectTemplate{}},
                                        {"/home/u/Projects"},
                                        {"com.example.mine"},
                                        "com.example.mine",
                                        4,
                                        "/home/u/Projects"};

  UiRemoteRepositoryInfo remote{"Repo", "com.r", "https://r.example/index.json", {full, bare}};
  // The result of parse is dereferenced at once, so this literal has to stay a valid URL.
  UiRepositoryDescriptor descriptor{*brumo_vpm::url::Url::parse("https://r.example/index.json"), {{"X-Key", "v"}}};

  // importing_update_date is left unset on purpose of coverage: one record then has a date that is
  // present and one that is null.
  UiImportDuplicated duplicated;
  duplicated.id = "t";
  duplicated.existing_path = "/data/brumo/templates/t.quelbtemplate";
  duplicated.existing_name = "Mine";
  duplicated.existing_update_date = base::parse_rfc3339("2024-05-01T12:00:00+02:00").value();
  duplicated.importing_name = "Theirs";
  // Bytes that are not text. They travel as a base64 string, here "AP8=", and not as an array of
  // numbers.
  duplicated.data = {0x00, 0xFF};

  UiEnvironmentSettings settings;
  settings.default_project_path = "/home/u/Projects";
  settings.unity_paths = {{"/opt/Unity/Editor/Unity", "2022.3.22f1", true}};
  settings.backup_format = "zip-fast";
  settings.release_channel = "stable";
  // This setting is an optional list. Left unset it would be written as null, so it needs a value
  // here to exercise the array form.
  settings.default_unity_arguments = std::vector<std::string>{"-debugCodeOptimization"};
  settings.unity_hub_access_method = "CallHub";

  // The record member is the type's name in the schema, and several rows may share it, one for
  // each form of that record.
  struct Row {
    const char* record;
    std::string json;
  };
  // Records with alternatives get a row per alternative, and those with optional values a filled
  // and an empty one where a single value cannot show both. Enumerations are plain JSON strings,
  // so their names are quoted directly. TemplateImportResult needs value() because its to_json can
  // refuse a path that is not valid UTF-8.
  const Row rows[] = {
      {"UiBasePackageInfo", to_json(bare)},
      {"UiBasePackageInfo", to_json(full)},
      {"UiPackage", to_json(UiPackage{full, {}})},
      {"UiPackage", to_json(UiPackage{bare, {UiPackageSource::Remote{"com.r", "Repo"}}})},
      {"UiUserPackage", to_json(UiUserPackage{"/pkgs/a", full})},
      {"UiProject", to_json(project)},
      {"UiProject", to_json(unknown_project)},
      {"UiUpdatedRealProjectInfo", to_json(UiUpdatedRealProjectInfo{"/p/P", ProjectType::Worlds, "2022.3.6f1", "b9"})},
      {"UiUpdatedRealProjectInfo", to_json(UiUpdatedRealProjectInfo{"/p/Q", ProjectType::Unknown, "", {}, false})},
      {"UiPendingProjectChanges", to_json(changes)},
      {"UiProjectDetails", to_json(UiProjectDetails{{2022, 3}, "2022.3.6f1", "b9", {{"com.a", full}}, true})},
      {"CallUnityForMigrationResult", to_json(CallUnityForMigrationResult{})},
      {"CallUnityForMigrationResult", to_json(CallUnityForMigrationResult{"exit status: 1"})},
      {"TemplateEntry", to_json(dated)},
      {"UiProjectCreationInformation", to_json(creation)},
      {"CheckProjectNameResult", as_json_string(to_string(CheckProjectNameResult::MayCompatibilityProblem))},
      {"CreateProjectResult", as_json_string(to_string(CreateProjectResult::TemplateNotFound))},
      {"UiRepositoriesInfo", to_json(UiRepositoriesInfo{{{0, "com.r", "https://r.example/index.json", "Repo"},
                                                         {1, "com.l", std::nullopt, "com.l"}},
                                                        {"com.r"},
                                                        true,
                                                        true,
                                                        {{"com.r", "Repo", true}, {"com.o", "com.o", false}}})},
      {"DownloadRepositoryResult", to_json(DownloadRepositoryResult{DownloadRepositoryResult::BadUrl{}})},
      {"DownloadRepositoryResult",
       to_json(DownloadRepositoryResult{DownloadRepositoryResult::Duplicated{DuplicatedReason::URLDuplicated, "R"}})},
      {"DownloadRepositoryResult",
       to_json(DownloadRepositoryResult{DownloadRepositoryResult::DownloadError{"404 Not Found"}})},
      {"DownloadRepositoryResult", to_json(DownloadRepositoryResult{remote})},
      {"AddRepositoryResult", as_json_string(to_string(AddRepositoryResult::Success))},
      {"ImportRepositoryPickResult", to_json(ImportRepositoryPickResult{ImportRepositoryPickResult::NoFilePicked{}})},
      {"ImportRepositoryPickResult",
       to_json(ImportRepositoryPickResult{ImportRepositoryPickResult::ParsedRepositories{{descriptor}, {"nonsense"}}})},
      {"UiRepositoryDescriptor", written_by([&](Writer& w) { write_repository_descriptor(w, descriptor); })},
      {"TemplateImportResult", TemplateImportResult{1, {duplicated}}.to_json().value()},
      {"TemplateDetails",
       to_json(TemplateDetails{
           "Mine", "com.kelvoran.brumo.blank", "2022.3.22f1", {{"com.a", "^1.0.0"}}, {"/p/a.unitypackage"}})},
      {"TemplateDetails", to_json(TemplateDetails{"Mine", "com.kelvoran.brumo.blank", std::nullopt, {}, {}})},
      {"PickPathResult", to_json(PickPathResult{})},
      {"PickPathResult", to_json(PickPathResult{PickPathResult::Kind::InvalidSelection, ""})},
      {"PickPathResult", to_json(PickPathResult{PickPathResult::Kind::Successful, "/home/u/P"})},
      {"PickResult", written_by([](Writer& w) { write_pick_result(w, PickResult::NoFolderSelected); })},
      {"PickResult", written_by([](Writer& w) { write_pick_result(w, PickResult::InvalidSelection); })},
      {"PickResult", written_by([](Writer& w) { write_pick_result(w, PickResult::Successful); })},
      {"AddWithPickerResult", as_json_string(to_string(AddWithPickerResult::AlreadyAdded))},
      {"UiUnityVersions",
       to_json(UiUnityVersions{
           {{"/opt/Unity/Editor/Unity", "2022.3.22f1", false}}, "2022.3.22f1", "unityhub://2022.3.22f1/887be4894c44"})},
      {"UiEnvironmentSettings", to_json(settings)},
      {"FileCopyProgress", async_command::FileCopyProgress{10, 3, "Assets/a.png"}.to_json()},
      {"CommandError", CommandError::unrecoverable("it broke").to_json()},
  };
  const auto& schema = AnswerSchema::of_build();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    // Comparing with an empty list, not testing for emptiness, makes a failure print the problems
    // found. EXPECT lets the remaining rows run after a mismatch.
    EXPECT_EQ(schema.check_record(row.record, row.json), std::vector<std::string>{}) << row.record;
  }
}

// The checker itself: a key misspelt, left out or of the wrong type is named.
TEST(RecordShapes, TheCheckerNamesWhatIsWrong) {
  // The rows below are variations of this record's JSON. It is checked first, so that a complaint
  // about a row comes from the change made in it.
  const std::string good = to_json(UiUserRepository{2, "com.x", std::nullopt, "com.x"});
  struct Row {
    std::string json;
    std::string problem;
  };
  const Row rows[] = {
      {R"({"index":2,"id":"com.x","url":null,"displayname":"com.x"})",
       R"(UiUserRepository: the key "display_name" is missing)"},
      {R"({"index":2,"id":"com.x","url":null,"display_name":"com.x","extra":1})",
       R"(UiUserRepository: the key "extra" is not one of the record's)"},
      {R"({"index":"2","id":"com.x","url":null,"display_name":"com.x"})",
       R"(UiUserRepository.index: "2" is not "number")"},
      {R"({"index":2,"id":"com.x","url":7,"display_name":"com.x"})",
       R"(UiUserRepository.url: 7 is not ["string","null"])"},
  };
  const auto& schema = AnswerSchema::of_build();
  EXPECT_EQ(schema.check_record("UiUserRepository", good), std::vector<std::string>{});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    const auto problems = schema.check_record("UiUserRepository", row.json);
    // Fatal, because front() on an empty vector is undefined.
    ASSERT_FALSE(problems.empty());
    // Just the first problem is compared. Misspelling display_name, for instance, leaves one key
    // missing and adds an unknown one, and the missing key has to be named first.
    EXPECT_EQ(problems.front(), row.problem);
  }
  // Looks the shape up by command name instead of record name. Here only the number of problems is
  // pinned, not the wording.
  EXPECT_EQ(schema.check_answer("environment_pick_unity_hub", R"({"type":"Picked"})").size(), 1u);
  // A command without a declared shape is itself a problem, so a forgotten entry cannot pass as a
  // match.
  EXPECT_EQ(schema.check_answer("no_such_command", "null"),
            std::vector<std::string>{"no shape in CommandAnswers for no_such_command"});
}

}  // namespace
}  // namespace quelb::commands
