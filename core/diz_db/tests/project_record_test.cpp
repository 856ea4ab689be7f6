/*
 * Checks the typed view that a project record gives of a BSON document, using documents in memory
 * and no database. Readers are lenient: a field of the wrong type reads as unset or as a default
 * and raises no error. Writers change fields in place, keeping the order and the spelling already
 * there. The application's own values sit in the "brumo" sub-document, and the cached Unity
 * revision in it counts only while the version stored beside it matches the record's main version.
 */
#include "core/diz_db/project_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/diz_db/tests/fixtures.hpp"

namespace brumo_vpm::diz_db {
namespace {

using litedb::bson::BsonArray;
using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using testing::doc;
using testing::v;

// Gives the names in document order, so comparing the result checks the order of the fields as
// well as their presence.
std::vector<std::string> keys(const BsonDocument& document) {
  std::vector<std::string> out;
  for (const auto& entry : document) out.push_back(entry.key);
  return out;
}

TEST(ProjectRecord, ANewRecordHasThePeersFieldsInOrder) {
  ProjectRecord record = ProjectRecord::create("/home/u/Projects/World", std::nullopt, ProjectType::Worlds);
  EXPECT_EQ(keys(record.document()),
            (std::vector<std::string>{"Path", "UnityVersion", "CreatedAt", "LastModified", "Type", "Favorite"}));
  // The version is stored as an explicit null; the list of keys above shows that the field itself
  // is there.
  EXPECT_TRUE(record.document().index("UnityVersion").is_null());
  EXPECT_EQ(record.unity_version(), std::nullopt);
  EXPECT_EQ(record.unity_revision(), std::nullopt);
  // Both dates come from one moment, so a new record does not look modified after its creation.
  EXPECT_EQ(record.created_at(), record.last_modified());
  EXPECT_TRUE(record.created_at().has_value());
  EXPECT_EQ(record.document().index("Type"), BsonValue(std::int32_t{7}));
  EXPECT_EQ(record.project_type(), ProjectType::Worlds);
  EXPECT_FALSE(record.favorite());
  // Not yet known, which is different from false: nothing has tried to load the project.
  EXPECT_EQ(record.is_valid(), std::nullopt);
  EXPECT_EQ(record.name(), "World");
}

TEST(ProjectRecord, ReadsLeniently) {
  struct Row {
    std::string name;
    BsonDocument document;
    ProjectType type;
    bool favorite;
  };
  // A type counts only as an Int32 with a known number. 12 names no type, and an Int64 3 or the
  // text "4" is not converted, so these read as Unknown. Favourite needs a real boolean in the
  // same way. Field names match in any case, as the last row shows.
  const Row rows[] = {
      {"Int32 9", doc({{"Type", std::int32_t{9}}}), ProjectType::VpmStarter, false},
      {"Int32 12", doc({{"Type", std::int32_t{12}}}), ProjectType::Unknown, false},
      {"Int32 0", doc({{"Type", std::int32_t{0}}}), ProjectType::Unknown, false},
      {"Int64 3", doc({{"Type", std::int64_t{3}}}), ProjectType::Unknown, false},
      {"text 4", doc({{"Type", "4"}}), ProjectType::Unknown, false},
      {"Favorite true", doc({{"Favorite", true}}), ProjectType::Unknown, true},
      {"Favorite Int32 1", doc({{"Favorite", std::int32_t{1}}}), ProjectType::Unknown, false},
      {"names in other case", doc({{"type", std::int32_t{4}}, {"FAVORITE", true}}), ProjectType::UpmWorlds, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ProjectRecord record(row.document);
    EXPECT_EQ(record.project_type(), row.type);
    EXPECT_EQ(record.favorite(), row.favorite);
  }

  struct ArgsRow {
    std::string name;
    BsonValue args;
    std::optional<std::vector<std::string>> expected;
  };
  // The arguments are taken whole or not at all: one number among the texts makes the list unset,
  // since dropping just that element would change the command line. An empty array is a real value
  // and not the same as unset.
  const ArgsRow args_rows[] = {
      {"texts", BsonValue(BsonArray{BsonValue("-a"), BsonValue("b")}), std::vector<std::string>{"-a", "b"}},
      {"empty", BsonValue(BsonArray{}), std::vector<std::string>{}},
      {"a number among them", BsonValue(BsonArray{BsonValue("-a"), BsonValue(std::int32_t{1})}), std::nullopt},
      {"not an array", BsonValue("-a"), std::nullopt},
  };
  for (const auto& row : args_rows) {
    SCOPED_TRACE(row.name);
    ProjectRecord record(doc({{"brumo", BsonValue(doc({{"custom_unity_args", row.args}}))}}));
    EXPECT_EQ(record.custom_unity_args(), row.expected);
  }
  // Text where the sub-document should be reads as if nothing were set. Below, an incomplete
  // version and a date stored as text are treated alike.
  EXPECT_EQ(ProjectRecord(doc({{"brumo", "text"}})).custom_unity_args(), std::nullopt);
  EXPECT_EQ(ProjectRecord(doc({{"UnityVersion", "2022.3"}})).unity_version(), std::nullopt);
  EXPECT_EQ(ProjectRecord(doc({{"CreatedAt", "2024-01-01"}})).created_at(), std::nullopt);
}

TEST(ProjectRecord, TheRevisionCountsOnlyForTheVersionItWasRecordedFor) {
  ProjectRecord record = ProjectRecord::create("/p", v("2022.3.22f1"), ProjectType::Unknown);
  // Writes the version twice, as the main field and as the version that the revision belongs to.
  // The revision is readable while the two agree.
  record.set_unity_version(v("2022.3.22f1"), "887be4894c44");
  EXPECT_EQ(record.unity_version(), v("2022.3.22f1"));
  EXPECT_EQ(record.unity_revision(), "887be4894c44");

  ProjectRecord overwritten = record;
  // Changes the main version alone, as a writer that does not know the sub-document would. The
  // cached version is still 2022.3.22f1, so its revision must not be reported for 2022.3.23f1.
  overwritten.document().insert("UnityVersion", BsonValue("2022.3.23f1"));
  EXPECT_EQ(overwritten.unity_revision(), std::nullopt);

  ProjectRecord other_case = record;
  // The match is exact: "2022.3.22F1" does not stand for "2022.3.22f1", even though field names
  // ignore case.
  other_case.document().entry("brumo").into_document_mut().insert("cached_unity_version", BsonValue("2022.3.22F1"));
  EXPECT_EQ(other_case.unity_revision(), std::nullopt);

  // Setting a version without a revision clears the old revision too, so going back to the earlier
  // version later cannot revive it.
  record.set_unity_version(v("2021.3.1f1"), std::nullopt);
  EXPECT_TRUE(record.document().index("brumo").as_document()->index("unity_revision").is_null());
  EXPECT_EQ(record.unity_revision(), std::nullopt);
}

TEST(ProjectRecord, WritersOfTheOwnSubDocument) {
  ProjectRecord replaced(doc({{"Path", "/p"}, {"brumo", "not a document"}, {"Favorite", false}}));
  // The setter cannot write into a text value, so it replaces it with a new sub-document. The
  // field stays between "Path" and "Favorite" and does not move to the end.
  replaced.set_unity_path("/e/Unity");
  EXPECT_EQ(keys(replaced.document()), (std::vector<std::string>{"Path", "brumo", "Favorite"}));
  EXPECT_EQ(replaced.document().index("brumo").debug_string(),
            BsonValue(doc({{"unity_path", "/e/Unity"}})).debug_string());
  EXPECT_EQ(replaced.unity_path(), "/e/Unity");

  // Arguments are stored one by one, so "two words" comes back as a single argument and is not
  // split at the space.
  std::vector<std::string> args = {"-batchmode", "two words"};
  replaced.set_custom_unity_args(args);
  EXPECT_EQ(replaced.custom_unity_args(), args);
  // Setting an empty list is not clearing: it reads back as an empty list, while clearing makes
  // the value unset.
  replaced.set_custom_unity_args({});
  EXPECT_EQ(replaced.custom_unity_args(), std::vector<std::string>{});
  replaced.clear_custom_unity_args();
  replaced.clear_unity_path();
  EXPECT_EQ(replaced.custom_unity_args(), std::nullopt);
  EXPECT_EQ(replaced.unity_path(), std::nullopt);

  ProjectRecord without(doc({{"Path", "/p"}}));
  // Clearing must not create the sub-document just to remove something from it; the record keeps
  // its one field.
  without.clear_unity_path();
  without.clear_custom_unity_args();
  EXPECT_EQ(keys(without.document()), std::vector<std::string>{"Path"});
}

TEST(ProjectRecord, AFieldStoredInOtherCaseIsReadAndWrittenInPlace) {
  ProjectRecord record(doc({{"path", "/old"}, {"lastmodified", BsonValue::null()}}));
  EXPECT_EQ(record.path(), "/old");
  record.set_path("/new");
  record.set_last_modified(litedb::bson::DateTime(1000));
  // Still two fields, in their stored spelling. A writer that added "Path" beside "path" would
  // leave two fields that both match the same name.
  EXPECT_EQ(keys(record.document()), (std::vector<std::string>{"path", "lastmodified"}));
  EXPECT_EQ(record.path(), "/new");
  EXPECT_EQ(record.last_modified(), litedb::bson::DateTime(1000));
}

TEST(ProjectRecord, NameIsTheLastComponent) {
  // A trailing slash is ignored. A root or a path ending in ".." has no last component that could
  // serve as a name, so the result is unset and not an empty text.
  const std::pair<std::string_view, std::optional<std::string_view>> rows[] = {
      {"/home/u/Projects/My World/", "My World"},
      {"/home/u/Projects/My World", "My World"},
      {"/", std::nullopt},
      {"/home/u/..", std::nullopt},
  };
  for (const auto& [path, name] : rows) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ProjectRecord(doc({{"Path", BsonValue(path)}})).name(), name);
  }
  EXPECT_EQ(ProjectRecord(doc({{"Path", std::int32_t{1}}})).name(), std::nullopt);
}

}  // namespace
}  // namespace brumo_vpm::diz_db
