/*
 * Checks the byte-level layer under the file code: reading and writing over one or several slices,
 * laying out items in a page, and decoding a document that is split between slices. The tests work
 * on small byte arrays and compare exact positions and contents, so they also record the layout
 * other code depends on. Reads and writes report running out of room through their return value.
 * Each test builds its own buffers and shares no state with the others.
 */
#include "litedb/file_io/detail/buffer.hpp"

#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <vector>

#include "litedb/bson/binary.hpp"
#include "litedb/file_io/detail/bson_reader.hpp"
#include "litedb/file_io/detail/page.hpp"

namespace litedb::file_io {
namespace {

TEST(BufferReader, ReadsAcrossSlicesAndStopsAtTheEnd) {
  std::array<std::uint8_t, 12> bytes;
  std::iota(bytes.begin(), bytes.end(), 0);
  // Three slices of 4 bytes: reading 10 takes two whole slices and half of the third, and the next
  // read must carry on in the middle of it.
  BufferReader reader({ByteSpan(bytes.data(), 4), ByteSpan(bytes.data() + 4, 4), ByteSpan(bytes.data() + 8, 4)});
  std::array<std::uint8_t, 10> ten{};
  ASSERT_TRUE(reader.read_bytes(ten.data(), 10));
  EXPECT_EQ(ten, (std::array<std::uint8_t, 10>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(reader.position(), 10u);
  EXPECT_EQ(reader.remaining(), 2u);
  std::array<std::uint8_t, 2> two{};
  ASSERT_TRUE(reader.read_bytes(two.data(), 2));
  EXPECT_EQ(two[1], 11);
  auto past = reader.read_u8();
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "End of Stream");
}

// A read is all or nothing: 4 bytes are asked for, 3 are there, and the position stays at 0.
TEST(BufferReader, ReadFailingAtTheEndConsumesNothing) {
  std::array<std::uint8_t, 3> bytes{1, 2, 3};
  BufferReader reader{ByteSpan(bytes)};
  EXPECT_FALSE(reader.read_u32());
  EXPECT_EQ(reader.position(), 0u);
}

// The leading single byte puts every later value at an odd offset: 1, 5, 9 and 17.
TEST(BufferReader, FixedWidthValuesAreLittleEndianAtAnyOffset) {
  std::array<std::uint8_t, 22> bytes{0xAA, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF, 0xFF, 0xFF, 1, 0,
                                     0,    0,    0,    0,    0,    0x80, 7,    0,    0,    0, 9};
  BufferReader reader{ByteSpan(bytes)};
  EXPECT_EQ(*reader.read_u8(), 0xAA);
  EXPECT_EQ(*reader.read_u32(), 0x12345678u);
  EXPECT_EQ(*reader.read_i32(), -2);
  // The bytes 01, six zeros and 80 give the lowest 64-bit value plus one, so both the byte order
  // and the sign bit are tested.
  EXPECT_EQ(*reader.read_i64(), static_cast<std::int64_t>(0x8000000000000001ULL));
  EXPECT_EQ(*reader.read_page_address(), (PageAddress{7, 9}));
}

// Separates two kinds of failure: bad UTF-8 still reads successfully but yields no text, while a
// missing terminator fails the read itself.
TEST(BufferReader, CStrings) {
  struct Row {
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> text;  // nullopt: invalid UTF-8
  };
  const Row rows[] = {
      {{0x41, 0x42, 0x00}, "AB"},
      {{0x00}, ""},
      {{0x41, 0xFF, 0x00}, std::nullopt},
      {{0xC3, 0x85, 0x00}, "\xC3\x85"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.bytes));
    BufferReader reader{ByteSpan(row.bytes)};
    auto text = reader.read_cstring();
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, row.text);
    // The terminator is consumed even when the text is invalid, so a caller can go on with the
    // next field.
    EXPECT_EQ(reader.position(), row.bytes.size());
  }
  std::array<std::uint8_t, 2> unterminated{0x41, 0x42};
  BufferReader reader{ByteSpan(unterminated)};
  EXPECT_FALSE(reader.read_cstring());
}

TEST(BufferWriter, FixedRegionTakesExactlyItsSize) {
  std::vector<std::uint8_t> page(PAGE_SIZE, 0);
  BufferWriter exact(MutableByteSpan(page.data() + 192, 8000));
  std::vector<std::uint8_t> full(8000, 0x5A);
  EXPECT_TRUE(exact.write_bytes(full.data(), full.size()));
  EXPECT_EQ(exact.position(), 8000u);
  EXPECT_EQ(exact.write_u8(1).error(), EndOfStream{});
  // Writing nothing succeeds even with a full region and a null pointer.
  EXPECT_TRUE(exact.write_bytes(nullptr, 0));

  BufferWriter over(MutableByteSpan(page.data() + 192, 8000));
  full.push_back(1);
  EXPECT_FALSE(over.write_bytes(full.data(), full.size()));
}

// Skipped bytes keep their old content, here the 0x77. The position adds up as 1 + 2 + 5 for the
// address + 3 for "ab" with its terminator = 11.
TEST(BufferWriter, SkipKeepsBytesAndAddressesAreFiveBytes) {
  std::array<std::uint8_t, 12> region{};
  region[2] = 0x77;
  BufferWriter writer{MutableByteSpan(region)};
  ASSERT_TRUE(writer.write_u8(1));
  ASSERT_TRUE(writer.skip(2));
  ASSERT_TRUE(writer.write_page_address(0x01020304, 5));
  ASSERT_TRUE(writer.write_cstring("ab"));
  EXPECT_EQ(region, (std::array<std::uint8_t, 12>{1, 0, 0x77, 4, 3, 2, 1, 5, 'a', 'b', 0, 0}));
  EXPECT_EQ(writer.position(), 11u);
}

// Hands out slices of fixed sizes and counts the requests, like the data block
// allocator does.
class CountingSource : public SliceSource {
 public:
  // Keeps a reference to the storage, which must outlive the source. The sizes may not add up to
  // more than the storage holds.
  CountingSource(std::vector<std::uint8_t>& storage, std::vector<std::size_t> sizes)
      : storage_(storage), sizes_(std::move(sizes)) {}
  MutableByteSpan next_slice() override {
    ++requests;
    // An empty slice tells the writer that there is no more room.
    if (next_ == sizes_.size()) return {};
    MutableByteSpan slice(storage_.data() + used_, sizes_[next_]);
    used_ += sizes_[next_++];
    return slice;
  }
  int requests = 0;

 private:
  std::vector<std::uint8_t>& storage_;
  std::vector<std::size_t> sizes_;
  std::size_t next_ = 0;
  std::size_t used_ = 0;
};

// The writer asks once when it is built and again the moment a slice is full, not when the next
// byte arrives. Slices of 4, 4 and 2 bytes thus lead to four requests.
TEST(BufferWriter, AsksForTheNextSliceAsSoonAsOneIsFull) {
  std::vector<std::uint8_t> storage(10, 0);
  CountingSource source(storage, {4, 4, 2});
  BufferWriter writer(source);
  EXPECT_EQ(source.requests, 1);
  std::array<std::uint8_t, 4> four{1, 2, 3, 4};
  ASSERT_TRUE(writer.write_bytes(four.data(), 4));
  EXPECT_EQ(source.requests, 2);
  ASSERT_TRUE(writer.write_bytes(four.data(), 4));
  ASSERT_TRUE(writer.write_bytes(four.data(), 2));
  EXPECT_EQ(source.requests, 4);  // the last request finds nothing
  EXPECT_EQ(storage, (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4, 1, 2}));
  EXPECT_FALSE(writer.write_u8(0));
}

TEST(Page, InsertItemsFillsSlotsInOrderAndKeepsTheHeader) {
  std::vector<std::uint8_t> bytes(PAGE_SIZE, 0);
  PageWriterView page(bytes.data());
  page.init(3, PageType::Data, 1);
  EXPECT_EQ(page.free_space(), 8160u);
  EXPECT_EQ(bytes[page_field::highest_index], 255);
  for (int i = 5; i <= 17; ++i) EXPECT_EQ(bytes[i], 0xFF) << i;
  EXPECT_EQ(page.insert_item(100), 0);
  EXPECT_EQ(page.insert_item(50), 1);
  // Besides its 150 bytes of content, the page gives up 4 bytes of slot table for each of the two
  // items.
  EXPECT_EQ(page.free_space(), 8160u - 150 - 8);
  PageView view(bytes.data());
  EXPECT_EQ(view.items_count(), 2);
  EXPECT_EQ(view.highest_index(), 1);
  // Items follow the 32-byte header without gaps: 32, then 32 + 100 = 132, and the next free
  // position is 182.
  EXPECT_EQ(view.slot_position(0), 32);
  EXPECT_EQ(view.slot_position(1), 132);
  EXPECT_EQ(view.item_slice(1)->size(), 50u);
  EXPECT_TRUE(view.slot_in_use(1));
  EXPECT_FALSE(view.slot_in_use(2));
  EXPECT_EQ(load_u16(bytes.data() + page_field::next_free_position), 182);
}

// The slot entry is still filled in, but an item count of 0 overrides it.
TEST(Page, StaleSlotsOfAnEmptyPageHoldNoItems) {
  std::vector<std::uint8_t> bytes(PAGE_SIZE, 0);
  PageWriterView writer(bytes.data());
  writer.init(1, PageType::Index, 1);
  writer.insert_item(20);
  bytes[page_field::items_count] = 0;
  EXPECT_FALSE(PageView(bytes.data()).slot_in_use(0));
}

TEST(Page, ItemsOutsideThePageAreRefused) {
  std::vector<std::uint8_t> bytes(PAGE_SIZE, 0);
  PageWriterView writer(bytes.data());
  writer.init(1, PageType::Data, 1);
  writer.insert_item(20);
  // A slot entry holds the position and, two bytes on, the length. Each is overwritten in turn,
  // and item_slice must return nothing both times.
  store_u16(bytes.data() + PageView::slot_offset(0), 9000);
  EXPECT_FALSE(PageView(bytes.data()).item_slice(0));
  store_u16(bytes.data() + PageView::slot_offset(0), 20);
  store_u16(bytes.data() + PageView::slot_offset(0) + 2, 8180);  // runs into the slot table
  EXPECT_FALSE(PageView(bytes.data()).item_slice(0));
}

}  // namespace
}  // namespace litedb::file_io

namespace litedb::file_io {
namespace {

// A document spread over several slices, cut at every point, reads as the
// same document as from one span, and the reader ends right after it.
TEST(BsonReader, DocumentOverSeveralSlicesReadsAsFromOne) {
  bson::BsonDocument document;
  document.insert("Path", bson::BsonValue("C:\\Projects\\One"));
  document.insert("n", bson::BsonValue(std::int32_t{7}));
  auto bytes = bson::to_bson_bytes(document);
  ASSERT_TRUE(bytes);
  std::vector<std::uint8_t> data = *bytes;
  data.push_back(0xAB);  // a byte after the document stays unread
  for (std::size_t cut = 1; cut < data.size(); ++cut) {
    // The second cut may fall at the very end, so an empty last slice is covered too.
    for (std::size_t second = cut + 1; second <= data.size(); ++second) {
      SCOPED_TRACE(std::to_string(cut) + "/" + std::to_string(second));
      ByteSpan all(data);
      BufferReader reader({all.first(cut), all.subspan(cut, second - cut), all.subspan(second)});
      auto read = read_bson_document(reader);
      ASSERT_TRUE(read);
      EXPECT_EQ(*read, document);
      // The position stops at the document's own length and leaves out the extra byte.
      EXPECT_EQ(reader.position(), bytes->size());
    }
  }
  // Cut short, it fails the same way over slices.
  ByteSpan all(*bytes);
  // The slices hold 4 and size - 6 bytes, so the last two bytes of the document are missing.
  BufferReader short_reader({all.first(4), all.subspan(4, all.size() - 6)});
  EXPECT_FALSE(read_bson_document(short_reader));
}

}  // namespace
}  // namespace litedb::file_io
