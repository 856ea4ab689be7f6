// Real files written by the other engine: each must read to exactly what its
// dump lists, in the index orders the dump records, and must come back the same
// after being written by us and read again.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "base/testing/temp_dir.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/file.hpp"
#include "litedb/file_io/model.hpp"
#include "litedb/file_io/tests/dump_matcher.hpp"
#include "litedb/file_io/tests/test_support.hpp"

namespace litedb::file_io {
namespace {

namespace json = boost::json;
using testing::mismatch;
using testing::read_text;

// Built from the source tree's path, so the tests do not depend on the working directory.
const std::string kDir = std::string(QUELB_SOURCE_DIR) + "/litedb/tests/fixtures/";

// Goes through read_text, so the file's bytes pass unchanged through a std::string, NULs included.
std::vector<std::uint8_t> read_bytes(const std::string& file) {
  std::string text = read_text(file);
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The name gives both the data file, name + ".liteDb", and the recorded index orders, name +
// ".order.jsonl"; the dump has its own field because "types" uses a differently named one.
struct FixtureRow {
  const char* name;
  const char* dump;  // the dump whose doubles are exact where the file has odd ones
  // Expected here rather than read from the dump; 127 is the value that normalize_collation()
  // leaves behind.
  std::uint32_t lcid;
};

// The durable-write test takes kFixtures[0] to be "projects", so that row has to stay first.
const FixtureRow kFixtures[] = {
    {"projects", "projects.json", 1033}, {"projects-ordinal", "projects-ordinal.json", 127},
    {"big", "big.json", 1033},           {"types", "types.exact.json", 127},
    {"indexes", "indexes.json", 1033},   {"collation", "collation.json", 1031},
};

// Every mismatch between a database and a fixture's dump and order file.
void expect_matches_dump(const DatabaseFile& db, const FixtureRow& row) {
  // A failing ASSERT in this helper leaves only the helper; the calling test goes on with its next
  // step.
  json::value dump = json::parse(read_text(kDir + row.dump));
  const auto& pragmas = dump.at("pragmas");
  EXPECT_EQ(db.user_version, pragmas.at("UserVersion").to_number<std::uint32_t>());
  EXPECT_EQ(db.timeout, pragmas.at("Timeout").to_number<std::uint32_t>());
  EXPECT_EQ(db.checkpoint, pragmas.at("CheckpointSize").to_number<std::uint32_t>());
  EXPECT_EQ(db.utc_date, pragmas.at("UtcDate").as_bool());
  // The limit is a 64-bit number that the dump wraps as $numberLong text, hence the comparison of
  // strings.
  EXPECT_EQ(std::to_string(db.limit_size), std::string(pragmas.at("LimitSize").at("$numberLong").as_string()));
  EXPECT_EQ(db.collation_lcid, row.lcid);

  const auto& collections = dump.at("collections").as_array();
  // Together with the lookup by name below this rules out extra collections as well as absent
  // ones.
  EXPECT_EQ(db.collections.size(), collections.size());
  for (const auto& expected : collections) {
    std::string name(expected.at("name").as_string());
    SCOPED_TRACE("collection " + name);
    const Collection* collection = db.find_collection(name);
    ASSERT_NE(collection, nullptr);
    const auto& indexes = expected.at("indexes").as_array();
    ASSERT_EQ(collection->indexes.size(), indexes.size());
    // Other code here takes indexes.front() as the "_id" index, so its place matters and not just
    // its presence.
    EXPECT_EQ(collection->indexes.front().name, "_id");
    for (const auto& index : indexes) {
      // Indexes are matched by name, so beyond "_id" coming first their order is free.
      const CollectionIndex* ours = collection->find_index(std::string(index.at("name").as_string()));
      ASSERT_NE(ours, nullptr) << index;
      EXPECT_EQ(ours->expression, std::string(index.at("expression").as_string()));
      EXPECT_EQ(ours->unique, index.at("unique").as_bool());
    }
    const auto& documents = expected.at("documents").as_array();
    // Checks the dump against itself: its count must agree with the documents it lists.
    EXPECT_EQ(documents.size(), expected.at("count").to_number<std::size_t>());
    auto query = db.find_all(name);
    std::size_t i = 0;
    while (const BsonDocument* document = query.next()) {
      // Stops before documents[i] is read out of range when the database yields more documents
      // than the dump.
      ASSERT_LT(i, documents.size());
      auto m = mismatch(documents[i], BsonValue(*document), "documents[" + std::to_string(i) + "]");
      EXPECT_EQ(m, "");
      ++i;
    }
    // Catches the opposite case, a query that ends too early.
    EXPECT_EQ(i, documents.size());
  }

  // One JSON object per line, each giving a collection, an index and its [key, id] pairs in
  // walking order.
  std::istringstream orders(read_text(kDir + row.name + ".order.jsonl"));
  for (std::string line; std::getline(orders, line);) {
    if (line.empty()) continue;
    json::value order = json::parse(line);
    std::string collection_name(order.at("collection").as_string());
    std::string index_name(order.at("index").as_string());
    SCOPED_TRACE(collection_name + "." + index_name);
    const CollectionIndex* index = db.find_collection(collection_name)->find_index(index_name);
    ASSERT_NE(index, nullptr);
    auto nodes = index_helper::nodes_in_order(db.index_nodes, *index);
    const auto& entries = order.at("order").as_array();
    // The loops below index both lists with the same i, so unequal lengths must end the check
    // here.
    ASSERT_EQ(nodes.size(), entries.size());
    // Keys in the recorded order; ties may stand in any order, so the ids of
    // each run of equal keys are compared as a set.
    std::size_t run_start = 0;
    // Runs one step past the last node so that the final run is closed as well. For keys a, a, b
    // the run [0, 2) closes at i = 2 and [2, 3) at i = 3.
    for (std::size_t i = 0; i <= nodes.size(); ++i) {
      // The test for the end comes first and keeps entries[i] from being read at i ==
      // nodes.size(). Keys are told apart by their serialized JSON, so a new run starts as soon as
      // the recorded text changes.
      bool run_ends = i == nodes.size() ||
                      (i > run_start && json::serialize(entries[i].at(0)) != json::serialize(entries[run_start].at(0)));
      if (run_ends) {
        std::vector<bool> used(i - run_start, false);
        for (std::size_t j = run_start; j < i; ++j) {
          // The id comes from the document the node points to, so this also proves that nodes and
          // documents are tied together correctly.
          const auto& id = db.documents[*db.index_nodes[nodes[j]].document].document().index("_id");
          bool found = false;
          for (std::size_t k = run_start; k < i && !found; ++k) {
            // A recorded id is used up once matched; without the flags two nodes of one document
            // could both match the same entry and hide a lost one.
            if (!used[k - run_start] && mismatch(entries[k].at(1), id).empty()) used[k - run_start] = found = true;
          }
          EXPECT_TRUE(found) << "id " << id.debug_string() << " in run at " << run_start;
        }
        run_start = i;
      }
      if (i < nodes.size()) {
        // Keys are compared position by position, unlike the ids, because equal keys are
        // interchangeable.
        EXPECT_EQ(mismatch(entries[i].at(0), db.index_nodes[nodes[i]].key), "") << "entry " << i;
      }
    }
  }
}

// Both the parsed fixture and its rewritten form are held to the same dump. The rewritten bytes
// are not compared with the fixture's own, only with a second rewrite.
TEST(Fixtures, ReadWriteAndReadAgain) {
  for (const auto& row : kFixtures) {
    SCOPED_TRACE(row.name);
    auto bytes = read_bytes(kDir + row.name + ".liteDb");
    auto db = DatabaseFile::parse(bytes);
    ASSERT_TRUE(db.has_value()) << db.error().to_string();
    expect_matches_dump(*db, row);

    // The image is parsed from memory, so no file is touched here.
    auto image = db->to_bytes();
    ASSERT_TRUE(image.has_value()) << image.error().message();
    auto again = DatabaseFile::parse(*image);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    expect_matches_dump(*again, row);
    auto second = again->to_bytes();
    ASSERT_TRUE(second.has_value());
    // A second round must be a fixed point: whatever the writer lays out, the reader must take
    // back without loss or reordering.
    EXPECT_TRUE(*second == *image) << "writing what we wrote and read back changed the image";
  }
}

// Two cases run through the same loop. A file that is already ordinal must keep its indexes and
// its order; any other file keeps its documents but is left with the "_id" index alone, rebuilt in
// ordinal order.
TEST(Fixtures, OrdinalIndexesAfterNormalizingTheCollation) {
  for (const auto& row : kFixtures) {
    SCOPED_TRACE(row.name);
    auto db = DatabaseFile::parse(read_bytes(kDir + row.name + ".liteDb"));
    ASSERT_TRUE(db.has_value());
    // Ids are kept as text in query order, taken before normalize_collation() changes the model.
    std::vector<std::pair<std::string, std::vector<std::string>>> before;
    for (const auto& [name, collection] : db->collections) {
      std::vector<std::string> ids;
      auto query = db->find_all(name);
      while (const BsonDocument* d = query.next()) ids.push_back(d->index("_id").debug_string());
      before.emplace_back(name, std::move(ids));
    }
    // Both fields have to match: language 127 with other sort options does not count as ordinal.
    // Read before normalising, since afterwards the answer would be true for every file.
    bool ordinal = db->collation_lcid == 127 && db->collation_sort_options == 0x40000000;
    std::vector<std::size_t> index_counts;
    // Counts are stored by position; the loop after normalising walks the collections in the same
    // order and pairs them through c.
    for (const auto& [name, collection] : db->collections) index_counts.push_back(collection.indexes.size());

    db->normalize_collation();
    EXPECT_EQ(db->collation_lcid, 127u);
    EXPECT_EQ(db->collation_sort_options, 0x40000000u);
    std::size_t c = 0;
    for (const auto& [name, collection] : db->collections) {
      EXPECT_EQ(collection.indexes.size(), ordinal ? index_counts[c] : 1u);
      ++c;
    }
    for (const auto& [name, ids] : before) {
      SCOPED_TRACE(name);
      std::vector<BsonValue> after;
      auto query = db->find_all(name);
      while (const BsonDocument* d = query.next()) after.push_back(d->index("_id"));
      // The same documents, now in the ordinal order of their ids.
      EXPECT_TRUE(std::is_sorted(after.begin(), after.end(),
                                 [](const BsonValue& a, const BsonValue& b) { return BsonValue::cmp(a, b) < 0; }));
      std::vector<std::string> texts;
      for (const auto& id : after) texts.push_back(id.debug_string());
      std::vector<std::string> expected = ids;
      // In a file that was not ordinal the order may change, so only the set of ids is compared.
      // For an ordinal file the lists stay unsorted, which makes the comparison prove that the
      // order was kept.
      if (!ordinal) {
        std::sort(texts.begin(), texts.end());
        std::sort(expected.begin(), expected.end());
      }
      EXPECT_EQ(texts, expected);
      // Ordinal files keep their secondary indexes, whose nodes would rightly appear in a
      // document's list as well.
      if (ordinal) continue;
      // Only the "_id" nodes are left, in every document.
      for (ArenaKey node : index_helper::nodes_in_order(db->index_nodes, db->find_collection(name)->indexes.front())) {
        const auto& nodes = db->documents[*db->index_nodes[node].document].nodes;
        // A leftover key here would refer to a node of an index that has been dropped.
        EXPECT_EQ(std::vector<ArenaKey>(nodes.begin(), nodes.end()), std::vector<ArenaKey>{node});
      }
    }
  }
}

// String ids that the file's German collation sorted its own way: after
// normalising and writing, the other engine walks them in ordinal order and
// finds each by its key.
TEST(Fixtures, NormalizingTheCollationPutsStringIdsInOrdinalOrder) {
  auto db = DatabaseFile::parse(read_bytes(kDir + "collation.liteDb"));
  ASSERT_TRUE(db.has_value());
  // Here "Ärger" stands between "alpha" and "Key", an order that ordinal comparison would not
  // give.
  EXPECT_EQ(testing::ids_of(db->find_all("keys")),
            (std::vector<std::string>{"String(\"alpha\")", "String(\"Ärger\")", "String(\"Key\")", "String(\"Other\")",
                                      "String(\"résumé\")", "String(\"Zed\")"}));
  db->normalize_collation();
  // The order is checked on a reread image, so it must survive writing and not just hold in
  // memory.
  auto image = db->to_bytes();
  ASSERT_TRUE(image.has_value());
  auto reread = DatabaseFile::parse(*image);
  ASSERT_TRUE(reread.has_value());
  EXPECT_EQ(reread->collation_lcid, 127u);
  // By UTF-16 code units: capitals, then small letters, then U+00C4.
  const std::vector<std::string> ordinal = {"Key", "Other", "Zed", "alpha", "résumé", "Ärger"};
  std::vector<std::string> walked;
  const CollectionIndex& ids = reread->find_collection("keys")->indexes.front();
  for (ArenaKey node : index_helper::nodes_in_order(reread->index_nodes, ids)) {
    walked.push_back(*reread->index_nodes[node].key.as_string());
  }
  EXPECT_EQ(walked, ordinal);
  // A walk along the nodes could be right while lookups fail, so each id is also searched by key,
  // once through the database and once through the index helper.
  for (const auto& id : ordinal) {
    SCOPED_TRACE(id);
    EXPECT_EQ(testing::ids_of(reread->find_by_index("keys", "_id", BsonValue(id))).size(), 1u);
    EXPECT_TRUE(index_helper::find(reread->index_nodes, ids, BsonValue(id)));
  }
}

TEST(Fixtures, ProjectsGetAnOrdinalPathIndexThatFindsEveryProject) {
  auto db = DatabaseFile::parse(read_bytes(kDir + "projects.liteDb"));
  ASSERT_TRUE(db.has_value());
  db->normalize_collation();
  auto expression = BsonExpression::parse("$.Path");
  ASSERT_TRUE(expression.has_value());
  // Created after normalising, which leaves a non-ordinal file with "_id" alone, so the name
  // "Path" is free.
  auto created = db->ensure_index("projects", "Path", std::move(*expression), Uniqueness::NonUnique);
  ASSERT_TRUE(created.has_value());
  // has_value() only says that the call did not fail; the flag inside must be true as well, since
  // the index is new.
  EXPECT_TRUE(*created);

  auto image = db->to_bytes();
  ASSERT_TRUE(image.has_value());
  auto reread = DatabaseFile::parse(*image);
  ASSERT_TRUE(reread.has_value());
  const CollectionIndex* path = reread->find_collection("projects")->find_index("Path");
  ASSERT_NE(path, nullptr);
  std::vector<BsonValue> keys;
  for (ArenaKey node : index_helper::nodes_in_order(reread->index_nodes, *path))
    keys.push_back(reread->index_nodes[node].key);
  // Guards the checks below: an empty list of keys would count as sorted.
  EXPECT_EQ(keys.size(), 30u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end(),
                             [](const BsonValue& a, const BsonValue& b) { return BsonValue::cmp(a, b) < 0; }));
  auto all = reread->find_all("projects");
  // Every project is looked up by its own path and must be the single hit, although the index is
  // not declared unique.
  while (const BsonDocument* project = all.next()) {
    const BsonValue& key = project->index("Path");
    auto found = reread->find_by_index("projects", "Path", key);
    const BsonDocument* hit = found.next();
    ASSERT_NE(hit, nullptr) << key.debug_string();
    EXPECT_TRUE(BsonValue::eq(hit->index("_id"), project->index("_id")));
    EXPECT_EQ(found.next(), nullptr);
  }
}

// The other engine's LOWER($.Name) index cannot be evaluated here, so an
// insert into its collection is refused; that must not cost the changes made
// before it.
TEST(Fixtures, AnInsertRefusedByAnIndexWeCannotEvaluateLosesNoOtherChange) {
  auto db = DatabaseFile::parse(read_bytes(kDir + "indexes.liteDb"));
  ASSERT_TRUE(db.has_value());
  // The premise of the test: the index was read, but its expression is held as unparsed.
  ASSERT_TRUE(db->find_collection("people")->find_index("lowerName")->unparsed.has_value());
  const std::size_t before = testing::ids_of(db->find_all("people")).size();
  std::vector<BsonValue> gone{BsonValue(std::int32_t{1})};
  // The earlier change that must survive. The delete itself works although the collection has an
  // index that cannot be evaluated.
  ASSERT_EQ(db->delete_documents("people", gone), 1u);

  std::vector<BsonDocument> added(1);
  added[0].insert("_id", BsonValue(std::int32_t{100}));
  added[0].insert("Name", BsonValue("zed"));
  auto refused = db->insert("people", std::move(added), AutoId::ObjectId);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), DbErrorKind::Eval);
  // The refusal must leave the model usable; the write that follows relies on that.
  EXPECT_FALSE(db->is_damaged());

  auto image = db->to_bytes();
  ASSERT_TRUE(image.has_value()) << image.error().message();
  auto reread = DatabaseFile::parse(*image);
  ASSERT_TRUE(reread.has_value());
  auto ids = testing::ids_of(reread->find_all("people"));
  // One fewer than at the start: the delete was kept and no part of the refused insert got in.
  EXPECT_EQ(ids.size(), before - 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "Int32(1)"), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "Int32(100)"), 0);
}

TEST(Fixtures, CorruptFilesAreRefused) {
  struct Row {
    const char* file;
    const char* message;
  };
  const Row rows[] = {
      {"corrupt/document-loop.liteDb", "Bad reference"},
      {"corrupt/encrypted.liteDb", "Invalid page at 0"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file);
    auto db = DatabaseFile::parse(read_bytes(kDir + row.file));
    ASSERT_FALSE(db.has_value());
    // The whole text is compared, so a file refused for a different reason fails the test too.
    EXPECT_EQ(db.error().to_string(), row.message);
  }
}

// Works on a copy in a fresh folder: the fixture stays untouched, and the data file is the only
// entry the folder should hold at the end.
TEST(Fixtures, FileOnDiskRoundTripsThroughADurableWrite) {
  base::testing::TempDir dir;
  auto path = dir / "diz.liteDb";
  std::filesystem::copy_file(kDir + "projects.liteDb", path);
  auto db = read_database_file(path);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // Writes over the very file it was read from, the case in which a broken write would lose data.
  ASSERT_TRUE(write_database_file(path, *db).has_value());
  auto again = read_database_file(path);
  ASSERT_TRUE(again.has_value());
  expect_matches_dump(*again, kFixtures[0]);
  std::size_t entries = 0;
  // Counts whatever lies in the folder, so the check does not depend on how a temporary file is
  // named.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "a temporary file was left behind";
}

}  // namespace
}  // namespace litedb::file_io
