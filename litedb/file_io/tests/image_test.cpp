// The bytes of written images and the refusal of damaged ones.

#include <gtest/gtest.h>

#include <cstring>

#include "base/durable_file.hpp"
#include "base/log.hpp"
#include "base/testing/temp_dir.hpp"
#include "litedb/file_io/detail/codec.hpp"
#include "litedb/file_io/detail/index_helper.hpp"
#include "litedb/file_io/detail/page.hpp"
#include "litedb/file_io/file.hpp"
#include "litedb/file_io/model.hpp"
#include "litedb/file_io/tests/test_support.hpp"

namespace litedb::file_io {
namespace {

using testing::doc;
using testing::expr;
using testing::ids_of;

using Image = std::vector<std::uint8_t>;

using testing::i32;

// No bounds check: n must be a page of the image. The result points into the image and dies with
// it or when it is resized.
const std::uint8_t* page_at(const Image& image, std::size_t n) { return image.data() + n * PAGE_SIZE; }
std::uint8_t* page_at(Image& image, std::size_t n) { return image.data() + n * PAGE_SIZE; }

// The slot must be in use, because the result of item_slice is dereferenced unchecked. The span is
// a view into the image, not a copy.
ByteSpan view_item(const Image& image, std::size_t page, std::uint8_t slot) {
  return *PageView(page_at(image, page)).item_slice(slot);
}
// The position is read from the page's slot table on each call, so the pointer follows whatever
// that table says at the time.
std::uint8_t* item_at(Image& image, std::size_t page, std::uint8_t slot) {
  PageView view(page_at(image, page));
  return page_at(image, page) + view.slot_position(slot);
}
// An address takes five bytes, a 32-bit page number and a one-byte slot, which is why the offsets
// in these tests move in steps of five.
PageAddress address_at(const std::uint8_t* p) { return PageAddress{load_u32(p), p[4]}; }

// A failed write records a failure and gives an empty image; it does not stop the caller, so
// page_at on the result would then be out of range.
Image image_of(const DatabaseFile& db) {
  auto image = db.to_bytes();
  EXPECT_TRUE(image.has_value()) << (image ? "" : image.error().message());
  return image.value_or(Image{});
}

// Collection "c": page 1 collection, page 2 data, page 3 "_id" nodes (head,
// tail, then ids 1..3), page 4 "Path" nodes.
DatabaseFile small_database() {
  // A fixed time, since it is written into the header and the tests compare whole images.
  DatabaseFile db;
  db.creation_time = bson::DateTime(638000000000000000);
  // Creating the index first also creates the collection, and the three documents then enter both
  // indexes as they are inserted. "_id" has slot 0 and "Path" slot 1.
  EXPECT_TRUE(db.ensure_index("c", "Path", expr("$.Path"), Uniqueness::NonUnique).has_value());
  EXPECT_TRUE(
      db.insert("c",
                {doc({{"_id", i32(1)}, {"Path", BsonValue("p1")}}), doc({{"_id", i32(2)}, {"Path", BsonValue("p2")}}),
                 doc({{"_id", i32(3)}, {"Path", BsonValue("p3")}})},
                AutoId::ObjectId)
          .has_value());
  return db;
}

TEST(Write, AnEmptyDatabaseIsOneHeaderPage) {
  DatabaseFile db;
  db.creation_time = bson::DateTime(638000000000000000);
  Image image = image_of(db);
  ASSERT_EQ(image.size(), PAGE_SIZE);
  const std::uint8_t* p = image.data();
  // The 32 bytes common to all pages: page number 0, type 1 at offset 4, no collection at offset
  // 19 and, at offset 30, 255 for a page without items.
  Image expected_header(32, 0);
  std::memset(expected_header.data() + 5, 0xFF, 13);
  store_u32(expected_header.data() + 19, 0xFFFFFFFF);
  expected_header[4] = 1;
  store_u16(expected_header.data() + 28, 32);
  expected_header[30] = 255;
  EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), p));
  // 27 characters at offset 32 end at 58, so the version byte follows directly at 59.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 32), 27), "** This is a LiteDB file **");
  EXPECT_EQ(p[59], 8);
  EXPECT_EQ(load_u32(p + 60), 0xFFFFFFFFu);
  EXPECT_EQ(load_u32(p + 64), 0u);
  // From here on come the settings, at offsets that are not aligned: the limit, for one, is an
  // eight-byte number at 101.
  EXPECT_EQ(load_i64(p + 68), 638000000000000000);
  EXPECT_EQ(load_u32(p + 76), 0u);
  EXPECT_EQ(load_u32(p + 80), 127u);
  EXPECT_EQ(load_u32(p + 84), 0x40000000u);
  EXPECT_EQ(load_u32(p + 88), 60u);
  EXPECT_EQ(p[96], 0);
  EXPECT_EQ(load_u32(p + 97), 1000u);
  // No limit is stored as the largest 64-bit number and comes back as kNoLimit.
  EXPECT_EQ(load_i64(p + 101), std::numeric_limits<std::int64_t>::max());
  // An empty collections document is still 5 bytes long: the length and a terminator.
  const std::uint8_t empty_document[] = {5, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(p + 192, empty_document, 5), 0);
  // ASSERT, so that one stray byte gives one failure instead of thousands.
  for (std::size_t i = 197; i < PAGE_SIZE; ++i) ASSERT_EQ(p[i], 0) << i;

  auto back = DatabaseFile::parse(image);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(back->collections.empty());
  EXPECT_EQ(back->creation_time.ticks(), 638000000000000000);
  EXPECT_EQ(back->limit_size, DatabaseFile::kNoLimit);
}

TEST(Write, FirstSaveOfANewCollection) {
  DatabaseFile db = small_database();
  Image image = image_of(db);
  ASSERT_EQ(image.size(), 5 * PAGE_SIZE);
  // Page types in file order: header, collection, data, and one index page for each of the two
  // indexes.
  const std::uint8_t types[] = {1, 2, 4, 3, 3};
  const std::uint32_t col_ids[] = {0xFFFFFFFF, 1, 1, 1, 1};
  for (std::size_t n = 0; n < 5; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(load_u32(page_at(image, n)), n);
    EXPECT_EQ(page_at(image, n)[4], types[n]);
    EXPECT_EQ(load_u32(page_at(image, n) + 19), col_ids[n]);
  }
  // The header holds the number of the last page, one less than the page count.
  EXPECT_EQ(load_u32(page_at(image, 0) + 64), 4u);
  // The collections document: {"c": 1}.
  const std::uint8_t collections[] = {12, 0, 0, 0, 0x10, 'c', 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(page_at(image, 0) + 192, collections, sizeof collections), 0);

  // Collection page: the data page on list 0, lists 1-4 empty, then two index entries.
  const std::uint8_t* c = page_at(image, 1);
  // Five 32-bit list heads start at offset 32; list n is at 32 + 4 * n and 0xFFFFFFFF marks an
  // empty one.
  EXPECT_EQ(load_u32(c + 32), 2u);
  for (int list = 1; list < 5; ++list) EXPECT_EQ(load_u32(c + 32 + 4 * list), 0xFFFFFFFFu);
  // The number of indexes; the entries follow from 97 on without padding.
  EXPECT_EQ(c[96], 2);
  // Slot 0, a zero byte, the name and the expression with their NULs, 1 for unique, the head at
  // {3, 0}, the tail at {3, 1}, a zero byte, and page 3 as the start of the index's page list: 28
  // bytes in all.
  const std::uint8_t id_entry[] = {0, 0, '_', 'i', 'd', 0, '$', '.', '_', 'i', 'd', 0, 1, 3,
                                   0, 0, 0,   0,   3,   0, 0,   0,   1,   0,   3,   0, 0, 0};
  EXPECT_EQ(std::memcmp(c + 97, id_entry, sizeof id_entry), 0);
  const std::uint8_t* path_entry = c + 97 + sizeof id_entry;
  EXPECT_EQ(path_entry[0], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path_entry + 2)), "Path");
  // The name starts at 2 and "Path" takes 5 bytes with its NUL, which puts the expression at 7.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(path_entry + 7)), "$.Path");

  // Data page: three blocks in "_id" order, each a whole document.
  PageView data(page_at(image, 2));
  EXPECT_EQ(data.items_count(), 3);
  EXPECT_EQ(page_at(image, 2)[page_field::page_list_slot], 0);
  for (std::uint8_t slot = 0; slot < 3; ++slot) {
    ByteSpan block = view_item(image, 2, slot);
    // The first byte is 0 on the block that starts a document and 1 on a continuation; the empty
    // address after it says that no further block follows.
    EXPECT_EQ(block[0], 0);
    EXPECT_TRUE(address_at(block.data() + 1).is_empty());
    // The first four bytes of the payload are the BSON length, which must cover the block apart
    // from its 6 header bytes, one flag and one address.
    EXPECT_EQ(load_i32(block.data() + 6), static_cast<std::int32_t>(block.size() - 6));
  }

  // "_id" nodes: head, tail, then the three documents; links along level 0
  // and each document's node chain leading to its "Path" node.
  ByteSpan head = view_item(image, 3, 0);
  // A node starts with index slot and level count, then the address of its data block at 2 and of
  // the document's next node at 7. From 12 on each level takes 10 bytes, previous address first,
  // and the key comes after the last level. The head has 32 levels, so its key is at 12 + 320.
  EXPECT_EQ(head[1], 32);
  EXPECT_TRUE(address_at(head.data() + 2).is_empty());
  // Offset 17 is the forward link of level 0, 12 + 5; it leads to the node of id 1, the first one
  // after the two sentinels.
  EXPECT_EQ(address_at(head.data() + 17), (PageAddress{3, 2}));
  EXPECT_EQ(head[12 + 320], 0x00);                    // MinValue
  EXPECT_EQ(view_item(image, 3, 1)[12 + 320], 0x0E);  // MaxValue
  for (std::uint8_t slot = 2; slot < 5; ++slot) {
    ByteSpan node = view_item(image, 3, slot);
    // 5 is the reserved length of an Int32 key, one type byte and four of value.
    EXPECT_EQ(node.size(), 12 + 10 * node[1] + 5u);
    // Slots 0 and 1 hold the sentinels, so node slot 2 belongs to the document in data slot 0.
    EXPECT_EQ(address_at(node.data() + 2), (PageAddress{2, static_cast<std::uint8_t>(slot - 2)}));
    // The "Path" page starts with two sentinels as well, so a document has the same slot number on
    // both index pages.
    EXPECT_EQ(address_at(node.data() + 7), (PageAddress{4, slot}));
    ByteSpan path = view_item(image, 4, slot);
    // The chain of a document's nodes ends at its last index.
    EXPECT_TRUE(address_at(path.data() + 7).is_empty());
    EXPECT_EQ(path.size(), 12 + 10 * path[1] + 2 + 7u);  // "pN" reserves its 2 bytes + 7
    EXPECT_EQ(path[12 + 10 * path[1]], 0x06);
  }
  // Index pages stay on their index's list: each collection entry names its page.
  EXPECT_EQ(load_u32(c + 97 + sizeof id_entry - 4), 3u);

  // The same model gives the same bytes.
  EXPECT_EQ(image_of(db), image);
}

// A document whose BSON takes exactly `size` bytes.
BsonDocument document_of_size(std::int32_t id, std::size_t size) {
  // 22 bytes go to everything but the text: 5 for the document, 9 for "_id" and 8 for the frame of
  // "s". A size below 22 would wrap around.
  return doc({{"_id", i32(id)}, {"s", BsonValue(std::string(size - 22, 'x'))}});
}

// The chain is followed on the raw pages first and then read back through the parser, so both the
// layout and the joining of the pieces are covered.
TEST(Write, DocumentsSplitIntoChainedBlocks) {
  struct Row {
    std::size_t size;
    std::vector<std::size_t> blocks;
  };
  // 8150 is what a page can hold for one block: 8192 less 32 for the page header, 4 for the slot
  // and 6 for the block header. 8151 therefore needs a second block for a single byte, and 20000
  // leaves 3700 after two full ones.
  const Row rows[] = {{8150, {8150}}, {8151, {8150, 1}}, {20000, {8150, 8150, 3700}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.size);
    DatabaseFile db;
    ASSERT_TRUE(db.insert("c", {document_of_size(1, row.size)}, AutoId::ObjectId).has_value());
    // Proves document_of_size right before the block sizes are trusted to it.
    ASSERT_EQ(bson_size(*db.find_all("c").next()), row.size);
    Image image = image_of(db);
    // With a single new collection the first data page is page 2, after header and collection
    // page.
    PageAddress at{2, 0};
    for (std::size_t i = 0; i < row.blocks.size(); ++i) {
      ByteSpan block = view_item(image, at.page_id, at.index);
      EXPECT_EQ(block[0], i == 0 ? 0 : 1);
      EXPECT_EQ(block.size() - 6, row.blocks[i]);
      at = address_at(block.data() + 1);
    }
    // The last block must end the chain.
    EXPECT_TRUE(at.is_empty());
    auto back = DatabaseFile::parse(image);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(BsonDocument::eq(*back->find_all("c").next(), document_of_size(1, row.size)));
  }
}

TEST(Write, SmallDocumentsShareADataPageWhileItKeepsRoom) {
  DatabaseFile db;
  std::vector<BsonDocument> docs;
  for (int i = 1; i <= 9; ++i) docs.push_back(document_of_size(i, 100));
  ASSERT_TRUE(db.insert("c", std::move(docs), AutoId::ObjectId).has_value());
  Image image = image_of(db);
  // Each block takes 106 bytes and a 4-byte slot: after 8 the page has 7280
  // free bytes, less than 7345, so it leaves list 0 for list 4 and the ninth
  // document opens a new page.
  EXPECT_EQ(PageView(page_at(image, 2)).items_count(), 8);
  EXPECT_EQ(PageView(page_at(image, 3)).items_count(), 1);
  EXPECT_EQ(page_at(image, 2)[page_field::page_list_slot], 4);
  EXPECT_EQ(page_at(image, 3)[page_field::page_list_slot], 0);
  const std::uint8_t* c = page_at(image, 1);
  // The collection page has to agree with the pages themselves: list 0 starts at page 3, list 4 at
  // page 2.
  EXPECT_EQ(load_u32(c + 32), 3u);
  EXPECT_EQ(load_u32(c + 32 + 16), 2u);

  // A chunk of 7335 bytes or more always opens a page of its own.
  DatabaseFile big;
  ASSERT_TRUE(big.insert("c", {document_of_size(1, 1000), document_of_size(2, 8000)}, AutoId::ObjectId).has_value());
  Image second = image_of(big);
  EXPECT_EQ(PageView(page_at(second, 2)).items_count(), 1);
  // Page 3 is a data page too, opened for the second document although page 2 holds only the
  // first.
  EXPECT_EQ(page_at(second, 3)[4], 4);
  EXPECT_EQ(PageView(page_at(second, 3)).items_count(), 1);
}

// Long paths make the "Path" nodes spill over several pages, while the sweep below checks that no
// page holds nodes of two indexes.
TEST(Write, IndexNodesFillPagesOfTheirOwnIndex) {
  DatabaseFile db;
  ASSERT_TRUE(db.ensure_index("c", "Path", expr("$.Path"), Uniqueness::NonUnique).has_value());
  std::vector<BsonDocument> docs;
  for (int i = 0; i < 400; ++i)
    docs.push_back(doc({{"_id", i32(i)}, {"Path", BsonValue(std::string(200, 'a') + std::to_string(i))}}));
  ASSERT_TRUE(db.insert("c", std::move(docs), AutoId::ObjectId).has_value());
  Image image = image_of(db);
  std::size_t pages = image.size() / PAGE_SIZE;
  std::vector<std::size_t> path_pages;
  // Starts at 1 because page 0 is the header.
  for (std::size_t n = 1; n < pages; ++n) {
    PageView page(page_at(image, n));
    if (page.page_type() != 3) continue;
    // The first byte of a node is the slot of its index, so the first node sets what the others on
    // the page must show.
    std::uint8_t slot = item_at(image, n, 0)[0];
    for (std::uint8_t i = 0; i < page.items_count(); ++i) {
      ByteSpan node = view_item(image, n, i);
      ASSERT_EQ(node[0], slot) << "page " << n << " mixes indexes";
      auto key = read_index_key(node, 12 + 10 * node[1]);
      ASSERT_TRUE(key.has_value());
      // Nodes take the reserved key length and not the shorter written one.
      EXPECT_EQ(node.size(), 12 + 10 * node[1] + index_key_length(*key));
    }
    if (slot == 1) path_pages.push_back(n);
  }
  // With a single page the check on lists below would say nothing about full ones.
  ASSERT_GT(path_pages.size(), 1u);
  for (std::size_t n : path_pages) {
    // Every page but the last left the list with less than 1400 bytes free.
    bool last = n == path_pages.back();
    EXPECT_EQ(page_at(image, n)[page_field::page_list_slot], last ? 0 : 1) << n;
  }
  auto back = DatabaseFile::parse(image);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(index_helper::nodes_in_order(back->index_nodes, *back->find_collection("c")->find_index("Path")).size(),
            400u);
}

// The models are accepted by insert and refused only by to_bytes(), so each row asserts that its
// inserts succeed and the shared part then looks at the error of writing.
TEST(Write, ModelsBeyondTheFormatsLimitsAreRefused) {
  struct Row {
    const char* what;
    std::function<void(DatabaseFile&)> build;
    const char* message;
  };
  const Row rows[] = {
      {"document above the maximum size",
       [](DatabaseFile& db) {
         // One byte too many; the exact maximum is written successfully at the end of the test.
         ASSERT_TRUE(db.insert("c", {document_of_size(1, MAX_DOCUMENT_SIZE + 1)}, AutoId::ObjectId).has_value());
       },
       "assertion failed: length <= MAX_DOCUMENT_SIZE"},
      {"collection names beyond the header page",
       [](DatabaseFile& db) {
         // An entry takes the name plus 6 bytes. Forty of them come to 8315 bytes with the frame,
         // more than the 8000 left after offset 192.
         for (int i = 0; i < 40; ++i) {
           auto name = std::string(200, 'c') + std::to_string(i);
           ASSERT_TRUE(db.insert(name, {BsonDocument()}, AutoId::ObjectId).has_value());
         }
       },
       "End of Stream"},
      {"collection name with NUL",
       [](DatabaseFile& db) {
         // The length is given because a plain literal would end at the NUL and the name would be
         // a valid "a".
         ASSERT_TRUE(db.insert(std::string("a\0b", 3), {BsonDocument()}, AutoId::ObjectId).has_value());
       },
       "Key contains null char, which is disallowed for bson"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    DatabaseFile db;
    row.build(db);
    auto image = db.to_bytes();
    ASSERT_FALSE(image.has_value());
    // The kind is the same for all three, so a caller can tell a model that cannot be written from
    // a failing disk.
    EXPECT_EQ(image.error().kind(), base::IoErrorKind::InvalidInput);
    EXPECT_EQ(image.error().message(), row.message);
  }
  DatabaseFile fits;
  ASSERT_TRUE(fits.insert("c", {document_of_size(1, MAX_DOCUMENT_SIZE)}, AutoId::ObjectId).has_value());
  EXPECT_TRUE(fits.to_bytes().has_value());
}

TEST(Parse, ShortImagesAndTrailingBytes) {
  // Less than one page is read as an empty database with default settings, whatever the bytes are.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, PAGE_SIZE - 1}) {
    SCOPED_TRACE(size);
    Image image(size, 0xAB);
    auto db = DatabaseFile::parse(image);
    ASSERT_TRUE(db.has_value());
    EXPECT_TRUE(db->collections.empty());
    EXPECT_EQ(db->collation_lcid, 127u);
    EXPECT_EQ(db->timeout, 60u);
  }
  Image image = image_of(small_database());
  // A partial page after the last whole one is ignored by parse(); read_database_file() is
  // stricter and refuses such a file by its size.
  image.resize(image.size() + 100, 0xAB);
  auto db = DatabaseFile::parse(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(ids_of(db->find_all("c")).size(), 3u);
}

TEST(Parse, HeaderPragmas) {
  Image image = image_of(small_database());
  // A stored limit of 0 also means no limit.
  store_i64(image.data() + 101, 0);
  // 2 and not 1, to show that the flag is not compared with exactly 1.
  image[96] = 2;
  store_u32(image.data() + 76, 9);
  auto db = DatabaseFile::parse(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->limit_size, DatabaseFile::kNoLimit);
  EXPECT_TRUE(db->utc_date);
  EXPECT_EQ(db->user_version, 9u);
}

// Replaces the collections document of the header page.
void set_collections(Image& image, const BsonDocument& collections) {
  // Clears the old document first, so no rest of a longer one stays behind the new one.
  std::memset(image.data() + 192, 0, PAGE_SIZE - 192);
  ASSERT_TRUE(bson::encode_bson_document(collections, MutableByteSpan(image.data() + 192, PAGE_SIZE - 192)));
}

TEST(Parse, DamagedImagesAreRefused) {
  struct Row {
    const char* what;
    std::function<void(Image&)> damage;
    std::string message;
  };
  // Takes the expected text from the expression parser itself, so a change in its wording does not
  // break the table below.
  auto parse_message = [](std::string_view text) {
    auto parsed = BsonExpression::parse(text);
    return parsed ? std::string("(parses)") : std::string(parsed.error().message());
  };
  // Offsets follow the layout of small_database(): pages 3 and 4 hold the nodes of "_id" and
  // "Path", sentinels in slots 0 and 1, documents from slot 2. Index entries start at 97, so 97 +
  // 4 is the "d" of "_id" and 97 + 6 the "$" of its expression. Slot entries of 4 bytes are
  // counted back from the end of the page, slot 0 being the last.
  const Row rows[] = {
      {"page id not its number", [](Image& i) { store_u32(page_at(i, 3), 4); }, "Invalid page at 3"},
      {"page type above 4", [](Image& i) { page_at(i, 2)[4] = 5; }, "Invalid page at 2"},
      {"page check before header",
       [](Image& i) {
         // Both the page and the header text are damaged; the error must name the page, which
         // shows which check comes first.
         store_u32(page_at(i, 3), 4);
         i[40] = 'X';
       },
       "Invalid page at 3"},
      {"header text", [](Image& i) { i[40] = 'X'; }, "Invalid database"},
      {"file version", [](Image& i) { i[59] = 7; }, "Invalid database"},
      {"creation time", [](Image& i) { store_u64(i.data() + 68, 3155378976000000000ULL); }, "Invalid BSON"},
      {"negative creation time", [](Image& i) { store_i64(i.data() + 68, -1); }, "Invalid BSON"},
      {"collections document", [](Image& i) { store_i32(i.data() + 192, 9000); }, "Invalid BSON"},
      {"collection value not Int32", [](Image& i) { set_collections(i, testing::doc({{"c", BsonValue("x")}})); },
       "Invalid database"},
      {"collection page beyond the file", [](Image& i) { set_collections(i, testing::doc({{"c", i32(99)}})); },
       "Invalid database"},
      {"collection names a data page", [](Image& i) { set_collections(i, testing::doc({{"c", i32(2)}})); },
       "Bad reference"},
      {"two collections on one page",
       [](Image& i) { set_collections(i, testing::doc({{"c", i32(1)}, {"d", i32(1)}})); }, "Bad reference"},
      {"no _id index", [](Image& i) { page_at(i, 1)[97 + 4] = 'x'; }, "No _id index found for collection"},
      {"_id expression that does not parse", [](Image& i) { page_at(i, 1)[97 + 6] = ')'; }, parse_message(")._id")},
      {"index name not UTF-8", [](Image& i) { page_at(i, 1)[97 + 2] = 0xFF; }, "Invalid database"},
      {"index entries past the page",
       [](Image& i) {
         // The two real entries take 28 and 30 bytes and end at 155. Filling the rest with letters
         // leaves no NUL, so the third name would run off the page.
         page_at(i, 1)[96] = 200;
         std::memset(page_at(i, 1) + 155, 'a', PAGE_SIZE - 155);
       },
       "Invalid database"},
      {"key that does not decode", [](Image& i) { item_at(i, 3, 2)[12 + 10 * item_at(i, 3, 2)[1]] = 0x0F; },
       "Invalid BSON"},
      {"MinValue key on a document's node", [](Image& i) { item_at(i, 4, 3)[12 + 10 * item_at(i, 4, 3)[1]] = 0x00; },
       "Invalid database"},
      {"MaxValue key on a document's node", [](Image& i) { item_at(i, 3, 2)[12 + 10 * item_at(i, 3, 2)[1]] = 0x0E; },
       "Invalid database"},
      {"head with a previous node",
       [](Image& i) {
         // The backward link of level 0 on the head, at 12 to 16, now names the node of id 1.
         store_u32(item_at(i, 3, 0) + 12, 3);
         item_at(i, 3, 0)[16] = 2;
       },
       "Bad reference"},
      {"tail with a next node",
       [](Image& i) {
         // The forward link of level 0 on the tail, at 17 to 21; nothing may follow the tail.
         store_u32(item_at(i, 3, 1) + 17, 3);
         item_at(i, 3, 1)[21] = 2;
       },
       "Bad reference"},
      {"level 0 looping back",
       [](Image& i) {
         // The last node, id 3, leads back to id 1 instead of to the tail, so a walk without a
         // check would not end.
         store_u32(item_at(i, 3, 4) + 17, 3);
         item_at(i, 3, 4)[21] = 2;
       },
       "Bad reference"},
      {"level 0 ending before the tail",
       [](Image& i) {
         // An empty address where the link to the tail belongs: the walk has to arrive at the
         // tail, not merely stop.
         store_u32(item_at(i, 3, 4) + 17, 0xFFFFFFFF);
         item_at(i, 3, 4)[21] = 0xFF;
       },
       "Bad reference"},
      {"upper link to a lower node",
       [](Image& i) {
         // Level 31 is the head's highest and its forward link is at 12 + 310 + 5. It now names
         // the node of id 2, which does not reach that level.
         store_u32(item_at(i, 3, 0) + 12 + 10 * 31 + 5, 3);
         item_at(i, 3, 0)[12 + 10 * 31 + 9] = 3;
       },
       "Bad reference"},
      {"link to another index's node",
       [](Image& i) {
         // The address {4, 0} is a real node, the head of "Path", so only a check of the index it
         // belongs to can refuse it.
         store_u32(item_at(i, 3, 2) + 12, 4);
         item_at(i, 3, 2)[16] = 0;
       },
       "Bad reference"},
      {"node naming another index's slot", [](Image& i) { item_at(i, 4, 2)[0] = 0; }, "Invalid database"},
      {"node with 0 levels", [](Image& i) { item_at(i, 3, 2)[1] = 0; }, "Invalid database"},
      {"item past the page", [](Image& i) { store_u16(page_at(i, 3) + PAGE_SIZE - 4 * 3, 9000); }, "Invalid database"},
      {"items but no highest index", [](Image& i) { page_at(i, 3)[30] = 255; }, "Invalid database"},
      {"data block missing", [](Image& i) { item_at(i, 3, 2)[6] = 9; }, "Bad reference"},
      {"data block chain looping",
       [](Image& i) {
         // The block names itself as its continuation.
         store_u32(item_at(i, 2, 0) + 1, 2);
         item_at(i, 2, 0)[5] = 0;
       },
       "Bad reference"},
      {"document that does not decode", [](Image& i) { store_i32(item_at(i, 2, 1) + 6, 4); }, "Invalid BSON"},
      {"data block shorter than its header", [](Image& i) { store_u16(page_at(i, 2) + PAGE_SIZE - 4, 3); },
       "Invalid database"},
  };
  const Image good = image_of(small_database());
  // Without this a fault in the undamaged image would make the rows pass for the wrong reason.
  ASSERT_TRUE(DatabaseFile::parse(good).has_value());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh copy per row, so damage does not add up.
    Image image = good;
    row.damage(image);
    auto db = DatabaseFile::parse(image);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error().to_string(), row.message);
  }
}

TEST(Parse, AnIndexWhoseExpressionDoesNotParseHereIsKeptButNotMaintained) {
  Image image = image_of(small_database());
  // "$.Path" becomes "FOO(1)", a method this engine's expressions do not have.
  std::uint8_t* expression = page_at(image, 1) + 97 + 28 + 7;
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(expression)), "$.Path");
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result): six bytes replaced within the page; its terminator stays.
  std::memcpy(expression, "FOO(1)", 6);
  auto db = DatabaseFile::parse(image);
  ASSERT_TRUE(db.has_value()) << db.error().to_string();
  const CollectionIndex& path = *db->find_collection("c")->find_index("Path");
  ASSERT_TRUE(path.unparsed.has_value());
  EXPECT_EQ(path.expression, "FOO(1)");
  EXPECT_EQ(path.unparsed->message(), "Bad invocation of FOO");
  // Lookups still work because they compare stored keys and need no expression.
  EXPECT_EQ(ids_of(db->find_by_index("c", "Path", BsonValue("p2"))), std::vector<std::string>{"Int32(2)"});
  // The expression is kept as text, so an unchanged model is written back byte for byte.
  EXPECT_EQ(db->to_bytes().value(), image);

  auto inserted = db->insert("c", {doc({{"_id", i32(4)}, {"Path", BsonValue("p4")}})}, AutoId::ObjectId);
  ASSERT_FALSE(inserted.has_value());
  // An insert would need a "Path" key for the new document, which cannot be computed; nothing of
  // it may remain. The delete below needs no new key and goes through.
  EXPECT_EQ(inserted.error().kind(), DbErrorKind::Eval);
  EXPECT_EQ(ids_of(db->find_all("c")).size(), 3u);
  std::vector<BsonValue> ids{i32(1)};
  EXPECT_EQ(db->delete_documents("c", ids), 1u);
}

TEST(Parse, SentinelsNeedAllLevels) {
  // Descents start on the top level of the head, so a head or tail with fewer
  // levels is refused rather than walked.
  for (bool head : {true, false}) {
    SCOPED_TRACE(head ? "head" : "tail");
    DatabaseFile db = small_database();
    const CollectionIndex& path = *db.find_collection("c")->find_index("Path");
    IndexNode& sentinel = db.index_nodes[head ? path.head : path.tail];
    std::size_t levels = 1;
    // Finds the tallest document node. The sentinel is cut to that height, so it still has all the
    // levels in use and is refused purely for having fewer than the full number.
    for (ArenaKey n : index_helper::nodes_in_order(db.index_nodes, path)) {
      levels = std::max<std::size_t>(levels, db.index_nodes[n].levels);
    }
    sentinel.levels = static_cast<std::uint8_t>(levels);
    // The link vectors must stay as long as the level count says.
    sentinel.prev.resize(levels);
    sentinel.next.resize(levels);
    // Writing such a model succeeds; it is the reader that refuses it.
    auto parsed = DatabaseFile::parse(image_of(db));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().to_string(), "Invalid database");
  }
}

TEST(Parse, ASecondaryNodeWithoutADocumentIsDroppedAndItsNeighboursJoined) {
  Image image = image_of(small_database());
  // The "Path" node of the second document points at a block no "_id" node uses.
  item_at(image, 4, 3)[6] = 7;
  auto db = DatabaseFile::parse(image);
  ASSERT_TRUE(db.has_value());
  const CollectionIndex& path = *db->find_collection("c")->find_index("Path");
  auto nodes = index_helper::nodes_in_order(db->index_nodes, path);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(db->index_nodes[nodes[0]].key.debug_string(), "String(\"p1\")");
  EXPECT_EQ(db->index_nodes[nodes[1]].key.debug_string(), "String(\"p3\")");
  for (ArenaKey n : nodes) {
    const IndexNode& node = db->index_nodes[n];
    // The dropped node has to be unlinked on each level it had, and the links must agree in both
    // directions, with the sentinels at the ends included.
    for (std::size_t k = 0; k < node.levels; ++k) {
      ASSERT_TRUE(node.next[k] && node.prev[k]);
      EXPECT_EQ(db->index_nodes[*node.next[k]].prev[k], n);
      EXPECT_EQ(db->index_nodes[*node.prev[k]].next[k], n);
    }
  }
  // The second document itself is still there; it has only lost its entry in "Path".
  EXPECT_EQ(ids_of(db->find_all("c")).size(), 3u);
  EXPECT_TRUE(db->to_bytes().has_value());
}

TEST(Parse, OrphanPagesDoNotMatterButTheirKeysMustDecode) {
  Image image = image_of(small_database());
  // Forget the collection: its pages stay in the file without an owner.
  set_collections(image, BsonDocument());
  auto db = DatabaseFile::parse(image);
  ASSERT_TRUE(db.has_value());
  EXPECT_TRUE(db->collections.empty());
  // The key's type byte on a page that no collection reaches any more: keys are decoded even
  // though the node is not used.
  item_at(image, 4, 2)[12 + 10 * item_at(image, 4, 2)[1]] = 0x0F;
  EXPECT_EQ(DatabaseFile::parse(image).error().to_string(), "Invalid BSON");
}

// Three cases in turn: no log file, an empty one, which gives no warning, and one with content,
// which gives exactly one. The database is read successfully either way.
TEST(File, ALogFileBesideTheDataFileIsNamedInAWarning) {
  base::testing::TempDir dir;
  auto path = dir / "diz.liteDb";
  ASSERT_TRUE(write_database_file(path, small_database()).has_value());
  EXPECT_EQ(log_file_path(path), dir / "diz-log.liteDb");
  {
    // Lives in its own scope so that it is gone before the second capture starts.
    base::ScopedLogCapture capture;
    dir.write("diz-log.liteDb", "");
    ASSERT_TRUE(read_database_file(path).has_value());
    EXPECT_TRUE(capture.sink().messages(base::LogLevel::Warn).empty());
  }
  base::ScopedLogCapture capture;
  dir.write("diz-log.liteDb", std::string(8192, 'x'));
  ASSERT_TRUE(read_database_file(path).has_value());
  auto warnings = capture.sink().messages(base::LogLevel::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  // The full path has to be in the text, so a reader of the log can find the file.
  EXPECT_NE(warnings[0].find((dir / "diz-log.liteDb").string()), std::string::npos);
}

TEST(File, ErrorsOfReadingAndWriting) {
  base::testing::TempDir dir;
  auto missing = read_database_file(dir / "none.liteDb");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), base::IoErrorKind::NotFound);

  // Page 0 is all zeros and passes the page check with number 0; page 1 has the number 0x07070707.
  // The error names page 1, so the pages are checked before the header's text.
  dir.write("bad.liteDb", std::string(PAGE_SIZE, '\0') + std::string(PAGE_SIZE, '\x07'));
  auto bad = read_database_file(dir / "bad.liteDb");
  ASSERT_FALSE(bad.has_value());
  // Errors of parsing reach the caller as I/O errors of this kind, with their own text kept.
  EXPECT_EQ(bad.error().kind(), base::IoErrorKind::InvalidData);
  EXPECT_EQ(bad.error().message(), "Invalid page at 1");

  // Sizes are refused before anything is reserved or read: a sparse file
  // claiming a terabyte must not end the process.
  struct SizeRow {
    const char* what;
    std::uint64_t size;
    const char* message;
  };
  // The second row is a whole number of pages, so only the limit can refuse it; the third is far
  // below the limit, so only the uneven size can.
  const SizeRow sizes[] = {
      {"a sparse terabyte", std::uint64_t{1} << 40, "more than the 1073741824 bytes of the largest database read"},
      {"a page over the largest", kMaxDatabaseFileSize + PAGE_SIZE, "more than the"},
      {"a page and a bit", PAGE_SIZE + 100, "holds 8292 bytes, not a whole number of 8192-byte pages"},
  };
  for (const auto& row : sizes) {
    SCOPED_TRACE(row.what);
    auto file = dir / "sized.liteDb";
    std::filesystem::remove(file);
    dir.write("sized.liteDb", "");
    // Growing an empty file this way sets its length without writing that much data.
    std::filesystem::resize_file(file, row.size);
    auto refused = read_database_file(file);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), base::IoErrorKind::InvalidData);
    EXPECT_NE(refused.error().message().find(row.message), std::string::npos) << refused.error().message();
  }
  std::filesystem::remove(dir / "sized.liteDb");
  dir.write("empty.liteDb", "");
  // A file of no bytes is a valid, empty database, in line with parse().
  EXPECT_TRUE(read_database_file(dir / "empty.liteDb").has_value());
  // Removed so that the count at the end sees only bad.liteDb and kept.liteDb.
  std::filesystem::remove(dir / "empty.liteDb");

  EXPECT_FALSE(write_database_file(dir / "no-folder" / "x.liteDb", small_database()).has_value());
  // A model that cannot be written leaves the file as it was.
  DatabaseFile unwritable = small_database();
  // Changes the stored document directly, past insert(), to get text that is not UTF-8 into the
  // model.
  unwritable.documents[DocumentKey{0}].value.as_document()->insert("Path", BsonValue("p\xFF"));
  dir.write("kept.liteDb", "old");
  EXPECT_FALSE(write_database_file(dir / "kept.liteDb", unwritable).has_value());
  // The model has to be turned into bytes before the file is touched for the old content to
  // survive.
  EXPECT_EQ(dir.read("kept.liteDb"), "old");
  std::size_t entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file() ? 1 : 0;
  // A third entry would be a temporary file left by the refused write.
  EXPECT_EQ(entries, 2u);
}

TEST(File, AWriteFailingAtAnyStepKeepsTheOldFileAndLeavesNoTemporaryFile) {
  base::testing::TempDir dir;
  auto path = dir / "diz.liteDb";
  ASSERT_TRUE(write_database_file(path, small_database()).has_value());
  const std::string old_bytes = dir.read("diz.liteDb");
  std::filesystem::permissions(path, std::filesystem::perms(0644));  // the replacement is given this mode
  // Has one more document than the file, so a write that got through by mistake would change the
  // bytes.
  DatabaseFile bigger = small_database();
  ASSERT_TRUE(bigger.insert("c", {doc({{"_id", i32(99)}})}, AutoId::ObjectId).has_value());
  for (auto failing : {base::DurableStep::CreateTemp, base::DurableStep::Write, base::DurableStep::SetMode,
                       base::DurableStep::Sync, base::DurableStep::Close, base::DurableStep::Rename}) {
    SCOPED_TRACE(base::to_string(failing));
    // Only the chosen step fails and the others run for real, so the clean-up is tested from each
    // stage a write can reach. The hook lasts for one round of the loop.
    base::ScopedDurableFaults faults([&](base::DurableStepCall& call) -> std::optional<base::IoError> {
      if (call.step != failing) return std::nullopt;
      return base::IoError(base::IoErrorKind::Other, "injected");
    });
    auto written = write_database_file(path, bigger);
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().message(), "injected");
    EXPECT_EQ(dir.read("diz.liteDb"), old_bytes);
    // The data file must be the only entry after each failure, so leftovers cannot pile up over
    // the rounds either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }
  // With no fault set the same write succeeds, which shows that the failures above came from the
  // injected errors alone.
  ASSERT_TRUE(write_database_file(path, bigger).has_value());
  EXPECT_EQ(ids_of(read_database_file(path)->find_all("c")).size(), ids_of(bigger.find_all("c")).size());
}

}  // namespace
}  // namespace litedb::file_io
