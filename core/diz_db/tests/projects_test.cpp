/*
 * Checks storing, finding, changing and removing single projects against a real database file in a
 * temporary folder. Records handed out are copies: a change counts once it goes through an update,
 * and reaches the file once the connection is saved. Lookups go by normalised absolute path, while
 * updates and removals go by "_id". Some tests close the connection and open a new one, to prove
 * that the data comes from disk. The last test runs the operations on a file written by the peer
 * and checks what they leave alone.
 */
#include "core/diz_db/projects.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/diz_db/tests/fixtures.hpp"

namespace brumo_vpm::diz_db {
namespace {

namespace fs = std::filesystem;
using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using litedb::bson::DateTime;
using testing::v;

class Projects : public testing::DataFolderTest {
 protected:
  unity_project::UnityProject load(const fs::path& folder) {
    auto project = unity_project::UnityProject::load(folder);
    // The message is built only when the check fails, so reading the error of a loaded project
    // cannot happen.
    EXPECT_TRUE(project.has_value()) << project.error().describe();
    return std::move(*project);
  }
  // The record stored under `path`, which must be there.
  ProjectRecord stored(const DizDatabaseConnection& connection, const std::string& path) {
    // Two layers: the outer result fails for an unusable path, the inner optional is empty when no
    // record matches.
    auto found = get_project(connection, path);
    EXPECT_TRUE(found.has_value() && found->has_value()) << path;
    // After a failed check an empty record is returned, so the calling test goes on and reports
    // its own mismatches.
    return found.value_or(std::nullopt).value_or(ProjectRecord(BsonDocument()));
  }
};

TEST_F(Projects, AProjectIsStoredAndFoundUnderItsNormalForm) {
  testing::make_unity_project(dir / "Projects/World");
  auto connection = connect();
  // The doubled and the trailing slash are there on purpose: the path has to be normalised when it
  // is stored.
  ASSERT_TRUE(add_project(connection, load(at("Projects//World/"))).has_value());

  ProjectRecord record = stored(connection, at("Projects/World"));
  EXPECT_EQ(record.path(), at("Projects/World"));
  EXPECT_EQ(record.unity_version(), v("2022.3.22f1"));
  EXPECT_EQ(record.unity_revision(), "887be4894c44");
  EXPECT_EQ(record.project_type(), ProjectType::UpmWorlds);
  EXPECT_FALSE(record.favorite());
  EXPECT_EQ(record.created_at(), record.last_modified());
  // The "_id" comes with storing; a freshly created record has none.
  EXPECT_TRUE(record.document().index("_id").as_object_id() != nullptr);

  // The form is worked out from the text alone. "Projects/Other" is not created by this test, and
  // the path through it is still found.
  for (const auto& same : {at("Projects/Other/../World"), at("Projects/./World/")}) {
    SCOPED_TRACE(same);
    auto found = get_project(connection, same);
    ASSERT_TRUE(found.has_value() && found->has_value());
  }
  // Case matters, and a path that matches nothing is an empty success, not an error.
  std::string upper = at("Projects/WORLD");
  EXPECT_FALSE(get_project(connection, upper)->has_value());

  // A relative path is an error instead of "not found", as there is no base folder it could be
  // resolved against.
  auto relative = get_project(connection, "Projects/World");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().kind(), base::IoErrorKind::InvalidInput);
  EXPECT_EQ(relative.error().message(), "project path must be absolute");
}

// Adding does not look for an existing record with the same path; merging doubles is a separate
// step. A lookup settles on the record stored first, which the "_id" shows, as the two records
// share their path.
TEST_F(Projects, AddingTwiceStoresTwoRecordsAndTheFirstIsFound) {
  auto folder = testing::make_unity_project(dir / "P");
  auto connection = connect();
  ASSERT_TRUE(add_project(connection, load(folder)).has_value());
  ASSERT_TRUE(add_project(connection, load(folder)).has_value());
  auto all = get_projects(connection);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(stored(connection, folder.string()).document().index("_id"), all[0].document().index("_id"));
}

TEST_F(Projects, ChangesAreWrittenByIdAndRemovalFollowsTheId) {
  auto folder = testing::make_unity_project(dir / "P");
  auto other = testing::make_unity_project(dir / "Q");
  {
    auto connection = connect();
    ASSERT_TRUE(add_project(connection, load(folder)).has_value());
    ASSERT_TRUE(add_project(connection, load(other)).has_value());
    // This is a copy. Without the update below, the two changes would not reach the database.
    ProjectRecord record = stored(connection, folder.string());
    record.set_favorite(true);
    record.set_unity_path("/e/Unity");
    ASSERT_TRUE(update_project(connection, record).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  // A new connection reads the file, so the values below were really saved.
  auto connection = connect();
  ProjectRecord record = stored(connection, folder.string());
  EXPECT_TRUE(record.favorite());
  EXPECT_EQ(record.unity_path(), "/e/Unity");

  // A record that was never stored, or is stored no more, changes nothing.
  ProjectRecord stray = ProjectRecord::create("/stray", std::nullopt, ProjectType::Unknown);
  ASSERT_TRUE(update_project(connection, stray).has_value());
  EXPECT_EQ(get_projects(connection).size(), 2u);

  // Removal goes by "_id" alone, however the record was changed since.
  record.set_path("/somewhere/else");
  remove_project(connection, record);
  // The second removal finds nothing and is harmless, as is removing a record that has no "_id"
  // from the database.
  remove_project(connection, record);
  remove_project(connection, stray);
  auto left = get_projects(connection);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path(), other.string());
  // Updating a removed record succeeds but does not bring it back: an update does not insert.
  ASSERT_TRUE(update_project(connection, record).has_value());
  EXPECT_EQ(get_projects(connection).size(), 1u);
}

TEST_F(Projects, TouchingSetsLastModifiedOnly) {
  auto folder = testing::make_unity_project(dir / "P");
  auto connection = connect();
  ASSERT_TRUE(add_project(connection, load(folder)).has_value());
  ProjectRecord before = stored(connection, folder.string());
  // Sets the date far into the past, so that the new one is greater even if the clock has hardly
  // moved since the project was added.
  before.set_last_modified(DateTime(DateTime::kUnixEpochTicks));
  ASSERT_TRUE(update_project(connection, before).has_value());

  // A path without a record is no error here; there is simply nothing to touch.
  ASSERT_TRUE(update_project_last_modified(connection, at("not/stored")).has_value());
  ASSERT_TRUE(update_project_last_modified(connection, folder.string()).has_value());
  ProjectRecord after = stored(connection, folder.string());
  EXPECT_GT(after.last_modified()->ticks(), DateTime::kUnixEpochTicks);
  // Puts the old date back so that the whole documents can be compared. Any other changed field
  // would then show up.
  after.set_last_modified(*before.last_modified());
  EXPECT_EQ(after.document().debug_string(), before.document().debug_string());

  auto relative = update_project_last_modified(connection, "P");
  ASSERT_FALSE(relative.has_value());
  EXPECT_EQ(relative.error().message(), "project path must be absolute");
}

TEST_F(Projects, RefreshedInformationWritesOnlyWhatDiffers) {
  auto folder = testing::make_unity_project(dir / "P");
  std::string path = folder.string();
  auto connection = connect();
  ASSERT_TRUE(add_project(connection, load(folder)).has_value());
  // Reads the record anew at each call, so two results can be compared as snapshots.
  auto document = [&] { return stored(connection, path).document().debug_string(); };
  using Loaded = RealProjectInformation::Loaded;

  // The same facts and is_valid already true: nothing changes.
  ASSERT_TRUE(
      update_project_information(connection, {{path, Loaded{v("2022.3.22f1"), "887be4894c44", ProjectType::UpmWorlds}}})
          .has_value());
  ProjectRecord first = stored(connection, path);
  EXPECT_EQ(first.is_valid(), true);
  // Taken after the first refresh, so that whatever that one had to write is not held against the
  // second.
  std::string settled = document();
  ASSERT_TRUE(
      update_project_information(connection, {{path, Loaded{v("2022.3.22f1"), "887be4894c44", ProjectType::UpmWorlds}}})
          .has_value());
  EXPECT_EQ(document(), settled);

  // A project that no longer loads: only is_valid, and once.
  ASSERT_TRUE(update_project_information(connection, {{path, std::nullopt}}).has_value());
  ProjectRecord invalid = stored(connection, path);
  EXPECT_EQ(invalid.is_valid(), false);
  // The last known version and type stay. A folder that is missing for a while must not cost the
  // record what was known about it.
  EXPECT_EQ(invalid.unity_version(), v("2022.3.22f1"));
  EXPECT_EQ(invalid.project_type(), ProjectType::UpmWorlds);
  std::string once = document();
  ASSERT_TRUE(update_project_information(connection, {{path, std::nullopt}}).has_value());
  EXPECT_EQ(document(), once);

  // A new version without a revision: the old revision stays but no longer counts.
  ASSERT_TRUE(update_project_information(
                  connection,
                  {{path, Loaded{v("2022.3.23f1"), std::nullopt, ProjectType::Worlds}}, {"/not/stored", std::nullopt}})
                  .has_value());
  ProjectRecord newer = stored(connection, path);
  EXPECT_EQ(newer.unity_version(), v("2022.3.23f1"));
  EXPECT_EQ(newer.unity_revision(), std::nullopt);
  // The raw field still holds the old revision, recorded for 2022.3.22f1. The record now says
  // 2022.3.23f1, so the reader above reports none. The unstored path in the same call is passed
  // over without an error.
  EXPECT_EQ(newer.document().index("brumo").as_document()->index("unity_revision"), BsonValue("887be4894c44"));
  EXPECT_EQ(newer.project_type(), ProjectType::Worlds);
  EXPECT_EQ(newer.is_valid(), true);
  // The favourite mark and both dates do not come from the project folder, so a refresh leaves
  // them as they were.
  EXPECT_EQ(newer.favorite(), first.favorite());
  EXPECT_EQ(newer.created_at(), first.created_at());
  EXPECT_EQ(newer.last_modified(), first.last_modified());

  // Of two entries with one path the later wins.
  ASSERT_TRUE(update_project_information(
                  connection, {{path, std::nullopt}, {path, Loaded{v("2022.3.23f1"), "abc", ProjectType::Worlds}}})
                  .has_value());
  // The last entry alone decides: the invalid one before it leaves no trace in `is_valid`.
  EXPECT_EQ(stored(connection, path).unity_revision(), "abc");
  EXPECT_EQ(stored(connection, path).is_valid(), true);
}

TEST_F(Projects, APathBeyondTheIndexLimitIsAnErrorAndNothingIsSaved) {
  // Folders nested deep enough that the path passes the index key limit.
  fs::path deep = dir / "deep";
  // Five names of 240 characters make more than 1200 in all, while each stays below the 255 bytes
  // that common file systems allow for one name.
  for (int i = 0; i < 5; ++i) deep /= std::string(240, static_cast<char>('a' + i));
  testing::make_unity_project(deep);
  testing::make_unity_project(dir / "P");
  {
    auto connection = connect();
    ASSERT_TRUE(add_project(connection, load(dir / "P")).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  std::string before = dir.read("data/diz.liteDb");

  auto connection = connect();
  auto added = add_project(connection, load(deep));
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().kind(), base::IoErrorKind::InvalidData);
  EXPECT_NE(added.error().message().find("too long for the database's index"), std::string::npos)
      << added.error().message();
  // The failed insert leaves no record behind, so the collection and its index still agree.
  EXPECT_EQ(get_projects(connection).size(), 1u);

  // The same limit holds for a change of path. The stored record must keep its old path when the
  // update is refused.
  ProjectRecord renamed = get_projects(connection)[0];
  renamed.set_path(deep.string());
  EXPECT_FALSE(update_project(connection, renamed).has_value());
  EXPECT_EQ(get_projects(connection)[0].path(), at("P"));

  // The connection refuses to save once an operation on it has failed, even though the records
  // still read correctly. To go on, a caller has to open a new connection.
  EXPECT_FALSE(connection.save(io).has_value());
  EXPECT_EQ(dir.read("data/diz.liteDb"), before);
}

// The peer's file, changed by every operation and saved: the records that were
// not touched are exactly as the peer wrote them, and the touched ones keep
// every member the peer wrote.
TEST_F(Projects, ThePeersRecordsKeepEveryMemberThroughEveryOperation) {
  testing::copy_fixture("projects.liteDb", dir / "data");
  auto original = testing::parse_fixture("projects.liteDb");
  auto folder = testing::make_unity_project(dir / "Mine");
  {
    auto connection = connect();
    auto all = get_projects(connection);
    ASSERT_EQ(all.size(), 30u);
    // The first four records get one kind of change each: 0 loses its Unity path, 1 becomes a
    // favourite with arguments, 2 is removed and 3 is refreshed. Records 4 to 29 are not touched.
    ProjectRecord favourite = all[1];
    favourite.set_favorite(true);
    favourite.set_custom_unity_args(std::vector<std::string>{"-x"});
    ASSERT_TRUE(update_project(connection, favourite).has_value());
    ProjectRecord cleared = all[0];
    cleared.clear_unity_path();
    ASSERT_TRUE(update_project(connection, cleared).has_value());
    remove_project(connection, all[2]);
    ASSERT_TRUE(
        update_project_information(
            connection, {{std::string(*all[3].path()),
                          RealProjectInformation::Loaded{v("2022.3.22f1"), "887be4894c44", ProjectType::UpmWorlds}}})
            .has_value());
    ASSERT_TRUE(add_project(connection, load(folder)).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  auto saved = testing::parse_file(dir / "data/diz.liteDb");
  auto before = testing::documents(original, kProjectsCollection);
  auto after = testing::documents(saved, kProjectsCollection);
  // 30 - 1 removed + 1 added = 30, so the count alone would not show either change.
  ASSERT_EQ(after.size(), 30u);
  // Removing record 2 moves the later ones up by one: the old record 4 is now at 3 and the old 29
  // at 28. Position 29 holds the new project.
  for (std::size_t i = 4; i < 30; ++i) EXPECT_EQ(after[i - 1], before[i]) << i;

  auto all_before = testing::copies(original, kProjectsCollection);
  auto all_after = testing::copies(saved, kProjectsCollection);
  for (std::size_t i : {0u, 1u, 3u}) {
    SCOPED_TRACE(i);
    const BsonDocument& was = all_before[i];
    // Record 3 moved up to position 2 for the same reason; 0 and 1 kept their places.
    const BsonDocument& now = all_after[i == 3 ? 2 : i];
    for (const auto& entry : was) {
      // The operations above may change these four, so only their presence is checked. The
      // remaining members must have the same value as before.
      if (entry.key == "brumo" || entry.key == "Favorite" || entry.key == "UnityVersion" || entry.key == "Type") {
        EXPECT_TRUE(now.contains(entry.key)) << entry.key;
        continue;
      }
      EXPECT_EQ(now.index(entry.key).debug_string(), entry.value.debug_string()) << entry.key;
    }
  }
  EXPECT_EQ(all_after[1].index("Favorite"), BsonValue(true));
  // Clearing one value in the sub-document must leave its neighbours there, here the custom
  // arguments.
  EXPECT_FALSE(all_after[0].index("brumo").as_document()->contains("unity_path"));
  EXPECT_TRUE(all_after[0].index("brumo").as_document()->contains("custom_unity_args"));
  EXPECT_EQ(all_after.back().index("Path"), BsonValue(folder.string()));
}

}  // namespace
}  // namespace brumo_vpm::diz_db
