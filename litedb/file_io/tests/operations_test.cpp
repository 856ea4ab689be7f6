/*
 * Exercises the database's operations (insert, update, delete, index creation and lookup) against
 * the in-memory model and, in some tests, through a written image read back. Fixture tests begin
 * with a collection that has an "_id" index and a second index. After an operation they follow the
 * stored links: an index's head node leads through next[0] to the first entry, an entry's document
 * key leads to the stored document, and that document's nodes list leads back to its index
 * entries. Node and document counts taken before a refused operation are compared afterwards, so
 * leftovers of a half-done change show up.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/testing/temp_dir.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/file.hpp"
#include "litedb/file_io/model.hpp"
#include "litedb/file_io/tests/test_support.hpp"

namespace litedb::file_io {
namespace {

using testing::doc;
using testing::expr;
using testing::ids_of;

using testing::i32;

// A collection "c" with a non-unique index "k" on $.k.
class Operations : public ::testing::Test {
 protected:
  // The collection does not exist yet, so this call creates it too, together with its "_id" index;
  // "k" therefore stands second. The value is true because an index was added.
  void SetUp() override { ASSERT_TRUE(db.ensure_index("c", "k", expr("$.k"), Uniqueness::NonUnique).value()); }
  // A failed insert is recorded without stopping the test, and 0 is returned. Tests that expect a
  // refusal call db.insert directly, since going through here would make them fail.
  std::size_t insert(std::vector<BsonDocument> docs) {
    auto r = db.insert("c", std::move(docs), AutoId::ObjectId);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug_string());
    return r.value_or(0);
  }
  // Both lookups are dereferenced unchecked, so the collection must exist and have an index of
  // this name.
  const CollectionIndex& index(std::string_view name) { return *db.find_collection("c")->find_index(name); }
  // Copies the keys in index order. The head and tail sentinels are left out, so an index without
  // documents gives an empty list.
  std::vector<BsonValue> keys(std::string_view name) {
    std::vector<BsonValue> out;
    for (ArenaKey n : index_helper::nodes_in_order(db.index_nodes, index(name))) out.push_back(db.index_nodes[n].key);
    return out;
  }
  DatabaseFile db;
};

// With no document stored, the lowest level runs straight from head to tail, and a search has to
// end without taking a sentinel for a match.
TEST_F(Operations, ANewIndexHoldsOnlyItsSentinels) {
  EXPECT_TRUE(keys("k").empty());
  EXPECT_FALSE(index_helper::find(db.index_nodes, index("k"), i32(1)));
  const IndexNode& head = db.index_nodes[index("k").head];
  EXPECT_EQ(head.levels, 32);
  EXPECT_EQ(head.next[0], index("k").tail);
  // The sentinels carry the lowest and highest key types, so any key that may be stored sorts
  // between them.
  EXPECT_TRUE(head.key.is(BsonType::MinValue));
  EXPECT_TRUE(db.index_nodes[index("k").tail].key.is(BsonType::MaxValue));
}

TEST_F(Operations, KeysComeOutInOrderAndEqualKeysInInsertionOrder) {
  // The "_id" values rise in insertion order, so they can serve as labels: 1, 3 and 5 share the
  // key "a", while 2, 4 and 6 test order between and within types.
  insert({doc({{"_id", i32(1)}, {"k", BsonValue("a")}}), doc({{"_id", i32(2)}, {"k", BsonValue("B")}}),
          doc({{"_id", i32(3)}, {"k", BsonValue("a")}}), doc({{"_id", i32(4)}, {"k", i32(7)}}),
          doc({{"_id", i32(5)}, {"k", BsonValue("a")}}), doc({{"_id", i32(6)}, {"k", BsonValue::null()}})});
  std::vector<std::string> order;
  for (ArenaKey n : index_helper::nodes_in_order(db.index_nodes, index("k"))) {
    // Goes from the index node to its document and notes the "_id", because the three equal keys
    // could not be told apart by key alone.
    order.push_back(db.documents[*db.index_nodes[n].document].document().index("_id").debug_string());
  }
  // Null < numbers < strings; "B" before "a" by UTF-16 code units; the three
  // "a" in the order they were added.
  EXPECT_EQ(order, (std::vector<std::string>{"Int32(6)", "Int32(4)", "Int32(2)", "Int32(1)", "Int32(3)", "Int32(5)"}));
}

// An exact search gives nothing for a gap, while lower_bound gives a node for any key, if need be
// the tail. The keys 10 and 20 leave room to probe below, on, between and above them.
TEST_F(Operations, FindAndLowerBound) {
  insert({doc({{"_id", i32(10)}}), doc({{"_id", i32(20)}})});
  const auto& id = index("_id");
  auto key_at = [&](ArenaKey node) { return db.index_nodes[node].key.debug_string(); };
  // The search key is Int64 and the stored one Int32: numbers compare by value across kinds, and
  // the node found still shows the stored kind.
  ASSERT_TRUE(index_helper::find(db.index_nodes, id, BsonValue(std::int64_t{20})));
  EXPECT_EQ(key_at(*index_helper::find(db.index_nodes, id, BsonValue(std::int64_t{20}))), "Int32(20)");
  EXPECT_FALSE(index_helper::find(db.index_nodes, id, i32(15)));
  // The first node not below the key; the tail above every key.
  EXPECT_EQ(key_at(index_helper::lower_bound(db.index_nodes, id, i32(5))), "Int32(10)");
  EXPECT_EQ(key_at(index_helper::lower_bound(db.index_nodes, id, i32(10))), "Int32(10)");
  EXPECT_EQ(key_at(index_helper::lower_bound(db.index_nodes, id, i32(15))), "Int32(20)");
  EXPECT_EQ(index_helper::lower_bound(db.index_nodes, id, i32(30)), id.tail);
}

// Calls add_node directly so that a key reaches the index check by itself, without the rest of an
// insert. The two strings mark the limit: 1016 bytes are accepted and 1017 are refused.
TEST_F(Operations, KeyRules) {
  struct Row {
    const char* what;
    BsonValue key;
    // Empty when the key must be accepted.
    std::optional<DbErrorKind> error;
  };
  const Row rows[] = {
      {"MinValue", BsonValue::min_value(), DbErrorKind::InvalidIndexKeyType},
      {"MaxValue", BsonValue::max_value(), DbErrorKind::InvalidIndexKeyType},
      {"Document", BsonValue(doc({{"a", i32(1)}})), DbErrorKind::InvalidIndexKeyType},
      {"String of 1016 bytes", BsonValue(std::string(1016, 'x')), std::nullopt},
      {"String of 1017 bytes", BsonValue(std::string(1017, 'x')), DbErrorKind::IndexKeySizeExceeded},
      {"Null", BsonValue::null(), std::nullopt},
      {"Boolean", BsonValue(true), std::nullopt},
      {"Array", BsonValue(bson::BsonArray{i32(1), BsonValue("x")}), std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new database for each row keeps the node count and the unique "_id" index free of keys
    // added by earlier rows.
    DatabaseFile fresh;
    fresh.insert("c", {doc({{"_id", i32(1)}})}, AutoId::ObjectId).value();
    std::size_t nodes_before = fresh.index_nodes.size();
    const CollectionIndex& id = fresh.find_collection("c")->indexes.front();
    // add_node needs a document to attach the node to. The first entry after the head belongs to
    // the only document here, so its document key is borrowed.
    auto stored = *fresh.index_nodes[*fresh.index_nodes[id.head].next[0]].document;
    auto added = index_helper::add_node(fresh.index_nodes, fresh.documents, id, row.key, stored);
    if (row.error) {
      ASSERT_FALSE(added.has_value());
      EXPECT_EQ(added.error().kind(), *row.error);
      // A refused key must not leave an unlinked node in the arena.
      EXPECT_EQ(fresh.index_nodes.size(), nodes_before);
    } else {
      EXPECT_TRUE(added.has_value());
    }
  }
}

TEST_F(Operations, UniqueIndexRefusesEqualKeysAcrossNumberKinds) {
  insert({doc({{"_id", i32(5)}})});
  // Int32 5 and Int64 5 compare as equal, so the second is a duplicate although its type differs.
  auto second = db.insert("c", {doc({{"_id", BsonValue(std::int64_t{5})}})}, AutoId::ObjectId);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), DbErrorKind::DuplicatedIndexKey);
  // The error names the index and carries the key that was offered, Int64(5), not the stored
  // Int32(5).
  EXPECT_EQ(second.error().text(), "_id");
  EXPECT_EQ(second.error().value().debug_string(), "Int64(5)");
}

// Tries two failures, a taken "_id" and an oversized "k", and then checks counts, contents, the
// damage flag and a written image. A node left behind by either insert would change the counts.
TEST_F(Operations, ARefusedInsertChangesNothingAndTheDatabaseCanStillBeWritten) {
  insert({doc({{"_id", i32(1)}, {"k", BsonValue("a")}})});
  std::size_t nodes = db.index_nodes.size();
  std::size_t documents = db.documents.size();
  ASSERT_TRUE(db.to_bytes().has_value());
  // The second document collides on "_id" after its "k" key would have been
  // linked; the third has a key too long for any node (a very long path).
  auto duplicate = db.insert("c", {doc({{"_id", i32(1)}, {"k", BsonValue("b")}})}, AutoId::ObjectId);
  ASSERT_FALSE(duplicate.has_value());
  // The "_id" 2 is free, so only the "k" key is at fault: 1100 bytes against a limit of 1016. Any
  // "_id" node made for this document has to be gone again afterwards.
  auto too_long = db.insert("c", {doc({{"_id", i32(2)}, {"k", BsonValue(std::string(1100, 'p'))}})}, AutoId::ObjectId);
  ASSERT_FALSE(too_long.has_value());
  EXPECT_EQ(too_long.error().kind(), DbErrorKind::IndexKeySizeExceeded);
  EXPECT_EQ(db.index_nodes.size(), nodes);
  EXPECT_EQ(db.documents.size(), documents);
  EXPECT_EQ(ids_of(db.find_all("c")), std::vector<std::string>{"Int32(1)"});
  EXPECT_EQ(keys("k").size(), 1u);
  EXPECT_FALSE(db.is_damaged());
  auto image = db.to_bytes();
  ASSERT_TRUE(image.has_value());
  // Reading the image back shows that the links that were written are whole, which the counts in
  // memory cannot prove.
  EXPECT_EQ(ids_of(DatabaseFile::parse(*image)->find_all("c")), std::vector<std::string>{"Int32(1)"});
}

// A path that is not UTF-8 (any bytes are allowed on Linux) would make the
// whole file unreadable; it is refused where it comes in and never written.
TEST(TextsThatAreNotUtf8, AreRefusedAtInsertUpdateAndWrite) {
  base::testing::TempDir dir;
  const auto path = dir / "diz.liteDb";
  DatabaseFile db;
  const BsonDocument project = doc({{"_id", i32(1)}, {"Path", BsonValue("/home/u/cafe")}});
  ASSERT_TRUE(db.insert("projects", {project}, AutoId::ObjectId).has_value());
  ASSERT_TRUE(write_database_file(path, db).has_value());
  // Kept as the reference for the last check, where the file must still hold exactly these bytes.
  const std::string saved = base::testing::TempDir::read_file(path);

  // The byte 0xE9 opens a three-byte sequence in UTF-8, but the text ends right after it, so the
  // string is invalid.
  const BsonValue bad("/home/u/caf\xE9");
  auto inserted = db.insert("projects", {doc({{"_id", i32(2)}, {"Path", bad}})}, AutoId::ObjectId);
  ASSERT_FALSE(inserted.has_value());
  EXPECT_EQ(inserted.error().kind(), DbErrorKind::InvalidFieldType);
  EXPECT_EQ(inserted.error().text(), "Path");
  EXPECT_TRUE(BsonValue::eq(inserted.error().value(), bad));
  // The bad text sits one document deeper here. The check descends into nested documents and
  // reports the field as a dotted path.
  auto updated = db.update("projects", {doc({{"_id", i32(1)}, {"brumo", doc({{"unity_path", bad}})}})});
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().text(), "brumo.unity_path");
  EXPECT_EQ(ids_of(db.find_all("projects")), std::vector<std::string>{"Int32(1)"});
  EXPECT_EQ(db.find_all("projects").next()->index("Path").debug_string(), "String(\"/home/u/cafe\")");
  // The refused insert and update must leave the database writable. The final comparison with the
  // saved bytes also requires this second write to have produced the same image as the first.
  ASSERT_TRUE(write_database_file(path, db).has_value());

  // A model changed around the operations still cannot write one.
  const Collection& projects = *db.find_collection("projects");
  // Follows the "_id" index from its head to the first entry and on to the key of the only stored
  // document.
  DocumentKey stored = *db.index_nodes[*db.index_nodes[projects.indexes[0].head].next[0]].document;
  // Changes the stored value directly in the arena, past the checks in insert and update, so that
  // only the check at write time is left to catch it.
  db.documents[stored].value.as_document()->insert("Path", bad);
  auto written = write_database_file(path, db);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind(), base::IoErrorKind::InvalidInput);
  EXPECT_NE(written.error().message().find("field Path of a document in collection projects"), std::string::npos)
      << written.error().message();
  // The refusal must come before the existing file is touched, or the last good copy would be
  // lost.
  EXPECT_EQ(base::testing::TempDir::read_file(path), saved);
}

// Collection names are matched without regard to case but keep the spelling of the first insert:
// "Projects" is found as "projects" and as "PROJECTS".
TEST_F(Operations, InsertCreatesTheCollectionAndGeneratesObjectIds) {
  DatabaseFile fresh;
  ASSERT_EQ(fresh.insert("Projects", {doc({{"Path", BsonValue("p")}})}, AutoId::ObjectId).value(), 1u);
  const Collection* projects = fresh.find_collection("projects");
  ASSERT_NE(projects, nullptr);
  EXPECT_EQ(fresh.collections.front().first, "Projects");
  ASSERT_EQ(projects->indexes.size(), 1u);
  EXPECT_EQ(projects->indexes[0].name, "_id");
  EXPECT_TRUE(projects->indexes[0].unique);
  auto all = fresh.find_all("PROJECTS");
  const BsonDocument* stored = all.next();
  ASSERT_NE(stored, nullptr);
  // Position 1 is the second field: a generated "_id" is appended after the fields the caller
  // gave, here after "Path".
  EXPECT_EQ(stored->at_position(1).key, "_id");
  EXPECT_TRUE(stored->index("_id").is(BsonType::ObjectId));
  ArenaKey node = *fresh.index_nodes[projects->indexes[0].head].next[0];
  // The index must hold the same generated id as the document, otherwise a lookup by that id would
  // miss it.
  EXPECT_TRUE(BsonValue::eq(fresh.index_nodes[node].key, stored->index("_id")));
  ASSERT_EQ(fresh.insert("g", {BsonDocument()}, AutoId::Guid).value(), 1u);
  EXPECT_TRUE(fresh.find_all("g").next()->index("_id").is(BsonType::Guid));
  EXPECT_EQ(fresh.find_collection("c"), nullptr);
}

TEST_F(Operations, UpdateTouchesOnlyChangedKeys) {
  insert({doc({{"_id", i32(1)}, {"k", i32(1)}, {"x", i32(0)}})});
  // A reference to the stored document's own node list, not a copy, so the checks below see what
  // each update does to it. Entry 0 belongs to "_id" and entry 1 to "k".
  auto& nodes = db.documents[*db.index_nodes[*db.index_nodes[index("_id").head].next[0]].document].nodes;
  ArenaKey k_node = nodes[1];
  ASSERT_EQ(db.update("c", {doc({{"_id", i32(1)}, {"k", i32(1)}, {"x", i32(9)}})}).value(), 1u);
  // The "k" key did not change, so its node must stay while the document's other content is
  // replaced.
  EXPECT_EQ(nodes[1], k_node);
  EXPECT_EQ(db.find_all("c").next()->index("x").debug_string(), "Int32(9)");
  // Int64 1 is equal to Int32 1 in order but not the same key: replaced.
  ASSERT_EQ(db.update("c", {doc({{"_id", i32(1)}, {"k", BsonValue(std::int64_t{1})}})}).value(), 1u);
  // Replacing a key takes the old node out as well as adding the new one, so the count stays at
  // two.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(db.index_nodes[nodes[1]].key.debug_string(), "Int64(1)");
  EXPECT_EQ(keys("k").size(), 1u);
}

// The result counts documents that were found and replaced. An unknown collection or id adds
// nothing and is no error, so ids 2 and 1 together give 1; a document without "_id" is an error.
TEST_F(Operations, UpdateCounts) {
  insert({doc({{"_id", i32(1)}})});
  EXPECT_EQ(db.update("missing", {doc({{"_id", i32(1)}})}).value(), 0u);
  EXPECT_EQ(db.update("c", {doc({{"_id", i32(2)}}), doc({{"_id", i32(1)}})}).value(), 1u);
  auto no_id = db.update("c", {doc({{"k", i32(1)}})});
  ASSERT_FALSE(no_id.has_value());
  EXPECT_EQ(no_id.error().kind(), DbErrorKind::InvalidFieldType);
  EXPECT_EQ(no_id.error().text(), "_id");
  EXPECT_TRUE(no_id.error().value().is_null());
}

TEST_F(Operations, UpdateIntoAUniqueKeyThatIsTakenChangesNothing) {
  ASSERT_TRUE(db.ensure_index("c", "u", expr("$.u"), Uniqueness::Unique).value());
  insert({doc({{"_id", i32(1)}, {"u", BsonValue("a")}}), doc({{"_id", i32(2)}, {"u", BsonValue("b")}})});
  auto r = db.update("c", {doc({{"_id", i32(2)}, {"u", BsonValue("a")}})});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DbErrorKind::DuplicatedIndexKey);
  // The key "b" can only still be found if the refused update kept or restored the old node of
  // document 2.
  auto found = db.find_by_index("c", "u", BsonValue("b"));
  ASSERT_NE(found.next(), nullptr);
  // Swapping a key for one equal in order is no collision with itself.
  DatabaseFile other;
  ASSERT_TRUE(other.ensure_index("c", "u", expr("$.u"), Uniqueness::Unique).value());
  ASSERT_TRUE(other.insert("c", {doc({{"_id", i32(1)}, {"u", i32(3)}})}, AutoId::ObjectId).has_value());
  // 3.0 equals the stored Int32 3 in order but is a different key, so the node is replaced. The
  // uniqueness check must not count the document's own old node as a rival.
  EXPECT_EQ(other.update("c", {doc({{"_id", i32(1)}, {"u", BsonValue(3.0)}})}).value(), 1u);
}

TEST_F(Operations, DeleteRemovesTheDocumentFromEveryIndex) {
  insert({doc({{"_id", i32(1)}, {"k", BsonValue("a")}}), doc({{"_id", i32(2)}, {"k", BsonValue("b")}})});
  std::size_t nodes = db.index_nodes.size();
  std::size_t entries = db.index_nodes.capacity();
  // Id 1 is given twice and must count once, and 9 does not exist. The minimum and maximum values
  // equal the sentinels' keys, so a delete that matched them would break the index.
  std::vector<BsonValue> ids{i32(1), i32(1), i32(9), BsonValue::min_value(), BsonValue::max_value()};
  EXPECT_EQ(db.delete_documents("c", ids), 1u);
  EXPECT_EQ(db.delete_documents("missing", ids), 0u);
  EXPECT_EQ(ids_of(db.find_all("c")), std::vector<std::string>{"Int32(2)"});
  // One node in "_id" and one in "k" belonged to the deleted document.
  EXPECT_EQ(db.index_nodes.size(), nodes - 2);
  EXPECT_EQ(keys("k").size(), 1u);
  // Freed node entries are handed out again before the arena grows.
  ASSERT_TRUE(db.insert("c", {doc({{"_id", i32(3)}})}, AutoId::ObjectId).has_value());
  // The new document has no "k" but still gets a node in that index, so two nodes come back and
  // the former count is reached.
  EXPECT_EQ(db.index_nodes.size(), nodes);
  EXPECT_EQ(db.index_nodes.capacity(), entries);
}

TEST_F(Operations, ADocumentWithMoreNodesThanKeptInPlace) {
  // The expression yields one key per array element, so the number of nodes of a document depends
  // on its data.
  ASSERT_TRUE(db.ensure_index("c", "m", expr("$.m[*]"), Uniqueness::NonUnique).value());
  auto many = [](std::vector<std::int32_t> values) {
    bson::BsonArray out;
    for (auto v : values) out.push_back(i32(v));
    return BsonValue(std::move(out));
  };
  // Counts the nodes of the first document in "_id" order. It takes the database as a parameter so
  // that the parsed copy can be measured too; the collection must not be empty.
  auto node_count = [](const DatabaseFile& d) {
    const Collection& c = *d.find_collection("c");
    return d.documents[*d.index_nodes[*d.index_nodes[c.indexes.front().head].next[0]].document].nodes.size();
  };
  insert({doc({{"_id", i32(1)}, {"m", many({1, 2, 3, 4, 5, 6})}})});
  EXPECT_EQ(node_count(db), 8u);  // "_id", "k" and six of "m"
  ASSERT_EQ(db.update("c", {doc({{"_id", i32(1)}, {"m", many({2, 9})}})}).value(), 1u);
  // Of the six old "m" nodes only the one for 2 is still wanted and 9 is new: "_id", "k" and two
  // of "m" make 4.
  EXPECT_EQ(node_count(db), 4u);
  EXPECT_EQ(keys("m"), (std::vector<BsonValue>{i32(2), i32(9)}));
  auto image = db.to_bytes();
  ASSERT_TRUE(image.has_value());
  auto parsed = DatabaseFile::parse(*image);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(node_count(*parsed), 4u);
  // Writing the parsed copy again must give identical bytes, so nothing of the node lists is lost
  // or reordered on the way.
  EXPECT_EQ(parsed->to_bytes().value(), *image);
  EXPECT_EQ(db.delete_documents("c", std::vector<BsonValue>{i32(1)}), 1u);
  EXPECT_TRUE(keys("m").empty());
}

TEST_F(Operations, EnsureIndex) {
  DatabaseFile fresh;
  ASSERT_EQ(fresh.ensure_index("projects", "Path", expr("$.Path"), Uniqueness::NonUnique).value(), true);
  const Collection* projects = fresh.find_collection("projects");
  ASSERT_NE(projects, nullptr);
  ASSERT_EQ(projects->indexes.size(), 2u);
  // Slot 0 belongs to the "_id" index that was created along with the collection.
  EXPECT_EQ(projects->indexes[1].slot, 1);
  // Same name and same expression count as the same index: the call returns false and ignores the
  // different uniqueness, so the index stays non-unique. A different expression under a used name
  // is an error instead.
  EXPECT_EQ(fresh.ensure_index("projects", "Path", expr("$.Path"), Uniqueness::Unique).value(), false);
  EXPECT_FALSE(fresh.find_collection("projects")->indexes[1].unique);
  auto other = fresh.ensure_index("projects", "Path", expr("$.Name"), Uniqueness::NonUnique);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind(), DbErrorKind::IndexAlreadyExists);
  EXPECT_EQ(other.error().text(), "Path");

  DatabaseFile untouched;
  // Valid names at the edges of the rule: a leading underscore, a non-ASCII letter, and 31
  // characters. The literal is split before "9" because a hex escape would otherwise take that
  // digit in as well.
  for (const char* name : {"Path", "_x1",
                           "\xC3\x85"
                           "9",
                           "abcdefghijklmnopqrstuvwxyz01234"}) {
    SCOPED_TRACE(name);
    // An index on "$._id" is already covered by the built-in one, so nothing is made, not even the
    // collection. The name must still pass the name check.
    EXPECT_EQ(untouched.ensure_index("missing", name, expr("$._id"), Uniqueness::NonUnique).value(), false);
  }
  EXPECT_TRUE(untouched.collections.empty());
}

TEST_F(Operations, NewIndexesTakeAFreeSlotWhenTheHighestIsInUse) {
  // Moving "k" from slot 1 to 255 frees slot 1. Counting up from the highest slot would give 256,
  // so the free slot 1 has to be found; the new index still goes to the end of the list.
  db.find_collection("c")->indexes.back().slot = 255;  // as a file may have it
  ASSERT_TRUE(db.ensure_index("c", "j", expr("$.j"), Uniqueness::NonUnique).value());
  std::vector<int> slots;
  for (const auto& index : db.find_collection("c")->indexes) slots.push_back(index.slot);
  EXPECT_EQ(slots, (std::vector<int>{0, 255, 1}));
}

TEST_F(Operations, EnsureIndexFillsFromStoredDocumentsOrTakesTheIndexOutAgain) {
  // Document 1 holds "x" twice. Equal keys from one document are indexed once, so it contributes
  // two nodes and not three.
  insert({doc({{"_id", i32(1)}, {"t", bson::BsonArray{BsonValue("x"), BsonValue("y"), BsonValue("x")}}}),
          doc({{"_id", i32(2)}, {"t", bson::BsonArray{BsonValue("y")}}})});
  ASSERT_TRUE(db.ensure_index("c", "t", expr("$.t[*]"), Uniqueness::NonUnique).value());
  EXPECT_EQ(keys("t").size(), 3u);  // x and y for the first, y for the second
  EXPECT_EQ(ids_of(db.find_by_index("c", "t", BsonValue("y"))), (std::vector<std::string>{"Int32(1)", "Int32(2)"}));

  std::size_t nodes = db.index_nodes.size();
  // Both documents have the same "u", which is allowed while no unique index exists. They have no
  // "t", and the array expression then yields no key, unlike "$.k", which gives a node even for an
  // absent field.
  insert({doc({{"_id", i32(3)}, {"u", i32(1)}}), doc({{"_id", i32(4)}, {"u", i32(1)}})});
  nodes += 4;  // two "_id" nodes and two "k" nodes
  auto unique = db.ensure_index("c", "u", expr("$.u"), Uniqueness::Unique);
  ASSERT_FALSE(unique.has_value());
  EXPECT_EQ(unique.error().kind(), DbErrorKind::DuplicatedIndexKey);
  // The fill fails at the second equal key, after the index and its first nodes exist. The index,
  // its sentinels and those nodes must all be gone, which the unchanged node count confirms.
  EXPECT_EQ(db.find_collection("c")->find_index("u"), nullptr);
  EXPECT_EQ(db.index_nodes.size(), nodes);
  EXPECT_FALSE(db.is_damaged());
}

TEST(OperationsDeath, InvalidIndexNamesStopTheProgram) {
  // One name for each broken rule: empty, leading digit, leading "$", a "-" inside, and 32
  // characters, one more than the longest accepted.
  for (const char* name : {"", "9a", "$a", "a-b", "abcdefghijklmnopqrstuvwxyz012345"}) {
    SCOPED_TRACE(name);
    // The statement runs in a child process, so the loop can go on to the next name. The text is
    // matched against what the child prints to its error stream.
    EXPECT_DEATH(
        {
          DatabaseFile db;
          (void)db.ensure_index("c", name, expr("$.a"), Uniqueness::NonUnique);
        },
        "invalid index name");
  }
}

TEST_F(Operations, QueriesOnMissingAndEmptyCollectionsYieldNothing) {
  EXPECT_TRUE(ids_of(db.find_all("missing")).empty());
  EXPECT_TRUE(ids_of(db.find_all("c")).empty());
  insert({doc({{"_id", i32(1)}, {"k", i32(5)}})});
  // The keys 4 and 6 lie on either side of the stored 5. A search that stops at the first key not
  // below 4 lands on 5, so equality has to be checked before a document is yielded.
  EXPECT_TRUE(ids_of(db.find_by_index("c", "k", i32(4))).empty());
  EXPECT_TRUE(ids_of(db.find_by_index("c", "k", i32(6))).empty());
  EXPECT_EQ(ids_of(db.find_by_index("c", "k", BsonValue(std::int64_t{5}))), std::vector<std::string>{"Int32(1)"});
}

// Guid ids and ObjectId keys in a file we write stand in the other engine's
// order: Guids in the order of their canonical texts, ObjectIds with the
// creation time signed (2038 and later first). Its lookups walk that order.
TEST(Queries, IdentifierKeysAreWrittenInTheOtherEnginesOrder) {
  // Canonical Guid texts in ascending order and their stored bytes.
  const char* guid_texts[] = {"00000001-0000-0000-0000-000000000000", "000000ff-0000-0000-0000-000000000000",
                              "00000100-0000-0000-0000-000000000000", "0f8fad5b-d9cb-469f-a165-70867728950e",
                              "80000000-0000-0000-0000-000000000000"};
  // Builds a Guid from its text: the 32 digits become 16 bytes, then the first three groups are
  // reversed, as they are stored with the low byte first. "0f8fad5b-d9cb-469f" is stored as 5b ad
  // 8f 0f, cb d9, 9f 46. Comparing stored bytes would therefore put 00000100 (00 01 00 00) before
  // 000000ff (ff 00 00 00), the reverse of the text order.
  auto guid = [](std::string_view text) {
    std::string hex;
    for (char c : text) {
      if (c != '-') hex.push_back(c);
    }
    bson::Guid::Bytes b{};
    for (std::size_t i = 0; i < 16; ++i) b[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    std::reverse(b.begin(), b.begin() + 4);
    std::reverse(b.begin() + 4, b.begin() + 6);
    std::reverse(b.begin() + 6, b.begin() + 8);
    return BsonValue(bson::Guid(b));
  };
  // Creation times 2024, 2038 (0x80...) and 2106 (0xFF...): the later two first.
  const std::uint32_t times[] = {0x80000000, 0xFF000000, 0x65A00001, 0x7FFFFFFF, 0x00000001};
  // Indexes into times, sorted as signed 32-bit numbers: 0x80000000 is the lowest, 0xFF000000 is
  // -16777216, then come 1, 0x65A00001 and 0x7FFFFFFF.
  const std::size_t object_id_order[] = {0, 1, 4, 2, 3};
  auto object_id = [&](std::size_t i) { return BsonValue(bson::ObjectId::from_parts(times[i], 1, 2, 3)); };

  DatabaseFile db;
  ASSERT_TRUE(db.ensure_index("c", "o", expr("$.o"), Uniqueness::Unique).value());
  std::vector<BsonDocument> docs;
  // Inserted out of order for both keys, so neither walk can come out right merely by following
  // insertion order.
  for (std::size_t i : {3u, 0u, 4u, 2u, 1u}) {
    docs.push_back(doc({{"_id", guid(guid_texts[i])}, {"o", object_id(i)}}));
  }
  ASSERT_TRUE(db.insert("c", std::move(docs), AutoId::ObjectId).has_value());
  auto image = db.to_bytes();
  ASSERT_TRUE(image.has_value());
  // The walks and lookups below use the parsed copy, so they test the order that is in the written
  // image.
  auto reread = DatabaseFile::parse(*image);
  ASSERT_TRUE(reread.has_value());
  const Collection& c = *reread->find_collection("c");

  std::vector<std::string> walked;
  for (ArenaKey n : index_helper::nodes_in_order(reread->index_nodes, c.indexes[0])) {
    walked.push_back(reread->index_nodes[n].key.debug_string());
  }
  std::vector<std::string> expected;
  for (const char* text : guid_texts) expected.push_back(guid(text).debug_string());
  EXPECT_EQ(walked, expected);

  walked.clear();
  expected.clear();
  for (ArenaKey n : index_helper::nodes_in_order(reread->index_nodes, *c.find_index("o"))) {
    walked.push_back(reread->index_nodes[n].key.debug_string());
  }
  for (std::size_t i : object_id_order) expected.push_back(object_id(i).debug_string());
  EXPECT_EQ(walked, expected);

  for (std::size_t i = 0; i < std::size(guid_texts); ++i) {
    SCOPED_TRACE(guid_texts[i]);
    // A lookup descends by comparing keys, so it finds each one only if it uses the same order in
    // which the nodes are linked.
    EXPECT_EQ(ids_of(reread->find_by_index("c", "_id", guid(guid_texts[i]))).size(), 1u);
    EXPECT_EQ(ids_of(reread->find_by_index("c", "o", object_id(i))).size(), 1u);
  }
}

TEST(Queries, EqualKeysComeInIndexOrderWhateverLevelsTheNodesDrew) {
  // Levels are random; a lookup that starts wherever the descent first meets
  // an equal key would vary from run to run.
  for (int round = 0; round < 30; ++round) {
    // A new database each round draws new node levels; one round could pass by luck.
    DatabaseFile db;
    ASSERT_TRUE(db.ensure_index("c", "k", expr("$.k"), Uniqueness::NonUnique).value());
    std::vector<BsonDocument> docs;
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
      // Every third document, 14 of the 40, gets "same", with "a" sorting before it and "z" after
      // it. The equal keys thus form a run in the middle of the index, and the lookup must begin
      // at its first node: 0, 3, 6 and so on up to 39.
      docs.push_back(doc({{"_id", i32(i)}, {"k", BsonValue(i % 3 == 0 ? "same" : (i < 20 ? "a" : "z"))}}));
      if (i % 3 == 0) expected.push_back("Int32(" + std::to_string(i) + ")");
    }
    ASSERT_TRUE(db.insert("c", std::move(docs), AutoId::ObjectId).has_value());
    ASSERT_EQ(ids_of(db.find_by_index("c", "k", BsonValue("same"))), expected);
  }
}

}  // namespace
}  // namespace litedb::file_io
