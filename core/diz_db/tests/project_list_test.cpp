/*
 * Checks how stored project records and the user project list in the settings are brought into
 * line with one another. Tests put raw documents into a database in a temporary folder, fill a
 * settings object and run the preparation, the save and the settings sync in that order. They then
 * open the database again to see what reached the file. Single steps such as migration and merging
 * are also run alone on one connection, to look at the state between them. A failed preparation
 * has to leave the file byte for byte as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/diz_db/projects.hpp"
#include "core/diz_db/tests/fixtures.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using litedb::bson::DateTime;
using testing::doc;

class ProjectList : public testing::DataFolderTest {
 protected:
  // The base class has to be named in the call, because this shorter overload hides the base's
  // `store`.
  void store(std::vector<BsonDocument> documents) { DataFolderTest::store(kProjectsCollection, std::move(documents)); }
  // One project-list command that changes nothing of its own: the preparation,
  // a save of the database, the settings following it.
  void run_list_command(environment::VpmSettings& settings) {
    // The connection lives only as long as this helper, so a later `paths()` sees what was saved,
    // not what was left in memory. A failed ASSERT ends this helper but not the test that called
    // it.
    auto connection = connect();
    ASSERT_TRUE(prepare_project_list(connection, settings).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
    // Runs last because it copies from the prepared records into the settings. Before the
    // preparation it would copy paths that are about to be dropped or normalised.
    sync_user_projects_to_settings(connection, settings);
  }
  std::vector<std::string> paths() {
    auto connection = connect();
    std::vector<std::string> out;
    for (const auto& record : get_projects(connection)) out.emplace_back(record.path().value_or("<none>"));
    return out;
  }
};

// A list that was never set differs from an empty one: unset means the database decides, and the
// record without a path survives too. It has nothing to offer the settings, so three records give
// two entries.
TEST_F(ProjectList, WithoutUserProjectsTheDatabaseStaysAndTheSettingsFollowIt) {
  store({doc({{"Path", at("A")}}), doc({{"Path", at("B")}}), doc({{"Name", "no path"}})});
  environment::VpmSettings settings;
  run_list_command(settings);
  EXPECT_EQ(paths(), (std::vector<std::string>{at("A"), at("B"), "<none>"}));
  ASSERT_TRUE(settings.user_projects.has_value());
  auto listed = *settings.user_projects;
  // Sorted because this test makes no demand on the order in which the sync lists the paths.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{at("A"), at("B")}));
}

TEST_F(ProjectList, AnEmptyOrRelativeListEmptiesTheDatabase) {
  // Both lists are set, unlike in the test before, and hold no absolute path: one is empty, the
  // other has two relative entries. Either way no record counts as listed, so A goes, and so does
  // the record whose path is a number.
  for (const std::vector<std::string>& entries : {std::vector<std::string>{}, std::vector<std::string>{"Rel/A", "B"}}) {
    SCOPED_TRACE(entries.size());
    store({doc({{"Path", at("A")}}), doc({{"Path", std::int32_t{5}}})});
    environment::VpmSettings settings;
    settings.user_projects = entries;
    base::ScopedLogCapture capture;
    run_list_command(settings);
    EXPECT_TRUE(paths().empty());
    // The list must still be set afterwards, only empty. An unset list would make the next run
    // take the database as the authority.
    EXPECT_EQ(settings.user_projects, std::vector<std::string>{});
    std::vector<std::string> skipped;
    // One error is expected for each skipped entry, in list order, so the empty list must log
    // none.
    for (const auto& entry : entries) skipped.push_back("Skipping relative path: " + entry);
    EXPECT_EQ(capture.sink().messages(base::LogLevel::Error), skipped);
    for (const auto& entry : capture.sink().entries()) {
      if (entry.level == base::LogLevel::Error) {
        EXPECT_EQ(entry.target, "brumo_vpm::environment::project_management");
      }
    }
  }
}

TEST_F(ProjectList, SettingsEntriesBecomeRecordsAndUnlistedRecordsGo) {
  testing::make_unity_project(dir / "C");
  store({doc({{"Path", at("A")}, {"Favorite", true}}), doc({{"Path", at("D")}})});
  environment::VpmSettings settings;
  // One entry for each case: A is stored already, Rel/B is relative, C exists on disk but is not
  // stored, and Missing has no folder. D is stored but not listed. That makes 2 stored - 1
  // unlisted + 2 new = 3 records.
  settings.user_projects = {at("A"), "Rel/B", at("C") + "/", at("Missing")};
  base::ScopedLogCapture capture;
  auto connection = connect();
  ASSERT_TRUE(migrate_projects_from_settings(connection, settings).has_value());

  auto records = get_projects(connection);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].path(), at("A"));
  // The favourite mark shows that A's record was kept and not created afresh from the settings.
  EXPECT_TRUE(records[0].favorite());
  // Stored as the settings write it, until normalised.
  auto c = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.path() == at("C") + "/"; });
  ASSERT_NE(c, records.end());
  EXPECT_EQ(c->unity_version(), version::UnityVersion::parse("2022.3.22f1"));
  EXPECT_EQ(c->unity_revision(), "887be4894c44");
  EXPECT_EQ(c->project_type(), ProjectType::UpmWorlds);
  auto missing = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.path() == at("Missing"); });
  ASSERT_NE(missing, records.end());
  // A listed folder that cannot be loaded still gets a record, with a null version, type 0 (read
  // as Unknown) and no sub-document of its own.
  EXPECT_TRUE(missing->document().index("UnityVersion").is_null());
  EXPECT_EQ(missing->document().index("Type"), BsonValue(std::int32_t{0}));
  EXPECT_FALSE(missing->document().contains("brumo"));
  EXPECT_EQ(capture.sink().messages(base::LogLevel::Error), std::vector<std::string>{"Skipping relative path: Rel/B"});

  // Has to come before the lookup below: `get_project` searches for the normal form, while C is
  // still stored with its trailing slash.
  ASSERT_TRUE(normalize_project_paths(connection).has_value());
  ASSERT_TRUE(get_project(connection, at("C"))->has_value());
  sync_user_projects_to_settings(connection, settings);
  ASSERT_TRUE(settings.user_projects.has_value());
  ASSERT_EQ(settings.user_projects->size(), 3u);
  // A and Missing keep their order from the settings. The entry "C/" no longer matches a stored
  // path, so C is listed anew, ahead of the other two, and the relative entry is gone.
  EXPECT_EQ(settings.user_projects->back(), at("Missing"));
  EXPECT_EQ((*settings.user_projects)[1], at("A"));
  EXPECT_EQ((*settings.user_projects)[0], at("C"));
}

// Paths are compared with case. The stored "project" counts as unlisted and goes, and a new record
// is made under the spelling in the settings.
TEST_F(ProjectList, ASettingsPathStoredOnlyInOtherCaseCountsAsMissing) {
  store({doc({{"Path", at("project")}})});
  environment::VpmSettings settings;
  settings.user_projects = {at("Project")};
  run_list_command(settings);
  EXPECT_EQ(paths(), std::vector<std::string>{at("Project")});
}

TEST_F(ProjectList, DuplicatesMergeIntoTheFirst) {
  const DateTime early(638000000000000000), late(638100000000000000), later(638200000000000000);
  store({
      doc({{"Path", at("P")},
           {"UnityVersion", "2022.3.22f1"},
           {"CreatedAt", late},
           {"LastModified", later},
           {"Type", std::int32_t{4}},
           {"Favorite", false}}),
      doc({{"Path", at("P")},
           {"UnityVersion", "2019.4.31f1"},
           {"CreatedAt", early},
           {"LastModified", early},
           {"Type", std::int32_t{1}},
           {"Favorite", true}}),
      doc({{"Path", at("Q")}, {"CreatedAt", early}}),
      doc({{"Path", at("Q")}, {"Favorite", "yes"}}),
  });
  auto connection = connect();
  // The P records differ in each field, which shows the rule for each. Favourite is true if either
  // is (false, true gives true), the creation date is the earliest (late, early gives early) and
  // the modification date the latest (later, early gives later). Version and type stay those of
  // the first record.
  ASSERT_TRUE(dedup_projects(connection).has_value());
  auto records = get_projects(connection);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].favorite());
  EXPECT_EQ(records[0].created_at(), early);
  EXPECT_EQ(records[0].last_modified(), later);
  EXPECT_EQ(records[0].document().index("UnityVersion"), BsonValue("2022.3.22f1"));
  EXPECT_EQ(records[0].project_type(), ProjectType::UpmWorlds);
  // Without a date in the group there is nothing to merge for it.
  EXPECT_EQ(records[1].created_at(), early);
  EXPECT_FALSE(records[1].document().contains("LastModified"));
  // The text "yes" is no boolean and does not count as a favourite. The merged record still gets
  // an explicit false, though the first Q record had no such field.
  EXPECT_EQ(records[1].document().index("Favorite"), BsonValue(false));
}

TEST_F(ProjectList, PathsThatNormaliseAlikeMergeOnTheNextRun) {
  store({doc({{"Path", at("A") + "/"}}), doc({{"Path", at("A")}})});
  environment::VpmSettings settings;
  run_list_command(settings);
  // Merging runs before paths are normalised, so "A/" and "A" still differ when duplicates are
  // looked for. Both records then become "A" and the second run merges them. The settings list the
  // path once even while there are two records.
  EXPECT_EQ(paths(), (std::vector<std::string>{at("A"), at("A")}));
  EXPECT_EQ(settings.user_projects, std::vector<std::string>{at("A")});
  run_list_command(settings);
  EXPECT_EQ(paths(), std::vector<std::string>{at("A")});
  EXPECT_EQ(settings.user_projects, std::vector<std::string>{at("A")});
}

TEST_F(ProjectList, AListedEntryKeptTwiceStaysTwice) {
  store({doc({{"Path", at("A")}})});
  environment::VpmSettings settings;
  // Entries that are kept are not thinned out: the sync avoids doubles among the paths it adds,
  // not among those the user already had.
  settings.user_projects = {at("A"), at("A")};
  run_list_command(settings);
  EXPECT_EQ(settings.user_projects, (std::vector<std::string>{at("A"), at("A")}));
}

TEST_F(ProjectList, APeerFileWithoutUserProjectsIsUnchangedByTheList) {
  testing::copy_fixture("projects.liteDb", dir / "data");
  environment::VpmSettings settings;
  run_list_command(settings);
  auto saved = testing::parse_file(dir / "data/diz.liteDb");
  // Compares documents and not bytes, since the file has been through a full save.
  EXPECT_TRUE(testing::same_documents(saved, testing::parse_fixture("projects.liteDb"), kProjectsCollection));
  ASSERT_TRUE(settings.user_projects.has_value());
  EXPECT_EQ(settings.user_projects->size(), 30u);
}

TEST_F(ProjectList, AListedPathBeyondTheIndexLimitFailsTheListAndNothingIsSaved) {
  store({doc({{"Path", at("A")}})});
  std::string before = dir.read("data/diz.liteDb");
  environment::VpmSettings settings;
  // A and B are fine by themselves; the third path, with its 2000 characters, is too long to be an
  // index key. One bad entry fails the whole preparation.
  settings.user_projects = {at("A"), at("B"), at(std::string(2000, 'x'))};
  auto connection = connect();
  auto prepared = prepare_project_list(connection, settings);
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().kind(), base::IoErrorKind::InvalidData);
  // After the failure the connection refuses to save, so records changed before the bad entry was
  // reached cannot get into the file.
  EXPECT_FALSE(connection.save(io).has_value());
  EXPECT_EQ(dir.read("data/diz.liteDb"), before);
}

}  // namespace
}  // namespace brumo_vpm::diz_db
