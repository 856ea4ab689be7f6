// The exact JSON of the front-end records, and the conversions that fill them
// from the core's values.

#include <gtest/gtest.h>

#include "app/commands/helpers.hpp"
#include "app/commands/records_environment.hpp"
#include "app/commands/records_projects.hpp"
#include "core/records/package_manifest.hpp"
#include "core/repository/local_cached_repository.hpp"

namespace quelb::commands {
namespace {

using brumo_vpm::records::LooseManifest;
using brumo_vpm::records::PackageManifest;

// Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
// If the text does not parse, the test is marked failed and carries on with an empty manifest.
PackageManifest manifest(std::string_view text) {
  auto read = LooseManifest::read(text);
  EXPECT_TRUE(read.has_value()) << read.error().to_string();
  return read.value_or(PackageManifest{});
}

// The JSON of package com.a 1.0.0 with nothing else set. The outer braces are left off so that
// rows can append a source key or nest the text in another object. It has to stay in step with the
// manifest given to ui_base_package_info in the next test.
constexpr std::string_view kBareBase =
    R"("name":"com.a","display_name":null,"description":null,"keywords":[],)"
    R"("version":{"major":1,"minor":0,"patch":0,"pre":"","build":""},"unity":null,"changelog_url":null,)"
    R"("documentation_url":null,"vpm_dependencies":[],"legacy_packages":[],"is_yanked":false)";

// Compares whole strings, so a change in key order, a dropped null or a stray space fails as much
// as a wrong value.
TEST(ProjectRecords, WriteEveryKeyInOrderWithNulls) {
  // Comes from the conversion and not from a hand-filled struct, so the rows also show that absent
  // manifest fields turn into null or an empty array.
  const auto bare = ui_base_package_info(manifest(R"({"name":"com.a","version":"1.0.0"})"));
  struct Row {
    const char* name;
    std::string json;
    std::string expected;
  };
  // Sets three fields and leaves the rest to show their defaults: type Unknown, both times 0, the
  // two flags false, and is_valid null, which is distinct from false.
  UiProject project;
  project.name = "P";
  project.path = "/p/P";
  project.unity = "unknown";
  UiProjectTemplate no_date;
  no_date.display_name = "Blank";
  no_date.id = "blank";
  // A package writes its source beside the base keys in one object, while an install nests the
  // base keys under InstallNew. Installed packages are an array of name and record pairs, not an
  // object keyed by name. The updated project gives no validity flag and so shows its default,
  // true.
  const Row rows[] = {
      {"base info", to_json(bare), "{" + std::string(kBareBase) + "}"},
      {"user package source", to_json(UiPackage{bare, {}}), "{" + std::string(kBareBase) + R"(,"source":"LocalUser"})"},
      {"remote package source", to_json(UiPackage{bare, {UiPackageSource::Remote{"com.r", "Repo"}}}),
       "{" + std::string(kBareBase) + R"(,"source":{"Remote":{"id":"com.r","display_name":"Repo"}}})"},
      {"removal", to_json(UiPackageChange{RemoveReason::Requested}), R"({"Remove":"Requested"})"},
      {"install", to_json(UiPackageChange{bare}), R"({"InstallNew":{)" + std::string(kBareBase) + "}}"},
      {"empty change set", to_json(UiPendingProjectChanges{7, {}, {}, {}, {}}),
       R"({"changes_version":7,"package_changes":[],"remove_legacy_files":[],"remove_legacy_folders":[],"conflicts":[]})"},
      {"project without a record's details", to_json(project),
       R"({"name":"P","path":"/p/P","project_type":"Unknown","unity":"unknown","unity_revision":null,)"
       R"("last_modified":0,"created_at":0,"favorite":false,"is_exists":false,"is_valid":null})"},
      {"updated project", to_json(UiUpdatedRealProjectInfo{"/p/P", ProjectType::Worlds, "2022.3.6f1", "b9e6e7e9fa2d"}),
       R"({"path":"/p/P","is_valid":true,"project_type":"Worlds","unity":"2022.3.6f1","unity_revision":"b9e6e7e9fa2d"})"},
      {"successful migration", to_json(CallUnityForMigrationResult{}), R"({"type":"FinishedSuccessfully"})"},
      {"failed migration", to_json(CallUnityForMigrationResult{"exit status: 1"}),
       R"({"type":"ExistsWithNonZero","status":"exit status: 1"})"},
      {"template without date or file", to_json(no_date),
       R"({"display_name":"Blank","id":"blank","unity_versions":[],"update_date":null,"has_unitypackage":false,)"
       R"("source_path":null,"available":false})"},
      {"project details", to_json(UiProjectDetails{{2022, 3}, "2022.3.6f1", std::nullopt, {{"com.a", bare}}, true}),
       R"({"unity":[2022,3],"unity_str":"2022.3.6f1","unity_revision":null,"installed_packages":[["com.a",{)" +
           std::string(kBareBase) + R"(}]],"should_resolve":true})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.json, row.expected);
  }
}

// Covers the environment side, where results with alternatives name theirs in a type key and add
// further keys just for the alternatives that carry data.
TEST(EnvironmentRecords, WriteEveryKeyInOrderWithNulls) {
  struct Row {
    const char* name;
    std::string json;
    std::string expected;
  };
  UiEnvironmentSettings unset;
  UiEnvironmentSettings empty_arguments;
  // Puts an empty list into the optional. No arguments set and a set but empty list are different
  // states, written as null and [], and must not collapse into one.
  empty_arguments.default_unity_arguments.emplace();
  // The settings JSON is cut in two around default_unity_arguments, so the two settings rows
  // differ in that key alone.
  const std::string settings_tail =
      R"("gui_animation":false,"gui_compact":false,"unity_hub_access_method":"","exclude_vpm_packages_from_backup":false})";
  const std::string settings_head =
      R"({"default_project_path":"","project_backup_path":"","unity_hub":"","unity_paths":[],)"
      R"("show_prerelease_packages":false,"backup_format":"","release_channel":"","use_quelb_for_diz_protocol":false,)";
  // A cancelled path picker has no new_path key at all, whereas a repository without a URL keeps
  // its url key with null. A Unity installation is written as an array of path, version and flag,
  // so the order of those three is part of the format.
  const Row rows[] = {
      {"repository without URL", to_json(UiUserRepository{2, "com.x", std::nullopt, "com.x"}),
       R"({"index":2,"id":"com.x","url":null,"display_name":"com.x"})"},
      {"bad URL", to_json(DownloadRepositoryResult{DownloadRepositoryResult::BadUrl{}}), R"({"type":"BadUrl"})"},
      {"known id",
       to_json(DownloadRepositoryResult{DownloadRepositoryResult::Duplicated{DuplicatedReason::IDDuplicated, "Mine"}}),
       R"({"type":"Duplicated","reason":"IDDuplicated","duplicated_name":"Mine"})"},
      {"cancelled path picker", to_json(PickPathResult{}), R"({"type":"NoFolderSelected"})"},
      {"picked path", to_json(PickPathResult{PickPathResult::Kind::Successful, "/home/u/P"}),
       R"({"type":"Successful","new_path":"/home/u/P"})"},
      {"no default arguments", to_json(unset), settings_head + R"("default_unity_arguments":null,)" + settings_tail},
      {"empty default arguments", to_json(empty_arguments),
       settings_head + R"("default_unity_arguments":[],)" + settings_tail},
      {"unity versions",
       to_json(UiUnityVersions{
           {{"/opt/Unity/Editor/Unity", "2022.3.22f1", true}}, "2022.3.22f1", "unityhub://2022.3.22f1/887be4894c44"}),
       R"({"unity_paths":[["/opt/Unity/Editor/Unity","2022.3.22f1",true]],"recommended_version":"2022.3.22f1",)"
       R"("install_recommended_version_link":"unityhub://2022.3.22f1/887be4894c44"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.json, row.expected);
  }

  // PickResult is written as an object with a type key, while AddWithPickerResult is a bare name.
  // The two share enumerator names but not a format.
  Writer w(brumo_vpm::json::Layout::Compact);
  write_pick_result(w, PickResult::NoFolderSelected);
  EXPECT_EQ(w.take(), R"({"type":"NoFolderSelected"})");
  EXPECT_EQ(to_string(AddWithPickerResult::NoFolderSelected), "NoFolderSelected");
}

// Writes a duplicate, reads it back from that JSON and compares, then shows that a path which
// could not survive the trip is refused.
TEST(EnvironmentRecords, ADuplicateTemplateTravelsBackByteForByte) {
  UiImportDuplicated duplicated;
  duplicated.id = "t";
  duplicated.existing_path = "/data/brumo/templates/t.quelbtemplate";
  duplicated.existing_name = "Mine";
  // Has an offset and a fraction to show the normal form: 12:00:00.25+02:00 is written in UTC with
  // three decimals, as 10:00:00.250Z.
  duplicated.existing_update_date = base::parse_rfc3339("2024-05-01T12:00:00.25+02:00").value();
  duplicated.importing_name = "Theirs";
  // Includes a zero byte and bytes above 0x7F, which would not survive as text. Four bytes do not
  // fill whole groups of three, so the base64 "AP8QgA==" ends in padding.
  duplicated.data = {0x00, 0xFF, 0x10, 0x80};
  // By position the members are imported, duplicates, failed, but the JSON puts failed before
  // duplicates.
  auto json = TemplateImportResult{2, {duplicated}, 1}.to_json();
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(
      *json,
      R"({"imported":2,"failed":1,"duplicates":[{"id":"t","existing_path":"/data/brumo/templates/t.quelbtemplate",)"
      R"("existing_name":"Mine","existing_update_date":"2024-05-01T10:00:00.250Z","importing_name":"Theirs",)"
      R"("importing_update_date":null,"data":"AP8QgA=="}]})");

  // The element as the front end hands it back.
  const std::string element = json->substr(json->find('[') + 1, json->rfind(']') - json->find('[') - 1);
  // The cut from the first [ to the last ] gives exactly one object because there is a single
  // duplicate and no other bracket in the text.
  brumo_vpm::json::Reader reader(element);
  auto read = read_import_duplicated(reader);
  ASSERT_TRUE(read.has_value()) << read.error().to_string();
  EXPECT_EQ(read->data, duplicated.data);
  // The text changed from +02:00 to Z, but both name the same instant, and the quarter second is
  // kept, so the values compare equal.
  EXPECT_EQ(read->existing_update_date, duplicated.existing_update_date);
  EXPECT_EQ(read->existing_path, duplicated.existing_path);

  // The byte 0xFF cannot occur in UTF-8. The whole result is refused instead of the byte being
  // replaced, since a replaced character would make the path that comes back name a different
  // file.
  duplicated.existing_path = std::string("/bad/\xFF.quelbtemplate");
  auto refused = TemplateImportResult{0, {duplicated}}.to_json();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "path contains invalid UTF-8 characters");
}

TEST(PackageConversion, KeepsOnlyWebLinksAndPutsAliasesFirst) {
  struct Row {
    std::string manifest_json;
    std::optional<std::string> changelog;
    std::vector<std::string> keywords;
    bool yanked;
  };
  const Row rows[] = {
      {R"("changelogUrl":"https://example.com/c")", "https://example.com/c", {}, false},
      {R"("changelogUrl":"HTTPS://Example.com/c")", "https://example.com/c", {}, false},
      {R"("changelogUrl":"http://example.com/")", "http://example.com/", {}, false},
      {R"("changelogUrl":"file:///etc/passwd")", std::nullopt, {}, false},
      {R"("changelogUrl":"unityhub://2022.3.6f1/abc")", std::nullopt, {}, false},
      {R"("keywords":["c","a"],"brumo":{"aliases":["a","b"]})", std::nullopt, {"a", "b", "c", "a"}, false},
      {R"("brumo":{"yanked":"broken build"})", std::nullopt, {}, true},
      {R"("brumo":{"yanked":true})", std::nullopt, {}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.manifest_json);
    // The row's fragment is spliced in after the version, so it has to be bare key and value pairs
    // without braces of its own.
    auto info = ui_base_package_info(manifest(R"({"name":"com.a","version":"1.0.0",)" + row.manifest_json + "}"));
    EXPECT_EQ(info.changelog_url, row.changelog);
    EXPECT_EQ(info.keywords, row.keywords);
    EXPECT_EQ(info.is_yanked, row.yanked);
  }
  // Two dependencies given out of alphabetical order, and a version with both a pre-release and a
  // build part, to show how each is taken apart.
  auto full = ui_base_package_info(
      manifest(R"({"name":"com.a","version":"1.2.3-beta.1+build.5","unity":"2022.3","displayName":"A",)"
               R"("vpmDependencies":{"com.z":"1.0.0","com.b":">=2"},"legacyPackages":["com.old"]})"));
  EXPECT_EQ(to_json(full.version), R"({"major":1,"minor":2,"patch":3,"pre":"beta.1","build":"build.5"})");
  EXPECT_EQ(full.unity, (std::array<std::uint64_t, 2>{2022, 3}));
  // Names alone are kept, without their ranges, and in manifest order: com.z stays ahead of com.b.
  EXPECT_EQ(full.vpm_dependencies, (std::vector<std::string>{"com.z", "com.b"}));
  EXPECT_EQ(full.legacy_packages, std::vector<std::string>{"com.old"});
}

TEST(PackageConversion, NamesARepositoryByIdOrUrlAndShowsItByName) {
  struct Row {
    std::string repo;
    std::string id, display_name;
  };
  // The display name falls back from name to id to URL, and the id falls back to the URL. The last
  // row has neither name nor id, so the URL fills both.
  const Row rows[] = {
      {R"({"name":"Repo","id":"com.r","url":"https://r.example/index.json"})", "com.r", "Repo"},
      {R"({"id":"com.r","url":"https://r.example/index.json"})", "com.r", "com.r"},
      {R"({"url":"https://r.example/index.json"})", "https://r.example/index.json", "https://r.example/index.json"},
  };
  const auto package = manifest(R"({"name":"com.a","version":"1.0.0"})");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.repo);
    auto cache = brumo_vpm::repository::LocalCachedRepository::deserialize(R"({"repo":)" + row.repo + "}");
    ASSERT_TRUE(cache.has_value()) << cache.error().to_string();
    // Package and repository are passed by pointer, so both have to outlive the call. Here they
    // are locals that do.
    auto ui = ui_package({&package, brumo_vpm::environment::PackageInfo::Remote{&*cache}});
    EXPECT_EQ(to_json(ui.source),
              R"({"Remote":{"id":")" + row.id + R"(","display_name":")" + row.display_name + R"("}})");
  }
  // A user package is identified by its path, so one that is not valid UTF-8 gives no record
  // instead of an altered path.
  EXPECT_FALSE(ui_user_package(std::string("/pkgs/\xFF"), package).has_value());
  EXPECT_EQ(ui_user_package("/pkgs/a", package)->path, "/pkgs/a");
}

TEST(PendingChangesConversion, ShowsInstallsAndRemovalsButNotRangeUpdates) {
  namespace up = brumo_vpm::unity_project;
  const auto package = manifest(R"({"name":"com.new","version":"2.0.0"})");
  up::PendingProjectChanges changes;
  // An install that carries a package, which is what makes it appear under InstallNew.
  changes.package_changes.insert_or_assign(
      "com.new", up::InstallChange{brumo_vpm::environment::PackageInfo{&package, {}}, std::nullopt, true});
  // An install entry without a package. There is nothing to show for it, so com.range is absent
  // from the expected JSON.
  changes.package_changes.insert_or_assign("com.range", up::InstallChange{});
  changes.package_changes.insert_or_assign("com.old", up::RemoveChange{RemoveReason::Legacy});
  // Each legacy entry pairs a path with a package name, and the path alone reaches the front end.
  changes.remove_legacy_files.push_back({"Assets/Old/a.cs", "com.new"});
  // Unlike the template and user package paths, a bad byte here is replaced with U+FFFD and the
  // conversion goes on.
  changes.remove_legacy_folders.push_back({std::string("Assets/\xFF"), "com.new"});
  // The core's order is packages, unlocked names, Unity flag. The front-end record puts the flag
  // in the middle, so the two cannot be filled by the same positional list.
  changes.conflicts.insert_or_assign("com.new", up::ConflictInfo{{"com.dep"}, {"com.new"}, true});
  auto ui = ui_pending_project_changes(3, changes);
  // The replacement character is spelt as its three UTF-8 bytes in an ordinary literal, because
  // escapes are not processed inside raw strings.
  EXPECT_EQ(
      to_json(ui),
      R"({"changes_version":3,"package_changes":[["com.new",{"InstallNew":{"name":"com.new","display_name":null,)"
      R"("description":null,"keywords":[],"version":{"major":2,"minor":0,"patch":0,"pre":"","build":""},)"
      R"("unity":null,"changelog_url":null,"documentation_url":null,"vpm_dependencies":[],"legacy_packages":[],)"
      R"("is_yanked":false}}],["com.old",{"Remove":"Legacy"}]],"remove_legacy_files":["Assets/Old/a.cs"],)"
      R"("remove_legacy_folders":["Assets/)"
      "\xEF\xBF\xBD"
      R"("],)"
      R"("conflicts":[["com.new",{"packages":["com.dep"],"unity_conflict":true,"unlocked_names":["com.new"]}]]})");
}

// Versions that rank alike ("f" and "c" of one release) keep the order given.
TEST(TemplateConversion, ListsUnityVersionsNewestFirstOnce) {
  ProjectTemplateFacts facts;
  facts.id = "avatars";
  // Five entries with 2022.3.6f1 twice, so four are expected. 2022.3.22c1 and 2022.3.22f1 rank
  // alike yet both stay: removing repeats must go by the full version, not by rank. The c1 build
  // is given first and so is listed first.
  for (auto text : {"2022.3.6f1", "2019.4.31f1", "2022.3.22c1", "2022.3.6f1", "2022.3.22f1"}) {
    facts.unity_versions.push_back(*brumo_vpm::version::UnityVersion::parse(text));
  }
  facts.update_date = base::parse_rfc3339("2024-05-01T12:00:00Z").value();
  facts.source_path = "/data/brumo/templates/a.quelbtemplate";
  auto ui = ui_project_template(facts);
  EXPECT_EQ(ui.unity_versions, (std::vector<std::string>{"2022.3.22c1", "2022.3.22f1", "2022.3.6f1", "2019.4.31f1"}));
  // A template's date is written with +00:00, not with the Z used for the dates of an import
  // duplicate.
  EXPECT_EQ(ui.update_date, "2024-05-01T12:00:00+00:00");
  EXPECT_EQ(ui.source_path, "/data/brumo/templates/a.quelbtemplate");
}

}  // namespace
}  // namespace quelb::commands
