/*
 * Exercises how Unity editor records are read, added and brought in line with a Unity Hub list.
 * Hub lists are written by hand in the tests, so no Hub has to run. The database tests work on a
 * file in the fixture's data folder; where saving matters, the first connection lives in its own
 * block and is gone before a second one reads the file back. Log lines are captured as well,
 * because the sync's return value does not tell which records it removed or added.
 */
#include "core/diz_db/unity_versions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "core/diz_db/tests/fixtures.hpp"

namespace brumo_vpm::diz_db {
namespace {

namespace fs = std::filesystem;
using litedb::bson::BsonDocument;
using litedb::bson::BsonValue;
using testing::doc;
using testing::v;

// Flattening each record to one string lets a single expectation check count, order and content of
// the whole collection.
class UnityVersions : public testing::DataFolderTest {
 protected:
  void store(std::vector<BsonDocument> documents) {
    DataFolderTest::store(kUnityVersionsCollection, std::move(documents));
  }
  // An editor executable that exists.
  std::string editor(std::string_view relative) { return dir.write(relative, "editor").string(); }
  // "Path|Version|LoadedFromHub" of every record, in "_id" order.
  std::vector<std::string> records(const DizDatabaseConnection& connection) {
    std::vector<std::string> out;
    for (const auto& record : get_unity_versions(connection)) {
      out.push_back(std::string(record.path().value_or("<none>")) + "|" +
                    (record.version() ? record.version()->to_string() : "<none>") + "|" +
                    (record.loaded_from_hub() ? "hub" : "user"));
    }
    return out;
  }
};

// Each row goes through all three readers at once, with "-" standing for nullopt. A member of the
// wrong type reads as absent (or false for the flag) and does not spoil its neighbours: with
// Version 2022 stored as a number, the path "/e" is still returned.
TEST(UnityVersionRecord, ReadsLeniently) {
  struct Row {
    std::string name;
    BsonDocument document;
    std::string expected;  // path|version|flag
  };
  // "2022.3" is the one bad version that is text, so it gets past the type check and is turned
  // down by the version parser instead.
  const Row rows[] = {
      {"all set", doc({{"Path", "/e/Unity"}, {"Version", "2022.3.22f1"}, {"LoadedFromHub", true}}),
       "/e/Unity|2022.3.22f1|true"},
      {"keys in other case", doc({{"path", "/e/Unity"}, {"VERSION", "2022.3.22f1"}, {"loadedfromhub", true}}),
       "/e/Unity|2022.3.22f1|true"},
      {"version Null", doc({{"Path", "/e"}, {"Version", BsonValue::null()}}), "/e|-|false"},
      {"version a number", doc({{"Path", "/e"}, {"Version", 2022}}), "/e|-|false"},
      {"version malformed", doc({{"Path", "/e"}, {"Version", "2022.3"}}), "/e|-|false"},
      {"flag not Boolean", doc({{"Path", "/e"}, {"LoadedFromHub", 1}}), "/e|-|false"},
      {"path not text", doc({{"Path", 5}}), "-|-|false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UnityVersionRecord record(row.document);
    std::string got = std::string(record.path().value_or("-")) + "|" +
                      (record.version() ? record.version()->to_string() : "-") + "|" +
                      (record.loaded_from_hub() ? "true" : "false");
    EXPECT_EQ(got, row.expected);
  }
  // A record created without a version still carries the Version key, holding Null, rather than
  // leaving the key out.
  EXPECT_EQ(UnityVersionRecord::create("/e", std::nullopt, false).document().debug_string(),
            doc({{"Path", "/e"}, {"Version", BsonValue::null()}, {"LoadedFromHub", false}}).debug_string());
}

TEST_F(UnityVersions, AddingNeedsAnAbsolutePathAndKeepsRepeats) {
  {
    // The block ends this connection before the file is opened again below, so the later
    // expectations see what was saved and not what was in memory.
    auto connection = connect();
    auto relative = add_unity_version(connection, "Editor/Unity", v("2022.3.22f1"));
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().kind(), base::IoErrorKind::InvalidInput);
    EXPECT_EQ(relative.error().message(), "project path must be absolute");
    // The refused path must leave nothing behind, not even a collection entry without an id.
    EXPECT_TRUE(get_unity_versions(connection).empty());

    // Adding does not look for an existing record with the same path, so both calls succeed;
    // dropping repeats is the sync's work.
    ASSERT_TRUE(add_unity_version(connection, "/e/Unity", v("2022.3.22f1")).has_value());
    ASSERT_TRUE(add_unity_version(connection, "/e/Unity", std::nullopt).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  auto reread = connect();
  EXPECT_EQ(records(reread), (std::vector<std::string>{"/e/Unity|2022.3.22f1|user", "/e/Unity|<none>|user"}));
  auto stored = get_unity_versions(reread);
  for (const auto& record : stored) {
    // Three members come from the record and the fourth is the "_id" supplied on insertion, which
    // lands last, at zero-based position 3. The size is asserted first so that this position
    // exists.
    ASSERT_EQ(record.document().size(), 4u);
    EXPECT_EQ(record.document().at_position(3).key, "_id");
    EXPECT_TRUE(record.document().at_position(3).value.as_object_id() != nullptr);
  }
  // The id of the later insertion compares greater, which is why reading in "_id" order gives the
  // records in the order they were added.
  EXPECT_TRUE(BsonValue::cmp(stored[0].document().index("_id"), stored[1].document().index("_id")) < 0);
}

TEST_F(UnityVersions, SyncRemovesWhatIsGoneAndFlagsWhatTheHubLists) {
  // Only these three files exist on disk. Every other path stored below fails the sync's file
  // check, except the "hub//" spelling, which leads to the second of them.
  std::string by_hand = editor("by-hand/Unity");
  std::string from_hub = editor("hub/2022.3.22f1/Unity");
  std::string no_longer_listed = editor("hub/2021.3.1f1/Unity");
  // Nine records, one or more for each branch of the sync. Two stay with their flag flipped, three
  // name no existing file, two have no text path, and the last two are one file spelled
  // differently. The empty path counts as nonexistent, not as invalid, because it is still text.
  // Two flips, one kept spelling and one new editor make the four records expected below.
  store({
      doc({{"Path", by_hand}, {"Version", "2022.3.1f1"}, {"LoadedFromHub", false}, {"Note", "kept"}}),
      doc({{"Path", no_longer_listed}, {"Version", "2021.3.1f1"}, {"LoadedFromHub", true}}),
      doc({{"Path", at("gone/Unity")}, {"Version", "2020.3.1f1"}, {"LoadedFromHub", true}}),
      doc({{"Path", at("gone\nRemoved duplicate Unity: x")}}),
      doc({{"Path", ""}, {"Version", "2020.3.2f1"}}),
      doc({{"Path", 5}}),
      doc({{"Version", "2020.3.3f1"}}),
      doc({{"Path", at("hub//2022.3.22f1/Unity")}, {"Version", "2022.3.22f1"}, {"LoadedFromHub", true}}),
      doc({{"Path", from_hub}, {"Version", "2022.3.22f1"}, {"LoadedFromHub", true}}),
  });
  unity_hub::HubEditorList hub = {
      {v("2022.3.1f1"), by_hand},                          // added by hand, also known to the Hub
      {v("2022.3.22f1"), at("hub/./2022.3.22f1/Unity/")},  // the same file as a stored record, other text
      {v("2023.1.1f1"), at("new/Unity")},                  // new; its file is not looked at
  };

  base::ScopedLogCapture capture;
  auto connection = connect();
  ASSERT_TRUE(sync_unity_versions_with_hub(connection, hub, io).has_value());
  // The editor that the Hub no longer lists stays because its file exists; it only loses its Hub
  // flag. The new editor comes last since it is inserted after the stored records were handled.
  EXPECT_EQ(records(connection), (std::vector<std::string>{
                                     by_hand + "|2022.3.1f1|hub",
                                     no_longer_listed + "|2021.3.1f1|user",
                                     from_hub + "|2022.3.22f1|hub",  // the first one, in normal form
                                     at("new/Unity") + "|2023.1.1f1|hub",
                                 }));
  // An updated record is a changed copy of the stored document, so a member this code does not
  // know must survive the flag change.
  EXPECT_EQ(get_unity_versions(connection)[0].document().index("Note"), BsonValue("kept"));

  auto messages = capture.sink().messages(base::LogLevel::Info);
  auto logged = [&](const std::string& text) { return std::count(messages.begin(), messages.end(), text); };
  EXPECT_EQ(logged("Removed nonexistent Unity: " + at("gone/Unity")), 1);
  // This is the record with the empty path, so nothing follows the colon.
  EXPECT_EQ(logged("Removed nonexistent Unity: "), 1);
  // Outside text cannot start a log line of its own.
  EXPECT_EQ(logged("Removed nonexistent Unity: " + at("gone") + "\\nRemoved duplicate Unity: x"), 1);
  // The later record of the pair is the one dropped, and its own spelling is logged, not that of
  // the record kept.
  EXPECT_EQ(logged("Removed duplicate Unity: " + from_hub), 1);
  EXPECT_EQ(logged("Adding Unity from Unity Hub: " + at("new/Unity")), 1);
  // Only the beginning is compared, as the ids are generated and unknown to the test. The two
  // matches are the numeric Path and the missing one.
  EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                          [](const std::string& m) {
                            return m.starts_with("Removed Unity with invalid or empty path: ObjectId(");
                          }),
            2);
  for (const auto& entry : capture.sink().entries()) {
    EXPECT_EQ(entry.target, "brumo_vpm::environment::unity_management");
  }
}

// The sync compares Hub entries with stored records, not with each other. Starting from nothing,
// both copies of one editor are therefore added, and it takes a second pass to reduce them to one.
TEST_F(UnityVersions, SyncWithoutACollectionAddsEveryListedEditorEvenTwice) {
  // The third path holds the byte 0xFF, which can never occur in UTF-8, so it cannot be stored as
  // text.
  unity_hub::HubEditorList hub = {{v("2022.3.22f1"), editor("a/Unity")},
                                  {v("2022.3.22f1"), editor("a/Unity")},
                                  {v("2021.3.1f1"), fs::path("/bad/\xff/Unity")}};
  base::ScopedLogCapture capture;
  {
    auto connection = connect();
    ASSERT_TRUE(sync_unity_versions_with_hub(connection, hub, io).has_value());
    EXPECT_EQ(records(connection).size(), 2u);
    ASSERT_TRUE(connection.save(io).has_value());
  }
  auto messages = capture.sink().messages(base::LogLevel::Info);
  // The log shows the bad byte as U+FFFD, whose UTF-8 form is EF BF BD.
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Ignoring Unity from Unity Hub with non-utf8 path: /bad/\xEF\xBF\xBD/Unity"),
            messages.end());
  // The next pass keeps the first of the two.
  auto connection = connect();
  ASSERT_TRUE(sync_unity_versions_with_hub(connection, hub, io).has_value());
  // Nothing is added again either: the key of the surviving record matches both Hub entries.
  EXPECT_EQ(records(connection), std::vector<std::string>{at("a/Unity") + "|2022.3.22f1|hub"});
}

TEST_F(UnityVersions, APeerFileKeepsEveryMemberThroughASyncAndASave) {
  testing::copy_fixture("projects.liteDb", dir / "data");
  auto before = testing::documents(testing::parse_fixture("projects.liteDb"), kUnityVersionsCollection);
  // Makes sure there is something to remove; otherwise the empty result after the sync would prove
  // nothing.
  ASSERT_EQ(before.size(), 3u);
  {
    auto connection = connect();
    // The peer's records name Windows paths, which exist nowhere here.
    ASSERT_TRUE(sync_unity_versions_with_hub(connection, {}, io).has_value());
    EXPECT_TRUE(get_unity_versions(connection).empty());
    ASSERT_TRUE(add_unity_version(connection, editor("mine/Unity"), v("2022.3.22f1")).has_value());
    ASSERT_TRUE(connection.save(io).has_value());
  }
  // The saved file is parsed directly, without going through a connection. One editor remains, the
  // one added after the sync, and the projects collection must equal the fixture's, untouched by
  // changes to its neighbour.
  auto saved = testing::parse_file(dir / "data/diz.liteDb");
  EXPECT_EQ(testing::count_documents(saved, kUnityVersionsCollection), 1u);
  EXPECT_TRUE(testing::same_documents(saved, testing::parse_fixture("projects.liteDb"), kProjectsCollection));
}

}  // namespace
}  // namespace brumo_vpm::diz_db
